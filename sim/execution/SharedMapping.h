// Memory that peisim and the module's process of its own (ModuleProcess.h) both see: a
// shared mapping of one thread's boots, made the first time it is asked for and made again
// in a process forked from the one that made it (a batch worker), which would otherwise
// write the same bytes as its siblings. Its address stays the same from boot to boot, so a
// module's process kept from one boot to the next still has it mapped there.
#ifndef SIM_EXECUTION_SHAREDMAPPING_H_
#define SIM_EXECUTION_SHAREDMAPPING_H_

#include <sys/types.h>

#include <cstddef>

namespace sim {

class SharedMapping {
 public:
  // `bytes` of it, zero when first mapped; `what` names it in the message that ends
  // peisim when it cannot be mapped.
  SharedMapping(size_t bytes, const char *what) : bytes_(bytes), what_(what) {}
  ~SharedMapping();
  SharedMapping(const SharedMapping &) = delete;
  SharedMapping &operator=(const SharedMapping &) = delete;

  // This process's mapping.
  void *get();

 private:
  size_t bytes_;
  const char *what_;
  void *base_ = nullptr;
  pid_t owner_ = 0;
};

}  // namespace sim

#endif  // SIM_EXECUTION_SHAREDMAPPING_H_
