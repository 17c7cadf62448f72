#include "tools/peisim/run/Booter.h"

#include <stdexcept>

namespace peisim {

Booter::Booter(sim::ModuleImage *image, const BootOptions &options)
    : machine_({}, image ? image->entry() : _ModuleEntryPoint) {
  machine_.set_time_limit_us(options.time_limit_us);
  machine_.set_measure_stack(options.measure_stack);
  if (image) image->Attach(machine_);
  if (options.attach) options.attach(machine_);
  if (options.sink) machine_.trace().set_sink(options.sink);
}

void Booter::Start(const sim::MachineState &initial, unsigned first_number) {
  machine_.state() = initial;
  number_ = first_number;
}

bool Booter::Boot(const sim::BootPlan &plan, const Expectation *expect, const OnBootRecord &on_boot,
                  std::optional<std::string> *internal_error) {
  before_ = machine_.state();
  sim::PrepareForBoot(before_, plan.set);
  const sim::BootOutcome outcome = machine_.RunBoot(plan);
  const bool internal = outcome.how == sim::BootOutcome::How::kInternal;
  if (internal && !internal_error) throw std::runtime_error(outcome.error);
  const BootSummary summary = SummarizeBoot(before_, machine_.trace());
  const bool go_on =
      on_boot({before_, machine_.trace(), summary, &plan, expect, number_++, outcome, machine_.state()});
  if (!internal) return go_on;
  *internal_error = outcome.error;
  return false;
}

void Booter::Run(const sim::MachineState &initial, std::span<const sim::BootPlan> plans,
                 const OnBootRecord &on_boot, unsigned first_number) {
  Start(initial, first_number);
  for (const sim::BootPlan &plan : plans) {
    const bool go_on = Boot(plan, nullptr, on_boot);
    batch::Alive();
    if (!go_on) return;
  }
}

void RunBoots(const sim::MachineState &initial, std::span<const sim::BootPlan> plans, sim::ModuleImage *image,
              const OnBootRecord &on_boot, unsigned first_number) {
  Booter(image).Run(initial, plans, on_boot, first_number);
}

}  // namespace peisim
