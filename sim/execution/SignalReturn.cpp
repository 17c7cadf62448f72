#include "sim/execution/SignalReturn.h"

#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <cstring>

// The kernel's system-call entry for this process, from the auxiliary vector.
extern "C" uintptr_t sim_kernel_vsyscall;
uintptr_t sim_kernel_vsyscall = 0;

// The handler's `ret` has popped this restorer's address: the stack pointer lies 4 bytes
// above the signal frame, where `int $0x80` would take it. __kernel_vsyscall's call and
// pushes take 16 bytes below the stack pointer, so it starts 16 bytes higher; the words
// they overwrite are the frame's copies of the handler's arguments and the start of its
// siginfo, which rt_sigreturn does not read.
extern "C" void sim_fast_sigreturn();
asm(R"(
  .text
  .globl sim_fast_sigreturn
  .type sim_fast_sigreturn, @function
sim_fast_sigreturn:
  addl $16, %esp
  movl $173, %eax
  call *sim_kernel_vsyscall
  hlt
  .size sim_fast_sigreturn, .-sim_fast_sigreturn
)");

namespace sim {
namespace {

// The kernel's SA_RESTORER: the C library sets it on every handler it installs.
constexpr uint32_t kSaRestorer = 0x04000000;
constexpr int kProbeSignal = SIGUSR2;

volatile sig_atomic_t g_probe_seen = 0;

void OnProbe(int, siginfo_t *, void *) { g_probe_seen = 1; }

int RtSigaction(int signal, const KernelSigaction *action, KernelSigaction *previous) {
  return static_cast<int>(syscall(SYS_rt_sigaction, signal, action, previous, sizeof action->mask));
}

KernelSigaction FastAction(void (*handler)(int, siginfo_t *, void *), uint32_t flags, const sigset_t &mask) {
  KernelSigaction action{};
  action.handler = handler;
  action.flags = flags | SA_SIGINFO | kSaRestorer;
  action.restorer = &sim_fast_sigreturn;
  std::memcpy(action.mask, &mask, sizeof action.mask);
  return action;
}

// Takes a signal through the fast return in a child process: it lives when the return
// works and the interrupted code goes on with its registers as they were.
bool FastReturnWorks() {
  sim_kernel_vsyscall = static_cast<uintptr_t>(getauxval(AT_SYSINFO));
  if (sim_kernel_vsyscall == 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    const KernelSigaction action = FastAction(&OnProbe, 0, none);
    if (RtSigaction(kProbeSignal, &action, nullptr) != 0) _exit(1);
    volatile uint32_t witness = 0x600DF00D;
    for (int i = 0; i < 3; ++i) {
      g_probe_seen = 0;
      raise(kProbeSignal);
      if (g_probe_seen != 1 || witness != 0x600DF00D) _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Steps over the measured store, `movl %eax, (%ecx)` (two bytes).
void OnMeasuredTrap(int, siginfo_t *, void *context) {
  static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EIP] += 2;
}

double MeasureInChild(SignalReturn how, int traps) {
  void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 0;
  sigset_t none;
  sigemptyset(&none);
  if (how == SignalReturn::kFast) {
    const KernelSigaction action = FastAction(&OnMeasuredTrap, SA_NODEFER, none);
    if (RtSigaction(SIGSEGV, &action, nullptr) != 0) return 0;
  } else {
    struct sigaction action {};
    action.sa_sigaction = &OnMeasuredTrap;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    if (sigaction(SIGSEGV, &action, nullptr) != 0) return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < traps; ++i) asm volatile(".byte 0x89, 0x01" : : "a"(0), "c"(page) : "memory");
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / traps;
}

SignalReturn Choose() {
  const char *forced = std::getenv("PEISIM_SIGNAL_RETURN");
  if (forced != nullptr && std::strcmp(forced, "library") == 0) return SignalReturn::kLibrary;
  return FastReturnWorks() ? SignalReturn::kFast : SignalReturn::kLibrary;
}

}  // namespace

SignalReturn UsedSignalReturn() {
  static const SignalReturn used = Choose();
  return used;
}

double TrapRoundTripUs(SignalReturn how, int traps) {
  if (how == SignalReturn::kFast && UsedSignalReturn() != SignalReturn::kFast && !FastReturnWorks()) return 0;
  int pipe_ends[2];
  if (traps <= 0 || pipe(pipe_ends) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    const double us = MeasureInChild(how, traps);
    _exit(write(pipe_ends[1], &us, sizeof us) == sizeof us ? 0 : 1);
  }
  close(pipe_ends[1]);
  double us = 0;
  if (child < 0 || read(pipe_ends[0], &us, sizeof us) != sizeof us) us = 0;
  close(pipe_ends[0]);
  int status = 0;
  if (child > 0) {
    while (waitpid(child, &status, 0) < 0) {
    }
  }
  return us;
}

const char *SignalReturnName(SignalReturn how) {
  return how == SignalReturn::kFast ? "fast (rt_sigreturn through __kernel_vsyscall)" : "C library (int $0x80)";
}

bool InstallSignalHandler(int signal, void (*handler)(int, siginfo_t *, void *), uint32_t flags,
                          const sigset_t &mask, KernelSigaction *previous) {
  if (UsedSignalReturn() == SignalReturn::kFast) {
    const KernelSigaction action = FastAction(handler, flags, mask);
    return RtSigaction(signal, &action, previous) == 0;
  }
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = static_cast<int>(flags) | SA_SIGINFO;
  action.sa_mask = mask;
  KernelSigaction before{};
  // Read through the kernel's view, so that RestoreSignalHandler puts back what it holds.
  if (RtSigaction(signal, nullptr, &before) != 0 || sigaction(signal, &action, nullptr) != 0) return false;
  if (previous != nullptr) *previous = before;
  return true;
}

void RestoreSignalHandler(int signal, const KernelSigaction &previous) { RtSigaction(signal, &previous, nullptr); }

}  // namespace sim
