// One power-on of the machine: the boot's Foundation and platform made around its
// context, the plan's sequence run, and boot_start ... boot_end recorded.
#ifndef SIM_MACHINE_BOOTRUN_H_
#define SIM_MACHINE_BOOTRUN_H_

#include <memory>
#include <string>
#include <vector>

#include "pi/PiPeiServices.h"
#include "sim/boot/Boot.h"
#include "sim/boot/BootPlan.h"
#include "sim/pei/Foundation.h"
#include "sim/platform/Platform.h"
#include "sim/state/MachineState.h"
#include "sim/trace/Trace.h"

namespace sim {

struct BootOutcome {
  using How = BootHow;
  How how = How::kCompleted;
  std::string error;
};

class BootRun {
 public:
  BootRun(MachineState &state, const BootPlan &plan, unsigned number, Trace &trace,
          EFI_PEIM_ENTRY_POINT2 entry);
  BootRun(const BootRun &) = delete;
  BootRun &operator=(const BootRun &) = delete;

  // The context the boot's services and devices share, to set up before Run.
  Boot &boot() { return boot_; }

  // Runs the plan's sequence and records boot_start ... boot_end.
  BootOutcome Run();

 private:
  void RunSequence();
  void RunItem(const SequenceItem &item);
  void InstallTrigger(const EFI_GUID &guid);
  // Records boot_end; a HOB list the module broke makes the boot a fault.
  void RecordBootEnd(BootOutcome &outcome);

  const BootPlan &plan_;
  unsigned number_;
  EFI_PEIM_ENTRY_POINT2 entry_;
  Boot boot_;
  // On the heap, not in the boot (which lies on the thread's stack, where a module may
  // write on the host build): the services table and the PPI interfaces are read-only.
  std::unique_ptr<Foundation> foundation_;
  std::unique_ptr<Platform> platform_;
  // The Foundation keeps pointers to them: room for every trigger of the plan is made first.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> trigger_descriptors_;
};

}  // namespace sim

#endif  // SIM_MACHINE_BOOTRUN_H_
