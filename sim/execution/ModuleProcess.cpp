#include "sim/execution/ModuleProcess.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "sim/execution/CodePatch.h"
#include "sim/execution/FaultText.h"
#include "sim/execution/FaultTrap.h"
#include "sim/execution/HostState.h"
#include "sim/execution/ModuleBoundary.h"
#include "sim/execution/SharedMapping.h"
#include "sim/execution/SignalReturn.h"
#include "sim/execution/StackSwitch.h"
#include "sim/execution/Watchdog.h"

// Set in the module's process: the entry stubs forward the module's calls to the parent.
extern "C" uint32_t sim_forward_to_parent;
uint32_t sim_forward_to_parent = 0;
// Where the child's own code runs while the module's handler runs on the shared stack.
extern "C" uintptr_t sim_child_host_esp;
uintptr_t sim_child_host_esp = 0;
extern "C" uintptr_t sim_module_stack_floor, sim_module_stack_top;

extern "C" uint64_t sim_child_service(uint32_t function, uint32_t esp);
// Calls `fn` with the `count` words at `words` as its arguments; returns EDX:EAX.
extern "C" uint64_t sim_call_with_words(uintptr_t fn, const uint32_t *words, uint32_t count);

// sim_forward_service: reached from sim_enter_from_module in the child, with the function
// in %edx and the module's stack pointer on its return address. It keeps the registers the
// module's caller expects kept, moves to the child's own stack, asks the parent, and
// returns to the module with the parent's EDX:EAX.
//
// sim_call_handler_at: the frame of sim_call_handler, with the arguments and the return
// address placed where the parent said; the rest of the call is sim_call_handler's own.
asm(R"(
  .section peisim_boundary,"ax",@progbits
  .globl sim_forward_service
  .type sim_forward_service, @function
sim_forward_service:
  movl %esp, %ecx
  movl sim_child_host_esp, %esp
  pushl %ecx
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl %esp, %ebx
  cld
)" SIM_ASM_CLEAR_FLOAT_EXCEPTIONS SIM_ASM_CLEAR_ALIGNMENT_CHECK R"(  andl $-16, %esp
  subl $8, %esp
  pushl %ecx
  pushl %edx
  call sim_child_service
  movl %ebx, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  popl %esp
  ret
  .size sim_forward_service, .-sim_forward_service

  .globl sim_call_handler_at
  .type sim_call_handler_at, @function
sim_call_handler_at:
)" SIM_ASM_HANDLER_FRAME R"(  movl %esp, sim_child_host_esp
  movl 24(%ebp), %esp
  addl $16, %esp
  pushl 20(%ebp)
  pushl 16(%ebp)
  pushl 12(%ebp)
  jmp sim_call_handler_common
  .size sim_call_handler_at, .-sim_call_handler_at
  .text

  .globl sim_call_with_words
  .type sim_call_with_words, @function
sim_call_with_words:
  pushl %ebp
  movl %esp, %ebp
  pushl %esi
  pushl %edi
  movl 16(%ebp), %ecx
  movl 12(%ebp), %esi
  leal (,%ecx,4), %eax
  subl %eax, %esp
  andl $-16, %esp
  movl %esp, %edi
  cld
  rep movsl
  call *8(%ebp)
  leal -8(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebp
  ret
  .size sim_call_with_words, .-sim_call_with_words
)");

namespace sim {
namespace {

// How long a side spins on the turn word before it sleeps in the kernel: a call into
// peisim and back is a few microseconds of the other side's work, far less than a futex
// wake (tens of microseconds on a virtual machine), and a yield every kSpinsAYield turns
// lets the other side run when both share a processor. PEISIM_HANDSHAKE=futex sleeps at
// once (for measuring).
constexpr int kSpins = 20000;
constexpr int kSpinsAYield = 64;
// How often a waiting parent looks at its child's life and time.
constexpr long kLookEveryNs = 5'000'000;
// How many turns the parent takes between looks at the time, when the child answers at
// once: each look reads two CPU clocks (two system calls).
constexpr int kTurnsBetweenLooks = 16;
// How long the parent waits for the child to drop a boot's calls.
constexpr long kAbandonWaitNs = 100'000'000;
// How long the parent waits for the child to say where it was when its time ran out.
constexpr int kStoppedEipTries = 100;
// The room left above the module's first frame and between the module's frames and those
// of a handler it has peisim call (a notification from InstallPpi): what peisim's frames
// take in process, roughly; only the distances within the module's frames are measured.
constexpr uintptr_t kTopRoom = 256;
constexpr uintptr_t kNestedRoom = 2048;
constexpr uintptr_t kPage = 4096;

int Spins() {
  static const int spins = [] {
    const char *how = std::getenv("PEISIM_HANDSHAKE");
    return how != nullptr && std::strcmp(how, "futex") == 0 ? 0 : kSpins;
  }();
  return spins;
}

// The kernel's futex, on i386 with the 32-bit timespec of SYS_futex.
struct Timespec32 {
  int32_t seconds;
  int32_t nanoseconds;
};

long Futex(std::atomic<uint32_t> &word, int op, uint32_t value, const Timespec32 *timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), op, value, timeout, nullptr, 0);
}

void Pause() { asm volatile("pause"); }

uint64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

// The module's process of this thread's boots, kept from a boot that ended as it should
// to the next, with the memory the module could reach when it was forked: the regions,
// and the bytes of those it may only read, which the child holds copies of. A boot whose
// memory differs (another image, a table made elsewhere) forks a new one. The image's
// bytes, most of those, are compared only when code has changed since (a coverage mark, a
// breakpoint, another image loaded): peisim writes its tables and PPIs anew on every boot,
// but the image only there.
class KeptProcess {
 public:
  ~KeptProcess() { End(); }

  pid_t pid() const { return pid_; }
  bool Fits(const ModuleMemory &memory) {
    ForgetIfForked();
    if (pid_ == 0 || memory.regions().size() != regions_.size()) return false;
    const uint64_t code_changes = CodeChanges();
    size_t at = 0;
    for (size_t i = 0; i < regions_.size(); ++i) {
      const ModuleMemory::Region &now = memory.regions()[i], &then = regions_[i];
      if (now.begin != then.begin || now.end != then.end || now.access != then.access) return false;
      if (now.access != ModuleMemory::Access::kRead) continue;
      const size_t size = now.end - now.begin;
      const bool unchanged = memory.IsCode(now) && code_changes == code_changes_;
      if (!unchanged && std::memcmp(reinterpret_cast<const void *>(now.begin), bytes_.data() + at, size) != 0) {
        return false;
      }
      at += size;
    }
    code_changes_ = code_changes;
    return true;
  }

  void Keep(pid_t pid, const ModuleMemory &memory) {
    pid_ = pid;
    owner_ = getpid();
    code_changes_ = CodeChanges();  // before the copy: a change while it is made counts after it
    regions_ = memory.regions();
    bytes_.clear();
    for (const ModuleMemory::Region &region : regions_) {
      if (region.access != ModuleMemory::Access::kRead) continue;
      const auto *begin = reinterpret_cast<const uint8_t *>(region.begin);
      bytes_.insert(bytes_.end(), begin, begin + (region.end - region.begin));
    }
  }

  // Kills it, and reaps the one killed before: its exit overlaps peisim's work between boots.
  void End() {
    ForgetIfForked();
    Reap();
    if (pid_ == 0) return;
    kill(pid_, SIGKILL);
    unreaped_ = pid_;
    pid_ = 0;
  }
  // It died, and was reaped already.
  void Forget() { pid_ = 0; }
  void Reap() {
    if (unreaped_ == 0) return;
    while (waitpid(unreaped_, nullptr, 0) < 0 && errno == EINTR) {
    }
    unreaped_ = 0;
  }

 private:
  // A worker forked from the process that made the child does not share it.
  void ForgetIfForked() {
    if (owner_ != getpid()) pid_ = unreaped_ = 0;
  }

  pid_t pid_ = 0;
  pid_t unreaped_ = 0;
  pid_t owner_ = 0;  // the process that forked it
  std::vector<ModuleMemory::Region> regions_;
  std::vector<uint8_t> bytes_;
  uint64_t code_changes_ = 0;  // CodeChanges() when bytes_ last matched the memory
};

thread_local KeptProcess t_kept;

// ---- The child's side. ----

Mailbox *g_child_mailbox = nullptr;
// Where a child that drops a boot's calls goes on: waiting for the next boot's first.
sigjmp_buf g_child_idle;

uint64_t TakeCalls(Mailbox &mailbox);

// A call the parent asked for: the handler runs on the shared stack, its return address
// where the parent said.
void RunCall(Mailbox &mailbox) {
  const uint32_t handler = mailbox.word[0], first = mailbox.word[1], second = mailbox.word[2],
                 third = mailbox.word[3], return_slot = mailbox.word[4];
  const uint64_t mm7 = mailbox.mm7;
  const uintptr_t outer = sim_child_host_esp;
  WriteMm7(mm7);
  const EFI_STATUS status =
      sim_call_handler_at(reinterpret_cast<void *>(static_cast<uintptr_t>(handler)), first, second, third, return_slot);
  const uint64_t after = ReadMm7();
  Emms();
  RestoreHostFloatState();
  sim_child_host_esp = outer;
  mailbox.kind = Mailbox::kResult;
  mailbox.word[0] = static_cast<uint32_t>(status);
  mailbox.mm7 = after;
  GiveTurn(mailbox, Mailbox::kParentsTurn);
}

// Runs the parent's calls until it answers the one this side made.
uint64_t TakeCalls(Mailbox &mailbox) {
  for (;;) {
    AwaitTurn(mailbox, Mailbox::kChildsTurn, 0);
    if (mailbox.kind == Mailbox::kCall) {
      RunCall(mailbox);
    } else if (mailbox.kind == Mailbox::kReturn) {
      return mailbox.word[0] | static_cast<uint64_t>(mailbox.word[1]) << 32;
    } else if (mailbox.kind == Mailbox::kAbandon) {
      siglongjmp(g_child_idle, 1);
    }
  }
}

// A trap of the module's code, whatever it is: the parent says how it goes on, or ends the
// process.
void OnChildSignal(int signal, siginfo_t *info, void *context) {
  Mailbox &mailbox = *g_child_mailbox;
  greg_t *registers = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  mailbox.kind = Mailbox::kTrap;
  mailbox.signal = signal;
  mailbox.code = info->si_code;
  if (signal == SIGSYS) {
    mailbox.address = static_cast<uint32_t>(info->si_syscall);
    mailbox.call_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_call_addr));
  } else {
    mailbox.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
    mailbox.call_address = 0;
  }
  std::memcpy(mailbox.registers, registers, sizeof mailbox.registers);
  GiveTurn(mailbox, Mailbox::kParentsTurn);
  do {
    AwaitTurn(mailbox, Mailbox::kChildsTurn, 0);
  } while (mailbox.kind != Mailbox::kTrapDone);
  for (const int slot : {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_EBP, REG_ESI, REG_EDI, REG_EIP}) {
    registers[slot] = mailbox.registers[slot];
  }
}

void OnChildTimeUp(int, siginfo_t *, void *context) {
  Mailbox &mailbox = *g_child_mailbox;
  mailbox.stopped_eip.store(static_cast<uint32_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EIP]));
  mailbox.stopped_eip_given.store(1);
}

// Only the turn taking (futex, sched_yield) and the return from a handler; any other call traps, and the trap
// is the module's fault (a call of the module's own, or one made after it broke the child).
void FilterSystemCalls() {
  const sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sched_yield, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), const_cast<sock_filter *>(program)};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    _exit(126);
  }
}

}  // namespace

extern "C" uint64_t sim_child_service(uint32_t function, uint32_t esp) {
  Mailbox &mailbox = *g_child_mailbox;
  mailbox.kind = Mailbox::kService;
  mailbox.word[0] = function;
  mailbox.word[1] = esp;
  mailbox.mm7 = ReadMm7();
  GiveTurn(mailbox, Mailbox::kParentsTurn);
  const uint64_t value = TakeCalls(mailbox);
  const uint64_t mm7 = mailbox.mm7;
  WriteMm7(mm7);
  return value;
}

Mailbox &ThisThreadsMailbox() {
  thread_local SharedMapping page(sizeof(Mailbox), "the module process's mailbox");
  return *static_cast<Mailbox *>(page.get());
}

void RunModuleProcess(Mailbox &mailbox, std::span<const ModuleMemory::Region> read_only) {
  g_child_mailbox = &mailbox;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // What the module may only read, it cannot write here either: a write is a fault that
  // names its address. Executable as well, for read-only memory that shares a page with
  // code.
  for (const ModuleMemory::Region &region : read_only) {
    const uintptr_t first = region.begin & ~uintptr_t{kPage - 1};
    const uintptr_t end = (region.end + kPage - 1) & ~uintptr_t{kPage - 1};
    mprotect(reinterpret_cast<void *>(first), end - first, PROT_READ | PROT_EXEC);
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (const int signal : kTrappedSignals) {
    InstallSignalHandler(signal, SignalEntry<&OnChildSignal>(), SA_ONSTACK | SA_NODEFER, mask, nullptr);
  }
  InstallSignalHandler(kWatchdogSignal, SignalEntry<&OnChildTimeUp>(), SA_ONSTACK, mask, nullptr);
  UnblockHandledSignals();
  sim_forward_to_parent = 1;
  // No stack pointer lies in this range: every call takes the entry stub's out-of-line
  // path, which hands it to the parent (the parent checks the stack pointer).
  SetModuleStackBounds(UINTPTR_MAX, 0);
  FilterSystemCalls();
  // The frames dropped are the boot's calls on this stack (TakeCalls is only left so from a
  // call into peisim, never from a signal handler). No signal mask is kept or put back:
  // that would be a system call, and the handlers block nothing.
  const uintptr_t idle_host_esp = sim_child_host_esp;
  if (sigsetjmp(g_child_idle, 0) != 0) {
    Emms();
    RestoreHostFloatState();
    sim_child_host_esp = idle_host_esp;
    mailbox.kind = Mailbox::kAbandoned;
    GiveTurn(mailbox, Mailbox::kParentsTurn);
  }
  for (;;) TakeCalls(mailbox);
}

void GiveTurn(Mailbox &mailbox, Mailbox::Turn to) {
  mailbox.turn.store(to);
  if (mailbox.sleeping[to].load() != 0) Futex(mailbox.turn, FUTEX_WAKE, 1, nullptr);
}

bool AwaitTurn(Mailbox &mailbox, Mailbox::Turn mine, long timeout_ns) {
  for (int i = Spins(); i > 0; --i) {
    if (mailbox.turn.load(std::memory_order_acquire) == mine) return true;
    Pause();
    // The other side may wait for this processor: a spin must not keep it from running.
    if (i % kSpinsAYield == 0) syscall(SYS_sched_yield);
  }
  const Timespec32 timeout{static_cast<int32_t>(timeout_ns / 1'000'000'000),
                           static_cast<int32_t>(timeout_ns % 1'000'000'000)};
  for (;;) {
    mailbox.sleeping[mine].store(1);
    const uint32_t seen = mailbox.turn.load();
    if (seen != mine) Futex(mailbox.turn, FUTEX_WAIT, seen, timeout_ns != 0 ? &timeout : nullptr);
    mailbox.sleeping[mine].store(0);
    if (mailbox.turn.load(std::memory_order_acquire) == mine) return true;
    if (timeout_ns != 0) return false;
  }
}

// ---- The parent's side. ----

void ModuleBoundary::StartModuleProcess() {
  Mailbox &mailbox = ThisThreadsMailbox();
  if (module_memory_ == nullptr || !t_kept.Fits(*module_memory_)) {
    t_kept.End();
    // The child's writes to the HOB lists' memory cannot be taken page by page here.
    if (write_fault_opener_ != nullptr) write_fault_opener_();
    mailbox.turn.store(Mailbox::kParentsTurn);
    for (auto &sleeping : mailbox.sleeping) sleeping.store(0);
    static thread_local std::vector<ModuleMemory::Region> read_only;
    read_only.clear();
    if (module_memory_ != nullptr) {
      for (const ModuleMemory::Region &region : module_memory_->regions()) {
        if (region.access == ModuleMemory::Access::kRead) read_only.push_back(region);
      }
    }
    const pid_t pid = fork();
    if (pid == 0) RunModuleProcess(mailbox, read_only);
    if (pid < 0) {
      RecordStop({BootHow::kInternal, std::string("cannot start the module's process: ") + std::strerror(errno)});
      Unwind();
    }
    t_kept.Keep(pid, module_memory_ != nullptr ? *module_memory_ : ModuleMemory());
  }
  mailbox_ = &mailbox;
  child_ = t_kept.pid();
  if (clock_getcpuclockid(child_, &child_clock_) != 0) child_clock_ = CLOCK_MONOTONIC;
  child_cpu_at_start_ns_ = Nanoseconds(child_clock_);
  host_cpu_at_start_ns_ = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
}

// A boot that stopped while the child waited in a call into peisim (a fault in the call's
// arguments, a reset, the boot's time up) keeps it, as a completed boot does: such boots
// cost no fork. One that stopped anywhere else may have left it anywhere: the next boot
// starts another.
void ModuleBoundary::EndModuleProcess() {
  if (child_ == 0) return;
  if (stop_ && !(child_in_service_ && AbandonCalls())) t_kept.End();
  child_in_service_ = false;
  child_ = 0;
  mailbox_ = nullptr;
}

// Tells the waiting child to drop the boot's calls; false when it does not say it did.
bool ModuleBoundary::AbandonCalls() {
  Mailbox &mailbox = *mailbox_;
  mailbox.kind = Mailbox::kAbandon;
  GiveTurn(mailbox, Mailbox::kChildsTurn);
  return AwaitTurn(mailbox, Mailbox::kParentsTurn, kAbandonWaitNs) && mailbox.kind == Mailbox::kAbandoned;
}

uintptr_t ModuleBoundary::NextReturnSlot() const {
  // sim_call_handler's placing: 16-byte aligned arguments below its frame.
  const uintptr_t top = reinterpret_cast<uintptr_t>(stack_base_) + kGuardSize + stack_size_;
  const uintptr_t above = stack_floor_ != 0 ? stack_floor_ - kNestedRoom : top - kTopRoom;
  return (above & ~uintptr_t{15}) - 20;
}

void ModuleBoundary::CallInModuleProcess(HandlerCall &call) {
  if (child_ == 0) StartModuleProcess();
  const uintptr_t return_slot = NextReturnSlot();
  *call.return_slot = return_slot;
  Mailbox &mailbox = *mailbox_;
  mailbox.kind = Mailbox::kCall;
  const uintptr_t words[] = {reinterpret_cast<uintptr_t>(call.handler), call.first, call.second, call.third,
                             return_slot};
  for (size_t i = 0; i < std::size(words); ++i) mailbox.word[i] = static_cast<uint32_t>(words[i]);
  mailbox.mm7 = module_mm7_;
  const bool from_module = in_module_;
  in_module_ = true;
  // A call from inside one the child made into peisim (a notification): the child runs it.
  const bool in_service = child_in_service_;
  child_in_service_ = false;
  GiveTurn(mailbox, Mailbox::kChildsTurn);
  for (;;) {
    AwaitModuleProcess();
    switch (mailbox.kind) {
      case Mailbox::kResult:
        call.status = mailbox.word[0];
        module_mm7_ = mailbox.mm7;
        in_module_ = from_module;
        child_in_service_ = in_service;
        return;
      case Mailbox::kService:
        child_in_service_ = true;
        StopWhenTimeIsUp(0);
        ServeForwardedCall();
        break;
      case Mailbox::kTrap:
        StopWhenTimeIsUp(static_cast<uint32_t>(mailbox.registers[REG_EIP]));
        ServeForwardedTrap();
        break;
      default:
        ModuleProcessFault([&] {
          return "the module's process sent message " + std::to_string(mailbox.kind) + ", which peisim does not know";
        });
    }
  }
}

void ModuleBoundary::AwaitModuleProcess() {
  for (;;) {
    if (AwaitTurn(*mailbox_, Mailbox::kParentsTurn, kLookEveryNs)) return;
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) == child_) {
      t_kept.Forget();
      child_ = 0;
      ModuleProcessEnded(status);
    }
    if (time_limit_us_ != 0 && ModuleProcessCpuNs() >= time_limit_us_ * 1000) ModuleProcessTimedOut();
  }
}

// A module that calls peisim, or traps, without end hands the parent its turn at once every
// time, so the parent also looks at the time every few turns, not only when the child is
// slow to answer. The boot then stops where the module is: in a call it made to peisim
// (`eip` 0), or at the access that trapped.
void ModuleBoundary::StopWhenTimeIsUp(uint32_t eip) {
  if (time_limit_us_ == 0 || ++turns_unlooked_ < kTurnsBetweenLooks) return;
  turns_unlooked_ = 0;
  if (ModuleProcessCpuNs() < time_limit_us_ * 1000) return;
  StopAtTimeout(eip);
}

uint64_t ModuleBoundary::ModuleProcessCpuNs() const {
  return (Nanoseconds(child_clock_) - child_cpu_at_start_ns_) +
         (Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - host_cpu_at_start_ns_);
}

// The same checks and the same service code as a call made in process; only the call's
// stack pointer, arguments and MM7 come from the mailbox.
void ModuleBoundary::ServeForwardedCall() {
  Mailbox &mailbox = *mailbox_;
  const uint32_t function = mailbox.word[0], esp = mailbox.word[1];
  const uint64_t mm7 = mailbox.mm7;
  if (esp < sim_module_stack_floor || esp > sim_module_stack_top) BadStackPointer(esp);
  if (!IsModuleEntry(function)) {
    ModuleProcessFault([&] { return "the module called " + Where(function) + ", which is not a function peisim hands it"; });
  }
  uint32_t arguments[Mailbox::kArguments] = {};
  const uintptr_t first = uintptr_t{esp} + 4;
  const size_t held = first < sim_module_stack_top ? (sim_module_stack_top - first) / 4 : 0;
  std::memcpy(arguments, reinterpret_cast<const void *>(first),
              std::min<size_t>(held, Mailbox::kArguments) * sizeof(uint32_t));
  // What the entry stub keeps of a call made in process; the float state is peisim's here.
  sim_entry_return_slot = esp;
  sim_entry_mm7 = mm7;
  const uint64_t value = sim_call_with_words(function, arguments, Mailbox::kArguments);
  Emms();
  mailbox.kind = Mailbox::kReturn;
  mailbox.word[0] = static_cast<uint32_t>(value);
  mailbox.word[1] = static_cast<uint32_t>(value >> 32);
  mailbox.mm7 = module_mm7_;
  child_in_service_ = false;
  GiveTurn(mailbox, Mailbox::kChildsTurn);
}

// The image's hardware accesses are emulated on a context made from the child's registers,
// which go back to it; every other trap ends the boot as it does in process.
void ModuleBoundary::ServeForwardedTrap() {
  Mailbox &mailbox = *mailbox_;
  Trapped trapped{};
  trapped.signal = mailbox.signal;
  trapped.address = mailbox.address;
  ucontext_t context{};
  std::memcpy(context.uc_mcontext.gregs, mailbox.registers, sizeof mailbox.registers);
  trapped.eip = static_cast<uint32_t>(context.uc_mcontext.gregs[REG_EIP]);
  if (trapped.signal == SIGSYS) {
    trapped.kind = Trapped::Kind::kSystemCall;
    trapped.eip = mailbox.call_address;
    StopFromSignal(trapped);
  }
  if (trap_handler_) {
    siginfo_t info{};
    info.si_signo = trapped.signal;
    info.si_code = mailbox.code;
    info.si_addr = reinterpret_cast<void *>(static_cast<uintptr_t>(trapped.address));
    bool handled = false, stopped = false;
    try {
      handled = trap_handler_(trapped.signal, &info, &context);
    } catch (const BootStopped &) {
      stopped = true;
    }
    if (stopped) Unwind();
    if (handled) {
      std::memcpy(mailbox.registers, context.uc_mcontext.gregs, sizeof mailbox.registers);
      mailbox.kind = Mailbox::kTrapDone;
      GiveTurn(mailbox, Mailbox::kChildsTurn);
      return;
    }
  }
  if (trapped.signal == SIGSEGV && InGuardPage(reinterpret_cast<const void *>(static_cast<uintptr_t>(trapped.address)))) {
    trapped.kind = Trapped::Kind::kStackOverflow;
  } else {
    trapped.kind = Trapped::Kind::kCrash;
    iovec local{trapped.code, sizeof trapped.code};
    iovec remote{reinterpret_cast<void *>(static_cast<uintptr_t>(trapped.eip)), sizeof trapped.code};
    const ssize_t got = process_vm_readv(child_, &local, 1, &remote, 1, 0);
    trapped.code_size = got > 0 ? static_cast<size_t>(got) : 0;
  }
  StopFromSignal(trapped);
}

// The jump back to the boot runs no destructor of the frames it leaves: the message is made
// and recorded in a statement that has ended before it, where no string of it is alive.
template <typename MakeError>
void ModuleBoundary::ModuleProcessFault(MakeError make_error) {
  RecordStop({BootHow::kFault, make_error()});
  Unwind();
}

void ModuleBoundary::ModuleProcessEnded(int status) {
  ModuleProcessFault([status] {
    const std::string how = WIFSIGNALED(status)
                                ? std::string("was killed by signal ") + std::to_string(WTERMSIG(status))
                                : "exited with status " + std::to_string(WEXITSTATUS(status));
    return "crash: the module's process " + how + " while the module ran";
  });
}

// Asks the child where it is, as the watchdog's signal does in process, then ends it.
void ModuleBoundary::ModuleProcessTimedOut() {
  Mailbox &mailbox = *mailbox_;
  mailbox.stopped_eip_given.store(0);
  kill(child_, kWatchdogSignal);
  for (int i = 0; i < kStoppedEipTries && mailbox.stopped_eip_given.load() == 0; ++i) {
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  StopAtTimeout(mailbox.stopped_eip_given.load() != 0 ? mailbox.stopped_eip.load() : 0);
}

// The boot ends as a timeout at `eip`. An address of the boundary's own code, like 0, says
// the module was in a call it made to peisim: those few instructions are never the module's.
void ModuleBoundary::StopAtTimeout(uint32_t eip) {
  Trapped trapped{};
  trapped.kind = Trapped::Kind::kTimeout;
  trapped.eip = IsBoundaryCode(eip) ? 0 : eip;
  StopFromSignal(trapped);
}

}  // namespace sim
