/*
 * Runs one boot from a plan on prepared machine state, numbering boots from the counter.
 */
#include "sim/Machine.h"

namespace sim {

BootOutcome Machine::RunBoot(const BootPlan &plan) {
  PrepareForBoot(state_, plan.set);
  Boot boot(state_, plan, ++boots_run_, trace_, entry_);
  if (trap_handler_) boot.boundary().set_trap_handler(trap_handler_);
  return boot.Run();
}

}  // namespace sim
