// The module's services pointer in MM7, kept across peisim's code.
//
// The module keeps its services pointer in MM7, and host code that touches x87 state
// (any floating point, formatting of doubles, libm) overwrites that register. So every
// entry from module code into peisim goes through a HostEntry guard, which saves MM7 and
// runs emms, and restores the module's MM7 before returning. Calls from peisim into the
// module load the module's MM7 just before the call and read it back right after.
#ifndef SIM_EXECUTION_MM7GUARD_H_
#define SIM_EXECUTION_MM7GUARD_H_

#include <cstdint>

#include "sim/execution/HostState.h"

namespace sim {

// The value MM7 holds before the module stores its pointer: recognisable, and never a
// valid services pointer.
constexpr uint64_t kMm7Poison = 0x5A5A5A5A5A5A5A5Aull;

// Always inlined: they run at every call between the module and peisim, inside the
// boundary's code.
__attribute__((always_inline)) inline uint64_t ReadMm7() {
  uint64_t value;
  asm volatile("movq %%mm7, %0" : "=m"(value));
  return value;
}
__attribute__((always_inline)) inline void WriteMm7(uint64_t value) { asm volatile("movq %0, %%mm7" : : "m"(value)); }

// Leaves MMX state for x87 code.
inline void Emms() { asm volatile("emms"); }

// Placed first in every peisim function that module code calls (through its entry stub,
// HostState.h): keeps the module's MM7, x87 control word and MXCSR.
class HostEntry {
 public:
  HostEntry();
  ~HostEntry();
  HostEntry(const HostEntry &) = delete;
  HostEntry &operator=(const HostEntry &) = delete;

 private:
  bool from_module_ = false;
  uintptr_t outer_floor_ = 0;
  FloatState module_float_;  // the module's x87 control word and MXCSR, put back on return
};

}  // namespace sim

#endif  // SIM_EXECUTION_MM7GUARD_H_
