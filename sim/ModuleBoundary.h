// The boundary between peisim and the module's code.
//
// The module keeps its services pointer in MM7, and host code that touches x87 state
// (any floating point, formatting of doubles, libm) overwrites that register. So every
// entry from module code into peisim goes through a HostEntry guard, which saves MM7 and
// runs emms, and restores the module's MM7 before returning. Calls from peisim into the
// module load the module's MM7 just before the call and read it back right after.
//
// Module code runs on a stack of its own with a guard page below it. A crash, an access
// outside the modelled hardware or a stack overflow ends the boot as a fault: the boot
// unwinds to the outermost call into the module with siglongjmp.
#ifndef SIM_MODULE_BOUNDARY_H_
#define SIM_MODULE_BOUNDARY_H_

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pi/PiPeiServices.h"

// Every function that module code calls: the image build keeps only 4-byte stack
// alignment, and host code assumes 16.
#define SIM_CALLBACK __attribute__((force_align_arg_pointer))

namespace sim {

// The value MM7 holds before the module stores its pointer: recognisable, and never a
// valid services pointer.
constexpr uint64_t kMm7Poison = 0x5A5A5A5A5A5A5A5Aull;

uint64_t ReadMm7();
void WriteMm7(uint64_t value);

// How a run of module code ended when it did not simply return.
struct BootStop {
  enum class How { kFault, kReset, kInternal };
  How how;
  std::string error;  // for a fault or an internal error
};

class ModuleBoundary {
 public:
  ModuleBoundary();
  ~ModuleBoundary();
  ModuleBoundary(const ModuleBoundary &) = delete;
  ModuleBoundary &operator=(const ModuleBoundary &) = delete;

  // Runs `body` (peisim code that calls into the module) with faults caught. Returns the
  // stop when the module faulted or the machine reset inside it.
  std::optional<BootStop> Run(const std::function<void()> &body);

  // Calls module code: loads the module's MM7, calls, reads MM7 back and checks that the
  // services pointer is still there (once the module has stored it).
  EFI_STATUS CallEntry(EFI_PEIM_ENTRY_POINT2 entry, EFI_PEI_FILE_HANDLE file,
                       CONST EFI_PEI_SERVICES **services);
  EFI_STATUS CallNotify(EFI_PEIM_NOTIFY_ENTRY_POINT notify, CONST EFI_PEI_SERVICES **services,
                        EFI_PEI_NOTIFY_DESCRIPTOR *descriptor, VOID *ppi);

  // Ends the current run. Never returns.
  [[noreturn]] void Fault(const std::string &error);
  [[noreturn]] void Reset();
  [[noreturn]] void InternalError(const std::string &error);

  // The module's MM7, as it stood when it last called peisim or returned to it.
  uint64_t module_mm7() const { return module_mm7_; }
  void set_module_mm7(uint64_t value) { module_mm7_ = value; }
  bool in_module_run() const { return running_; }

  // The boundary of the module run in progress, or nullptr.
  static ModuleBoundary *Active();

  // A hook for traps raised by module code (the firmware image's MMIO and port accesses):
  // returns true when it handled the trap and execution may resume.
  using TrapHandler = std::function<bool(int signal, void *info, void *context)>;
  void set_trap_handler(TrapHandler handler) { trap_handler_ = std::move(handler); }

 private:
  template <typename Call>
  EFI_STATUS CallModule(CONST EFI_PEI_SERVICES **services, Call call);
  void CheckServicesPointer(CONST EFI_PEI_SERVICES **services, const char *after);
  [[noreturn]] void Stop(BootStop stop);
  static void OnSignal(int signal, siginfo_t *info, void *context);
  bool InGuardPage(const void *address) const;

  uint8_t *stack_base_ = nullptr;  // guard page, then the stack
  size_t stack_size_ = 0;
  void *signal_stack_ = nullptr;
  uint64_t module_mm7_ = kMm7Poison;
  bool services_stored_ = false;
  bool running_ = false;
  int depth_ = 0;
  sigjmp_buf stop_point_{};
  std::optional<BootStop> stop_;
  TrapHandler trap_handler_;
};

// Placed first in every peisim function that module code calls.
class HostEntry {
 public:
  HostEntry();
  ~HostEntry();
  HostEntry(const HostEntry &) = delete;
  HostEntry &operator=(const HostEntry &) = delete;
};

}  // namespace sim

#endif  // SIM_MODULE_BOUNDARY_H_
