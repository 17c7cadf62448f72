#include "tools/peisim/explore/Boots.h"

#include <stdexcept>

#include "sim/Machine.h"

namespace peisim::explore {

void RunBoots(const sim::MachineState &initial, const std::vector<sim::BootPlan> &plans, sim::ModuleImage *image,
              const std::function<bool(const BootRun &)> &on_boot, unsigned first_number) {
  sim::Machine machine(initial, image ? image->entry() : _ModuleEntryPoint);
  if (image) image->Attach(machine);
  unsigned number = first_number;
  sim::MachineState before;
  for (const sim::BootPlan &plan : plans) {
    before = machine.state();
    sim::PrepareForBoot(before, plan.set);
    BootRun run;
    run.number = number++;
    run.before = &before;
    run.outcome = machine.RunBoot(plan);
    if (run.outcome.how == sim::BootOutcome::How::kInternal) throw std::runtime_error(run.outcome.error);
    run.trace = &machine.trace();
    run.after = &machine.state();
    if (!on_boot(run)) return;
  }
}

uint32_t BootRun::mode_left() const {
  const sim::BootEndState *end = trace->boot_end();
  return end ? end->boot_mode() : 0;
}

}  // namespace peisim::explore
