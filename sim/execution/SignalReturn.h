// How peisim's signal handlers return to the code they interrupted.
//
// The C library's restorer returns through `int $0x80`, a software interrupt that costs
// several microseconds on a virtual machine; the image path takes a trap for each of its
// hardware accesses. So the handlers are installed with a restorer of peisim's own, which
// calls rt_sigreturn through the kernel's normal system-call entry (__kernel_vsyscall). The
// kernel finds the signal frame from the stack pointer at the system call, and that entry
// pushes the return address and three registers first, so the restorer raises the stack
// pointer by those 16 bytes before the call: the kernel then sees it where `int $0x80`
// would have left it. A kernel that laid its entry out otherwise would kill the process at
// the first trap, so the restorer is tried once, in a child process, before any handler
// uses it; where the try fails, the C library's restorer is used.
#ifndef SIM_EXECUTION_SIGNALRETURN_H_
#define SIM_EXECUTION_SIGNALRETURN_H_

#include <csignal>
#include <cstdint>

namespace sim {

// A handler as the kernel's rt_sigaction takes it on i386.
struct KernelSigaction {
  void (*handler)(int, siginfo_t *, void *);
  uint32_t flags;
  void (*restorer)();
  uint32_t mask[2];
};

enum class SignalReturn {
  kFast,     // peisim's restorer, through __kernel_vsyscall
  kLibrary,  // the C library's, through int $0x80
};

// The return peisim's handlers use; the first call tries the fast one in a child process.
// Setting PEISIM_SIGNAL_RETURN=library in the environment chooses the C library's.
SignalReturn UsedSignalReturn();

// "fast (rt_sigreturn through __kernel_vsyscall)" or "C library (int $0x80)".
const char *SignalReturnName(SignalReturn how);

// Installs `handler` for `signal` with SA_SIGINFO, `flags` and `mask`, returning through
// UsedSignalReturn(); the handler that was there goes to `previous` (may be nullptr).
// Returns false when the kernel refuses.
bool InstallSignalHandler(int signal, void (*handler)(int, siginfo_t *, void *), uint32_t flags,
                          const sigset_t &mask, KernelSigaction *previous);

// The mean cost of one trap and return in microseconds, over `traps` stores to a page
// that has no access, each taken by a SIGSEGV handler that steps over the store and
// returns through `how`. Measured in a child process, so that peisim's handlers stay as
// they are; 0 when the child failed (a return that does not work here).
double TrapRoundTripUs(SignalReturn how, int traps);

// Puts back a handler that InstallSignalHandler returned as `previous`.
void RestoreSignalHandler(int signal, const KernelSigaction &previous);

}  // namespace sim

#endif  // SIM_EXECUTION_SIGNALRETURN_H_
