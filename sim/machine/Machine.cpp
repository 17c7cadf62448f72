#include "sim/machine/Machine.h"

namespace sim {

BootOutcome Machine::RunBoot(const BootPlan &plan) {
  PrepareForBoot(state_, plan.set);
  BootRun run(state_, plan, ++boots_run_, trace_, entry_);
  Boot &boot = run.boot();
  if (trap_handler_) boot.boundary().set_trap_handler(trap_handler_);
  if (address_namer_) boot.boundary().set_address_namer(address_namer_);
  boot.boundary().set_time_limit_us(time_limit_us_);
  boot.boundary().set_measure_stack(measure_stack_);
  if (image_) boot.memory().Add(image_, image_size_, ModuleMemory::Access::kRead, image_name_.c_str());
  boot.memory().AddHostModule(reinterpret_cast<const void *>(entry_));
  return run.Run();
}

}  // namespace sim
