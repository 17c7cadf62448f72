#include "sim/execution/Watchdog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sim/execution/HostState.h"
#include "sim/execution/ModuleBoundary.h"
#include "sim/execution/SignalReturn.h"

namespace sim {
namespace {

// How often the watchdog's thread looks at the boot's CPU time (wall time), and so how
// soon after the limit a boot ends, and again after a signal that found peisim's code.
constexpr long kLookEveryNs = 5'000'000;

// What the booting thread and the watchdog's thread share. A boot is armed while
// `generation` is odd; the thread times each generation from when it first sees it.
struct Shared {
  std::atomic<uint32_t> generation{0};
  std::atomic<uint64_t> limit_ns{0};
  std::atomic<clockid_t> clock{0};
  std::atomic<pid_t> thread{0};
  // The generation the last signal was sent for: a signal that arrives after its boot
  // ended is not the next boot's. One signal a generation, and another only when the
  // handler asks for it: a signal that came while the first one's stop was unwinding would
  // stop the boot a second time.
  std::atomic<uint32_t> fired{0};
  std::atomic<bool> look_again{false};
  std::atomic<pid_t> owner{0};  // the process the thread runs in
};
Shared g_shared;

uint64_t CpuNs(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

// Runs for the life of the process, outside any module code: nothing the module does to
// its own thread's timers or signal mask stops it.
void *WatchOverBoots(void *) {
  uint32_t seen = 0;
  uint64_t start = 0;
  const timespec every{0, kLookEveryNs};
  for (;;) {
    nanosleep(&every, nullptr);
    const uint32_t generation = g_shared.generation.load(std::memory_order_acquire);
    if ((generation & 1) == 0) continue;
    const clockid_t clock = g_shared.clock.load(std::memory_order_relaxed);
    if (generation != seen) {
      seen = generation;
      start = CpuNs(clock);
      continue;
    }
    if (CpuNs(clock) - start < g_shared.limit_ns.load(std::memory_order_relaxed)) continue;
    if (g_shared.fired.load(std::memory_order_acquire) == generation &&
        !g_shared.look_again.exchange(false, std::memory_order_acq_rel)) {
      continue;
    }
    g_shared.fired.store(generation, std::memory_order_release);
    syscall(SYS_tgkill, getpid(), g_shared.thread.load(std::memory_order_relaxed), kWatchdogSignal);
  }
  return nullptr;
}

// Starts the thread once a process: a worker forked from a process that had one has not.
void EnsureWatchdogThread() {
  const pid_t self = getpid();
  if (g_shared.owner.load(std::memory_order_relaxed) == self) return;
  sigset_t all, before;
  sigfillset(&all);
  // The thread takes no signal of the process's: they are the booting thread's.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  const int failed = pthread_create(&thread, nullptr, &WatchOverBoots, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failed != 0) {
    std::fprintf(stderr, "peisim: cannot start the watchdog's thread\n");
    std::abort();
  }
  pthread_detach(thread);
  g_shared.owner.store(self, std::memory_order_relaxed);
}

pid_t ThisThread() {
  thread_local const pid_t id = static_cast<pid_t>(syscall(SYS_gettid));
  return id;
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
  EnsureWatchdogThread();
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) clock = CLOCK_THREAD_CPUTIME_ID;
  g_shared.clock.store(clock, std::memory_order_relaxed);
  g_shared.thread.store(ThisThread(), std::memory_order_relaxed);
  g_shared.limit_ns.store(time_limit_us_ * 1000, std::memory_order_relaxed);
  watchdog_armed_ = true;
  g_shared.look_again.store(false, std::memory_order_relaxed);
  g_shared.generation.fetch_add(1, std::memory_order_release);
}

void ModuleBoundary::DisarmWatchdog() {
  if (!watchdog_armed_) return;
  watchdog_armed_ = false;
  g_shared.generation.fetch_add(1, std::memory_order_release);
}

// In module code the boot ends here; in peisim code (which may hold locks or be halfway
// through changing the machine) it ends when that code returns to the module.
// At the edge of a call between the two, the module's code is not running although the
// boundary counts it as running: the boot ends when peisim next returns to the module, or
// where the module's own code is when the thread looks again, as the handler then asks.
void ModuleBoundary::OnWatchdog(int, siginfo_t *, void *context) {
  ModuleBoundary *self = active_;
  if (self == nullptr || !self->running_ || !self->watchdog_armed_) return;
  if (g_shared.fired.load(std::memory_order_acquire) != g_shared.generation.load(std::memory_order_acquire)) return;
  const uint32_t eip = static_cast<uint32_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EIP]);
  if (!self->in_module_ || IsBoundaryCode(eip)) {
    self->timed_out_ = true;
    if (self->in_module_) g_shared.look_again.store(true, std::memory_order_release);
    return;
  }
  Trapped trapped{};
  trapped.kind = Trapped::Kind::kTimeout;
  trapped.eip = eip;
  self->StopFromSignal(trapped);
}

}  // namespace sim
