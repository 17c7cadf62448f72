// The power-ons of a machine: the Foundation and the platform made around the boot's
// context at the first boot and reset for every boot after (nothing of one boot reaches
// the next but the machine state), the plan's sequence run, and boot_start ... boot_end
// recorded. A boot after the first allocates nothing for them, and the memory the module
// may hand over is found once.
#ifndef SIM_MACHINE_BOOTRUN_H_
#define SIM_MACHINE_BOOTRUN_H_

#include <memory>
#include <optional>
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
  BootRun(MachineState &state, Trace &trace);
  BootRun(const BootRun &) = delete;
  BootRun &operator=(const BootRun &) = delete;

  // The context the boot's services and devices share. What the machine sets on it and
  // adds to its memory before the first Run holds for every boot.
  Boot &boot() { return boot_; }

  // Boots boot `number` of `entry`'s module: runs the plan's sequence (the plan outlives
  // the boot) and records boot_start ... boot_end.
  BootOutcome Run(const BootPlan &plan, unsigned number, EFI_PEIM_ENTRY_POINT2 entry);

 private:
  // The boot's own start: what the last boot changed is undone.
  void Reset(const BootPlan &plan);
  // Inside the boundary: the platform's PPIs installed, then the plan's sequence.
  void InstallPpisAndRunSequence();
  void RunSequence();
  void RunItem(const SequenceItem &item);
  void InstallTrigger(const EFI_GUID &guid);
  // Records boot_end; a HOB list the module broke makes the boot a fault.
  void RecordBootEnd(BootOutcome &outcome);

  const BootPlan *plan_ = nullptr;
  EFI_PEIM_ENTRY_POINT2 entry_ = nullptr;
  Boot boot_;
  // On the heap, not in the boot (which may lie on the thread's stack, where a module may
  // write on the host build): the services table and the PPI interfaces are read-only.
  // Made at the first boot, once the boot's memory holds the module's code.
  std::unique_ptr<Foundation> foundation_;
  std::unique_ptr<Platform> platform_;
  // The Foundation keeps pointers to them: room for every trigger of the plan is made first.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> trigger_descriptors_;
  // What the module may hand over at a boot's start, and with the platform's PPIs of the
  // boot that installed them last (which PPIs were absent, as PlatformPpi bits), with the
  // PPIs themselves as that boot installed them.
  ModuleMemory::Kept memory_at_start_;
  ModuleMemory::Kept memory_with_ppis_;
  Foundation::Kept platform_ppis_;  // the Foundation's PPIs once that boot's platform installed them
  std::optional<uint32_t> ppis_absent_;
  // This boot's absent PPIs, and whether the memory with the platform's PPIs is held for them.
  uint32_t absent_ = 0;
  bool memory_held_ = false;
  // Kept for boot_end, from boot to boot.
  std::vector<HobList::GuidHob> guid_hobs_;
  std::vector<TraceHob> trace_hobs_;
};

}  // namespace sim

#endif  // SIM_MACHINE_BOOTRUN_H_
