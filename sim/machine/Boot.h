// One power-on of the machine: the Foundation, the platform's devices, the clock, the
// fault rules and the boundary to the module, for the length of one boot.
#ifndef SIM_MACHINE_BOOT_H_
#define SIM_MACHINE_BOOT_H_

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "pi/PiPeiServices.h"
#include "sim/machine/BootPlan.h"
#include "sim/machine/Clock.h"
#include "sim/machine/FaultRules.h"
#include "sim/pei/Foundation.h"
#include "sim/machine/MachineState.h"
#include "sim/execution/ModuleBoundary.h"
#include "sim/execution/ModuleMemory.h"
#include "sim/trace/Trace.h"
#include "sim/support/Unaligned.h"

namespace sim {

class Platform;

struct BootOutcome {
  using How = BootHow;
  How how = How::kCompleted;
  std::string error;
};

class Boot {
 public:
  Boot(MachineState &state, const BootPlan &plan, unsigned number, Trace &trace,
       EFI_PEIM_ENTRY_POINT2 entry);
  ~Boot();
  Boot(const Boot &) = delete;
  Boot &operator=(const Boot &) = delete;

  // Runs the plan's sequence and records boot_start ... boot_end.
  BootOutcome Run();

  // The boot in progress; peisim runs one at a time.
  static Boot &Active();

  MachineState &state() { return state_; }
  const BootPlan &plan() const { return plan_; }
  Trace &trace() { return trace_; }
  Clock &clock() { return clock_; }
  FaultRules &faults() { return faults_; }
  ModuleBoundary &boundary() { return boundary_; }
  Foundation &foundation() { return *foundation_; }
  Platform &platform() { return *platform_; }

  // A service or PPI called with a services pointer that is not the table's is a fault.
  void CheckServices(CONST EFI_PEI_SERVICES **services, const char *callee) {
    if (services != foundation_->services()) ServicesFault(services, callee);
  }
  [[noreturn]] void ServicesFault(CONST EFI_PEI_SERVICES **services, const char *callee);
  // A PPI called with an interface other than the one it produced is a fault.
  void CheckInterface(const void *given, const void *produced, const char *callee, const char *ppi);
  [[noreturn]] void Fault(const std::string &error) { boundary_.Fault(error); }

  // What the module may hand peisim; Run adds the module's stack, the HOB list and the
  // services table, the platform the PPIs it installs, the machine the module's code.
  ModuleMemory &memory() { return memory_; }
  // Every pointer the module hands over is checked before peisim reads or writes through
  // it: one outside the memory the module may hand over (or read-only memory, for an
  // output) ends the boot as a fault naming `call`, `argument` and the address.
  void CheckPointer(const char *call, const char *argument, const void *at, size_t size,
                    ModuleMemory::Access access) {
    if (!memory_.Holds(at, size, access)) PointerFault(call, argument, at, size, access);
  }
  [[noreturn]] void PointerFault(const char *call, const std::string &argument, const void *at, size_t size,
                                 ModuleMemory::Access access);
  // A value the module hands over, and an output argument, read and written so checked.
  template <typename T>
  T ReadFromModule(const char *call, const char *argument, const T *at) {
    CheckPointer(call, argument, at, sizeof(T), ModuleMemory::Access::kRead);
    return Load(at);
  }
  template <typename T>
  void WriteToModule(const char *call, const char *argument, T *at, const T &value) {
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

 private:
  void RunSequence();
  void RunItem(const SequenceItem &item);
  void InstallTrigger(const EFI_GUID &guid);
  // Records boot_end; a HOB list the module broke makes the boot a fault.
  void RecordBootEnd(BootOutcome &outcome);

  MachineState &state_;
  const BootPlan &plan_;
  unsigned number_;
  Trace &trace_;
  EFI_PEIM_ENTRY_POINT2 entry_;
  Clock clock_;
  FaultRules faults_;
  ModuleBoundary boundary_;
  ModuleMemory memory_;
  // On the heap, not in the boot (which lies on the thread's stack, where a module may
  // write on the host build): the services table and the PPI interfaces are read-only.
  std::unique_ptr<Foundation> foundation_;
  std::unique_ptr<Platform> platform_;
  // The Foundation keeps pointers to them: room for every trigger of the plan is made first.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> trigger_descriptors_;
  uint32_t persistent_writes_ = 0;
  bool cut_after_write_ = false;
  bool power_lost_ = false;
};

// Runs the body of a function that module code called: guards MM7, finds the active
// boot, and turns an exception of peisim's own into an internal error. A stop leaves
// the body's frames by unwinding, and this frame only once they are gone.
// Always inlined, so that HostEntry stands in the frame of the function the module called.
template <typename Body>
__attribute__((always_inline)) inline auto FromModule(Body body) -> decltype(body(Boot::Active())) {
  {
    HostEntry entry;
    Boot &boot = Boot::Active();
    try {
      return body(boot);
    } catch (const BootStopped &) {
    } catch (const std::exception &e) {
      boot.boundary().RecordStop({BootStop::How::kInternal, e.what()});
    }
  }
  Boot::Active().boundary().Unwind();
}

// The same for a PEI service or a PPI that takes the services pointer.
template <typename Body>
__attribute__((always_inline)) inline auto FromModule(CONST EFI_PEI_SERVICES **services, const char *callee,
                                                      Body body) -> decltype(body(Boot::Active())) {
  return FromModule([&](Boot &boot) {
    boot.CheckServices(services, callee);
    return body(boot);
  });
}

}  // namespace sim

#endif  // SIM_MACHINE_BOOT_H_
