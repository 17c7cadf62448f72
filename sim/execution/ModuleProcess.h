// The module's code in a process of its own (--isolate).
//
// In process, a module that writes through a wild pointer can change peisim's machine
// without a trace. Isolated, every call into the module runs in a child process, forked
// from the booting process when the boot first calls the module and ended with the boot,
// while the Foundation, the devices and the trace stay in the parent. The child is a fork,
// so peisim's code and every table the boot made for the module (the services table, the
// PPIs, their descriptors and GUIDs) lie at the same addresses in it; what the module
// writes over them stays in the child's private copy. The module's stack, the HOB lists'
// memory and one mailbox page are shared mappings, made before the fork: a pointer the
// module hands peisim means the same bytes in both processes.
//
// The two take turns through the mailbox (a word spun on a little, then waited on with a
// futex):
//   parent -> child  kCall(handler, arguments, where its return address goes, MM7)
//   child -> parent  kResult(status, MM7)            the handler returned
//                    kService(function, esp, MM7)    the module called peisim: the entry
//                                                    stub forwards instead of calling
//                    kTrap(signal, address, registers)  a hardware access, a crash, a
//                                                    system call
//   parent -> child  kReturn(value, MM7), kTrapDone(registers), or a nested kCall
//   parent -> child  kAbandon                        the boot ended while the child waited
//                                                    in a call into peisim: it drops the
//   child -> parent  kAbandoned                      boot's calls, and is kept as after a
//                                                    completed boot
// The parent trusts nothing the child says: a function must be one peisim hands the module,
// a stack pointer must lie in the module's stack, arguments are read from the shared stack
// and checked as in process. The child runs under a system-call filter that lets only its
// turn taking through (futex, sched_yield, rt_sigreturn); its death, a hang on its CPU clock, or a
// message that makes no sense ends the boot as the module's fault, and peisim goes on.
#ifndef SIM_EXECUTION_MODULEPROCESS_H_
#define SIM_EXECUTION_MODULEPROCESS_H_

#include <sys/types.h>
#include <ucontext.h>

#include <atomic>
#include <cstdint>
#include <span>

#include "sim/execution/ModuleMemory.h"

namespace sim {

// One message a way at a time, in a shared page.
struct Mailbox {
  enum Turn : uint32_t { kChildsTurn = 1, kParentsTurn = 2 };
  enum Kind : uint32_t { kCall = 1, kResult, kService, kReturn, kTrap, kTrapDone, kAbandon, kAbandoned };
  static constexpr int kArguments = 8;  // words of a call's arguments forwarded

  std::atomic<uint32_t> turn;
  std::atomic<uint32_t> sleeping[3];  // by Turn: that side waits on `turn` in the kernel
  uint32_t kind;
  uint32_t word[kArguments];
  uint64_t mm7;
  // A trap.
  int32_t signal;
  int32_t code;  // si_code
  uint32_t address;  // si_addr, or the system call's number
  uint32_t call_address;  // where a system call was made
  greg_t registers[NGREG];
  // The child's instruction pointer, asked for by SIGPROF when the boot's time is up.
  std::atomic<uint32_t> stopped_eip;
  std::atomic<uint32_t> stopped_eip_given;
};

// The mailbox page of this thread's boots, mapped once for the thread.
Mailbox &ThisThreadsMailbox();

// Runs in the child from its fork on and never returns: takes the parent's calls, with the
// module's `read_only` memory made read-only for it.
[[noreturn]] void RunModuleProcess(Mailbox &mailbox, std::span<const ModuleMemory::Region> read_only);

// Hands the other side its turn, and waits for this side's (spinning first). The parent
// waits with `timeout_ns` (0: none) and gets false when it passed without its turn.
void GiveTurn(Mailbox &mailbox, Mailbox::Turn to);
bool AwaitTurn(Mailbox &mailbox, Mailbox::Turn mine, long timeout_ns);

}  // namespace sim

#endif  // SIM_EXECUTION_MODULEPROCESS_H_
