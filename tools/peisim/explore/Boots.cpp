/*
 * Boots a list of plans one after another on one machine, whose state carries over from each boot
 * to the next, and hands each result to a callback. An image is attached once, when the Booter is
 * made; a boot that ends in an internal error throws before the callback sees it.
 */
#include "tools/peisim/explore/Boots.h"

#include <stdexcept>

#include "sim/machine/Machine.h"

namespace peisim::explore {

Booter::Booter(sim::ModuleImage *image) : machine_({}, image ? image->entry() : _ModuleEntryPoint) {
  if (image) image->Attach(machine_);
}

void Booter::Run(const sim::MachineState &initial, const std::vector<sim::BootPlan> &plans,
                 const std::function<bool(const BootRun &)> &on_boot, unsigned first_number) {
  machine_.state() = initial;
  unsigned number = first_number;
  for (const sim::BootPlan &plan : plans) {
    // Copied and prepared before RunBoot changes the state, so `before` shows what the boot finds.
    before_ = machine_.state();
    sim::PrepareForBoot(before_, plan.set);
    BootRun run;
    run.number = number++;
    run.before = &before_;
    run.outcome = machine_.RunBoot(plan);
    batch::Alive();
    if (run.outcome.how == sim::BootOutcome::How::kInternal) throw std::runtime_error(run.outcome.error);
    run.trace = &machine_.trace();
    run.after = &machine_.state();
    if (!on_boot(run)) return;
  }
}

void RunBoots(const sim::MachineState &initial, const std::vector<sim::BootPlan> &plans, sim::ModuleImage *image,
              const std::function<bool(const BootRun &)> &on_boot, unsigned first_number) {
  Booter(image).Run(initial, plans, on_boot, first_number);
}

uint32_t BootRun::mode_left() const {
  const sim::BootEndState *end = trace->boot_end();
  return end ? end->boot_mode() : 0;
}

}  // namespace peisim::explore
