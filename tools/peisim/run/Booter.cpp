/*
 * Runs boots in sequence on one machine, each starting from the state the last one left. Start
 * sets that state and the first number; Boot then snapshots the machine, runs the plan, summarises
 * the trace and hands a record to the callback, whose answer decides whether Run goes on.
 */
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

void CopyMachineState(const sim::MachineState &from, sim::MachineState &to) {
  // Every field by name: a field added to the machine fails to compile here until it is copied.
  const auto &[cmos, keys, variables, rtc_power_lost, gen_pmcon_2, device_id, hsfs, rcba, buc, top_swap_locked,
               gpiobase] = from;
  to.cmos = cmos;
  to.keys = keys;  // into the room the keys had: a key both hold keeps its storage
  to.variables = variables;
  to.rtc_power_lost = rtc_power_lost;
  to.gen_pmcon_2 = gen_pmcon_2;
  to.device_id = device_id;
  to.hsfs = hsfs;
  to.rcba = rcba;
  to.buc = buc;
  to.top_swap_locked = top_swap_locked;
  to.gpiobase = gpiobase;
}

void Booter::Start(const sim::MachineState &initial, unsigned first_number) {
  CopyMachineState(initial, machine_.state());
  number_ = first_number;
}

bool Booter::Boot(const sim::BootPlan &plan, const Expectation *expect, const OnBootRecord &on_boot,
                  std::optional<std::string> *internal_error) {
  // The snapshot must come before RunBoot, which works on the machine's own state; the record
  // needs both the state found and the state left.
  CopyMachineState(machine_.state(), before_);
  sim::PrepareForBoot(before_, plan.set);
  const sim::BootOutcome outcome = machine_.RunBoot(plan);
  const bool internal = outcome.how == sim::BootOutcome::How::kInternal;
  // Thrown before the summary and the callback, so the boot is not handed over and number_ does
  // not advance.
  if (internal && !internal_error) throw std::runtime_error(outcome.error);
  SummarizeBoot(before_, machine_.trace(), summary_);
  // The record refers to members that the next Boot overwrites, so the callback must copy what it
  // wants to keep.
  const bool go_on =
      on_boot({before_, machine_.trace(), summary_, &plan, expect, number_++, outcome, machine_.state()});
  // After an internal error the callback's answer is ignored and the run stops.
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
