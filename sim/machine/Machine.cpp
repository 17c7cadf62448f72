/*
 * Carries a machine's state, settings and boot count from one power-on to the next. RunBoot
 * prepares the state, builds the BootRun from the settings if there is none, and boots; setters
 * that drop the BootRun take effect through that rebuild.
 */
#include "sim/machine/Machine.h"

namespace sim {

Machine::~Machine() = default;

Machine &Machine::operator=(Machine &&other) noexcept {
  run_.reset();  // it holds this machine's state and trace, by reference
  other.run_.reset();
  state_ = std::move(other.state_);
  entry_ = other.entry_;
  trace_ = std::move(other.trace_);
  trap_handler_ = std::move(other.trap_handler_);
  address_namer_ = std::move(other.address_namer_);
  image_ = other.image_;
  image_size_ = other.image_size_;
  image_name_ = std::move(other.image_name_);
  time_limit_us_ = other.time_limit_us_;
  measure_stack_ = other.measure_stack_;
  isolated_ = other.isolated_;
  boots_run_ = other.boots_run_;
  return *this;
}

BootOutcome Machine::RunBoot(const BootPlan &plan) {
  PrepareForBoot(state_, plan.set);
  if (!run_) {
    run_ = std::make_unique<BootRun>(state_, trace_);
    Boot &boot = run_->boot();
    if (trap_handler_) boot.boundary().set_trap_handler(trap_handler_);
    if (address_namer_) boot.boundary().set_address_namer(address_namer_);
    boot.boundary().set_time_limit_us(time_limit_us_);
    boot.boundary().set_measure_stack(measure_stack_);
    if (image_) boot.memory().AddCode(image_, image_size_, image_name_.c_str());
    boot.memory().AddHostModule(reinterpret_cast<const void *>(entry_));
  }
  // Passed on at every boot because set_isolated, unlike the other setters, leaves an existing
  // BootRun in place.
  run_->boot().boundary().set_isolated(isolated_);
  // Incremented first, so a new machine's first boot is number 1.
  return run_->Run(plan, ++boots_run_, entry_);
}

}  // namespace sim
