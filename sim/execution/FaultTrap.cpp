#include "sim/execution/FaultTrap.h"
#include "sim/execution/BlockMarks.h"

#include <linux/audit.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "sim/execution/HostState.h"
#include "sim/execution/ModuleBoundary.h"
#include "sim/execution/SignalReturn.h"
#include "sim/execution/StackSwitch.h"
#include "sim/execution/Watchdog.h"

namespace sim {
namespace {

constexpr size_t kSignalStackSize = 64 * 1024;

KernelSigaction g_previous[std::size(kTrappedSignals)];

}  // namespace

size_t ReadCode(uint32_t eip, uint8_t *bytes, size_t size) {
  iovec local{bytes, size};
  iovec remote{reinterpret_cast<void *>(static_cast<uintptr_t>(eip)), size};
  const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

void UnblockHandledSignals() {
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : kTrappedSignals) sigaddset(&handled, signal);
  sigaddset(&handled, kWatchdogSignal);
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

// Mapped like the module's stack: it lives as long as the thread, held by the kernel
// alone, which a leak checker would take for a leak of heap memory.
void InstallSignalStack() {
  stack_t alt{};
  alt.ss_sp = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (alt.ss_sp == MAP_FAILED) {
    std::perror("peisim: signal stack");
    std::abort();
  }
  alt.ss_size = kSignalStackSize;
  sigaltstack(&alt, nullptr);
}

void InstallTrapHandlers() {
  sigset_t mask;
  sigemptyset(&mask);
  // The watchdog waits while a trap is handled: it must not jump out of the PCH model.
  sigaddset(&mask, kWatchdogSignal);
  for (size_t i = 0; i < std::size(kTrappedSignals); ++i) {
    InstallSignalHandler(kTrappedSignals[i], SignalEntry<&ModuleBoundary::OnSignal>(), SA_ONSTACK | SA_NODEFER, mask, &g_previous[i]);
  }
}

bool ModuleBoundary::InGuardPage(const void *address) const {
  auto *byte = static_cast<const uint8_t *>(address);
  return byte >= stack_base_ && byte < stack_base_ + kGuardSize;
}

void ModuleBoundary::OnSignal(int signal, siginfo_t *info, void *context) {
  // A first write to a page of free HOB memory, wherever it comes from: it goes on.
  if (signal == SIGSEGV && write_fault_taker_ != nullptr && write_fault_taker_(info->si_addr)) return;
  // A basic block's coverage mark, wherever the code runs: it goes on.
  if (signal == SIGTRAP && TakeBlockMark(context)) return;
  ModuleBoundary *self = active_;
  if (self == nullptr || self->innermost_ == nullptr) {
    // A fault of peisim itself: let it crash as it would have without us.
    for (size_t i = 0; i < std::size(kTrappedSignals); ++i) {
      if (kTrappedSignals[i] == signal) RestoreSignalHandler(signal, g_previous[i]);
    }
    return;
  }
  if (self->trap_handler_) {
    try {
      if (self->trap_handler_(signal, info, context)) return;
    } catch (const BootStopped &) {
      self->Unwind();
    }
  }
  auto *uc = static_cast<ucontext_t *>(context);
  Trapped trapped{};
  trapped.signal = signal;
  trapped.eip = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
  trapped.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
  if (signal == SIGSYS) {
    trapped.kind = Trapped::Kind::kSystemCall;
    trapped.address = static_cast<uint32_t>(info->si_syscall);
    trapped.long_mode = info->si_arch == AUDIT_ARCH_X86_64;
    trapped.eip = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_call_addr));
  } else if (signal == SIGSEGV && self->InGuardPage(info->si_addr)) {
    trapped.kind = Trapped::Kind::kStackOverflow;
  } else {
    trapped.kind = Trapped::Kind::kCrash;
    trapped.code_size = ReadCode(trapped.eip, trapped.code, sizeof trapped.code);
  }
  self->StopFromSignal(trapped);
}

}  // namespace sim
