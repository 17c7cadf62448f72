#include "sim/execution/Watchdog.h"

#include <ucontext.h>

#include "sim/execution/HostState.h"
#include "sim/execution/ModuleBoundary.h"
#include "sim/execution/SignalReturn.h"

namespace sim {
namespace {

// When the timer fired at the edge of a call, how soon it looks again (CPU time).
constexpr uint64_t kLookAgainUs = 1000;

void SetTimer(uint64_t us) {
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(us / 1'000'000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  setitimer(kWatchdogTimer, &timer, nullptr);
}

}  // namespace

void InstallWatchdogHandler() {
  sigset_t none;
  sigemptyset(&none);
  // peisim's own system calls go on.
  InstallSignalHandler(kWatchdogSignal, SignalEntry<&ModuleBoundary::OnWatchdog>(), SA_ONSTACK | SA_RESTART, none, nullptr);
}

void ModuleBoundary::ArmWatchdog() {
  if (time_limit_us_ == 0) return;
  watchdog_armed_ = true;
  SetTimer(time_left_us_ == 0 ? 1 : time_left_us_);  // 0 would disarm it
}

void ModuleBoundary::DisarmWatchdog() {
  if (!watchdog_armed_) return;
  watchdog_armed_ = false;
  itimerval left{};
  const itimerval off{};
  setitimer(kWatchdogTimer, &off, &left);
  time_left_us_ = static_cast<uint64_t>(left.it_value.tv_sec) * 1'000'000 + static_cast<uint64_t>(left.it_value.tv_usec);
}

// In module code the boot ends here; in peisim code (which may hold locks or be halfway
// through changing the machine) it ends when that code returns to the module.
// At the edge of a call between the two, the module's code is not running although the
// boundary counts it as running: the boot ends when peisim next returns to the module, or
// where the module's own code is when the timer looks again.
void ModuleBoundary::OnWatchdog(int, siginfo_t *, void *context) {
  ModuleBoundary *self = active_;
  if (self == nullptr || !self->running_) return;
  const uint32_t eip = static_cast<uint32_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EIP]);
  if (!self->in_module_ || IsBoundaryCode(eip)) {
    self->timed_out_ = true;
    if (self->in_module_) SetTimer(kLookAgainUs);
    return;
  }
  Trapped trapped{};
  trapped.kind = Trapped::Kind::kTimeout;
  trapped.eip = eip;
  self->StopFromSignal(trapped);
}

}  // namespace sim
