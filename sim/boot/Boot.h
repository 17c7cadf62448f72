// What every service and device of one boot reaches it through: the machine state, the
// plan, the trace, the clock, the fault rules, the boundary to the module and the memory
// the module may hand over, with the checks of what the module hands over. The Foundation
// and the platform's devices, which live above this layer, are its parts: the machine
// (sim/machine/BootRun) makes them and hands them to the boot before the module runs.
#ifndef SIM_BOOT_BOOT_H_
#define SIM_BOOT_BOOT_H_

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "pi/PiPeiServices.h"
#include "sim/boot/BootPlan.h"
#include "sim/boot/FaultRules.h"
#include "sim/execution/ModuleBoundary.h"
#include "sim/execution/ModuleMemory.h"
#include "sim/state/Clock.h"
#include "sim/state/MachineState.h"
#include "sim/support/Unaligned.h"
#include "sim/trace/Trace.h"

namespace sim {

class Foundation;
class Platform;

// The call a check or a fault is for, as messages name it: a trace event by its name, or a
// name of its own for calls that are not events.
struct CallName {
  constexpr CallName(EventKind kind) : text(EventName(kind)) {}
  constexpr CallName(const char *name) : text(name) {}
  const char *text;
};

class Boot {
 public:
  Boot(MachineState &state, Trace &trace);
  ~Boot();
  Boot(const Boot &) = delete;
  Boot &operator=(const Boot &) = delete;

  // Starts a boot of `plan` (which outlives it) from reset: the clock, the fault counts and
  // the power cut's count begin again; the memory and the boundary are kept.
  void Start(const BootPlan &plan);

  // The boot in progress; peisim runs one at a time. Inline: every call from the module
  // asks for it.
  static Boot &Active() {
    if (active_ == nullptr) NoActiveBoot();
    return *active_;
  }
  // Makes this the boot that module code reaches from now on, with its Foundation and
  // platform, which must outlive it.
  void Activate(Foundation &foundation, Platform &platform);

  MachineState &state() { return state_; }
  const BootPlan &plan() const { return *plan_; }
  Trace &trace() { return trace_; }
  Clock &clock() { return clock_; }
  FaultRules &faults() { return faults_; }
  ModuleBoundary &boundary() { return boundary_; }
  Foundation &foundation() { return *foundation_; }
  Platform &platform() { return *platform_; }

  // The PEI services pointer the module is handed; the Foundation sets it when it makes
  // the table.
  void set_services(CONST EFI_PEI_SERVICES **services) { services_ = services; }
  // A service or PPI called with a services pointer that is not the table's is a fault.
  void CheckServices(CONST EFI_PEI_SERVICES **services, CallName callee) {
    if (services != services_) ServicesFault(services, callee);
  }
  [[noreturn]] void ServicesFault(CONST EFI_PEI_SERVICES **services, CallName callee);
  // A PPI called with an interface other than the one it produced is a fault.
  void CheckInterface(const void *given, const void *produced, CallName callee, const char *ppi) {
    if (given != produced) InterfaceFault(callee, ppi);
  }
  [[noreturn]] void InterfaceFault(CallName callee, const char *ppi);
  [[noreturn]] void Fault(const std::string &error) { boundary_.Fault(error); }
  // "call: problem".
  [[noreturn]] void Fault(CallName call, const std::string &problem) { Fault(std::string(call.text) + ": " + problem); }

  // What the module may hand peisim; the machine adds the module's stack and code, the
  // Foundation the HOB list and the services table, the platform the PPIs it installs.
  ModuleMemory &memory() { return memory_; }
  // Every pointer the module hands over is checked before peisim reads or writes through
  // it: one outside the memory the module may hand over (or read-only memory, for an
  // output) ends the boot as a fault naming `call`, `argument` and the address.
  void CheckPointer(CallName call, const char *argument, const void *at, size_t size,
                    ModuleMemory::Access access) {
    if (!memory_.Holds(at, size, access)) PointerFault(call, argument, at, size, access);
  }
  [[noreturn]] void PointerFault(CallName call, const std::string &argument, const void *at, size_t size,
                                 ModuleMemory::Access access);
  // A value the module hands over, and an output argument, read and written so checked.
  template <typename T>
  T ReadFromModule(CallName call, const char *argument, const T *at) {
    CheckPointer(call, argument, at, sizeof(T), ModuleMemory::Access::kRead);
    return Load(at);
  }
  template <typename T>
  void WriteToModule(CallName call, const char *argument, T *at, const T &value) {
    CheckPointer(call, argument, at, sizeof(T), ModuleMemory::Access::kWrite);
    Store(at, value);
  }

  // Every device calls these around a persistent write of `size` bytes. Begin returns how
  // many of the bytes to write before the plan's power cut, `size` when there is none; a
  // device that writes fewer calls LosePower when it has written them. With the cut just
  // before the write, Begin does not return. End loses the power when the cut is just after.
  uint32_t BeginPersistentWrite(uint32_t size);
  void EndPersistentWrite();
  [[noreturn]] void LosePower();
  // Whether the plan's power cut ended the boot.
  bool power_lost() const { return power_lost_; }

 private:
  [[noreturn]] static void NoActiveBoot();

  static inline Boot *active_ = nullptr;
  MachineState &state_;
  const BootPlan *plan_ = nullptr;
  Trace &trace_;
  Clock clock_;
  FaultRules faults_;
  ModuleBoundary boundary_;
  ModuleMemory memory_;
  Foundation *foundation_ = nullptr;
  Platform *platform_ = nullptr;
  CONST EFI_PEI_SERVICES **services_ = nullptr;
  uint32_t persistent_writes_ = 0;
  bool cut_after_write_ = false;
  bool power_lost_ = false;
};

// Runs the body of a function that module code called: guards MM7, finds the active
// boot, and turns an exception of peisim's own into an internal error. A stop leaves
// the body's frames by unwinding, and this frame only once they are gone.
// Always inlined, so that HostEntry's code lies in the function the module called.
template <typename Body>
__attribute__((always_inline)) inline auto FromModule(Body body) -> decltype(body(Boot::Active())) {
  {
    HostEntry entry;
    Boot &boot = Boot::Active();
    try {
      return body(boot);
    } catch (const BootStopped &) {
    } catch (const std::exception &e) {
      boot.boundary().RecordStop({BootHow::kInternal, e.what()});
    }
  }
  Boot::Active().boundary().Unwind();
}

// The same for a PEI service or a PPI that takes the services pointer.
template <typename Body>
__attribute__((always_inline)) inline auto FromModule(CONST EFI_PEI_SERVICES **services, CallName callee,
                                                      Body body) -> decltype(body(Boot::Active())) {
  return FromModule([&](Boot &boot) {
    boot.CheckServices(services, callee);
    return body(boot);
  });
}

}  // namespace sim

#endif  // SIM_BOOT_BOOT_H_
