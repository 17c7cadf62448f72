/*
 * Runs module code on a stack of its own and turns whatever stops it into a returned BootStop. Run
 * sets a jump point and executes a body; inside it, CallEntry and CallNotify go through
 * CallModule, which switches stacks and carries MM7 across the call, while HostEntry does the
 * reverse when the module calls back. Fault, Reset, InternalError and the signal handler record
 * the reason in stop_ and jump back to Run. Signal handlers belong to the whole process, so
 * g_active tells them which boundary to use.
 */
#include "sim/ModuleBoundary.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

// Switches to the module's stack, calls fn(arg) there and switches back.
extern "C" void sim_call_on_stack(void *stack_top, void (*fn)(void *), void *arg);
// The callee preserves ebp, so it keeps the old stack pointer across the switch. At the call esp
// must be a multiple of 16: dropping 12 bytes and pushing the 4-byte argument moves the aligned
// pointer by exactly 16, so a stack_top of 0x2000 becomes 0x1FF0.
asm(R"(
  .text
  .globl sim_call_on_stack
  .type sim_call_on_stack, @function
sim_call_on_stack:
  pushl %ebp
  movl %esp, %ebp
  movl 8(%ebp), %eax
  movl 12(%ebp), %ecx
  movl 16(%ebp), %edx
  movl %eax, %esp
  andl $-16, %esp
  subl $12, %esp
  pushl %edx
  call *%ecx
  movl %ebp, %esp
  popl %ebp
  ret
  .size sim_call_on_stack, .-sim_call_on_stack
)");

namespace sim {
namespace {

constexpr size_t kGuardSize = 4096;
constexpr size_t kModuleStackSize = 256 * 1024;
constexpr size_t kSignalStackSize = 64 * 1024;
constexpr int kTrappedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

ModuleBoundary *g_active = nullptr;
// Entry i is the earlier action for kTrappedSignals[i], which the destructor puts back.
struct sigaction g_previous[sizeof(kTrappedSignals) / sizeof(kTrappedSignals[0])];
char g_signal_message[160];

void CallFunction(void *arg) { (*static_cast<std::function<void()> *>(arg))(); }

const char *SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "SIGTRAP";
  }
}

// ", code 8b 00 c3 ...": the bytes at the faulting instruction, as many as can be read.
// The kernel copies them, so an eip in unmapped memory yields none, not a second fault.
constexpr size_t kCodeBytesShown = 8;

void DescribeCode(unsigned eip, char *text, size_t size) {
  uint8_t bytes[kCodeBytesShown];
  iovec local{bytes, sizeof bytes};
  iovec remote{reinterpret_cast<void *>(static_cast<uintptr_t>(eip)), sizeof bytes};
  const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  text[0] = 0;
  if (got <= 0) return;
  size_t used = std::snprintf(text, size, ", code");
  for (ssize_t i = 0; i < got; ++i) used += std::snprintf(text + used, size - used, " %02x", bytes[i]);
}

}  // namespace

uint64_t ReadMm7() {
  uint64_t value;
  asm volatile("movq %%mm7, %0" : "=m"(value));
  return value;
}

void WriteMm7(uint64_t value) { asm volatile("movq %0, %%mm7" : : "m"(value)); }

// MMX instructions leave the x87 registers tagged as in use; until emms empties them,
// floating-point loads can overflow the x87 stack.
static inline void Emms() { asm volatile("emms"); }

ModuleBoundary::ModuleBoundary() {
  stack_size_ = kModuleStackSize;
  void *region = mmap(nullptr, kGuardSize + stack_size_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    std::perror("peisim: module stack");
    std::abort();
  }
  stack_base_ = static_cast<uint8_t *>(region);
  // The stack grows down, so running off its low end touches this page and raises SIGSEGV.
  mprotect(stack_base_, kGuardSize, PROT_NONE);

  signal_stack_ = std::malloc(kSignalStackSize);
  stack_t alt{};
  alt.ss_sp = signal_stack_;
  alt.ss_size = kSignalStackSize;
  sigaltstack(&alt, nullptr);

  struct sigaction action {};
  action.sa_sigaction = &ModuleBoundary::OnSignal;
  // SA_ONSTACK is what lets a stack overflow be reported: the exhausted stack has no room for the
  // handler's frame. SA_SIGINFO supplies the fault address and the registers.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kTrappedSignals); ++i) {
    sigaction(kTrappedSignals[i], &action, &g_previous[i]);
  }
  g_active = this;
}

ModuleBoundary::~ModuleBoundary() {
  // Handlers are put back before the signal stack is disabled and freed, so OnSignal cannot be
  // entered on freed memory.
  for (size_t i = 0; i < std::size(kTrappedSignals); ++i) {
    sigaction(kTrappedSignals[i], &g_previous[i], nullptr);
  }
  stack_t alt{};
  alt.ss_flags = SS_DISABLE;
  sigaltstack(&alt, nullptr);
  std::free(signal_stack_);
  munmap(stack_base_, kGuardSize + stack_size_);
  if (g_active == this) g_active = nullptr;
}

ModuleBoundary *ModuleBoundary::Active() { return g_active; }

std::optional<BootStop> ModuleBoundary::Run(const std::function<void()> &body) {
  stop_.reset();
  depth_ = 0;
  running_ = true;
  // Returns 0 when set and 1 when Stop or OnSignal jumps here. The second argument saves the
  // signal mask, which the jump restores.
  if (sigsetjmp(stop_point_, 1) == 0) {
    body();
  } else {
    // The jump skipped the Emms and the --depth_ in CallModule, so both are made good here.
    Emms();
    depth_ = 0;
  }
  running_ = false;
  return stop_;
}

// Keeps the module's MM7 in module_mm7_ between calls. The lambda reaches the assembly as a plain
// function and argument through CallFunction, and hands its result back through the captured
// status.
template <typename Call>
EFI_STATUS ModuleBoundary::CallModule(CONST EFI_PEI_SERVICES **, Call call) {
  EFI_STATUS status = 0;
  // Nothing but the call itself runs between loading MM7 and reading it back.
  std::function<void()> invoke = [&] {
    WriteMm7(module_mm7_);
    status = call();
    module_mm7_ = ReadMm7();
    Emms();
  };
  ++depth_;
  // Only the outermost call starts at the top of the module's stack. A nested one, such as a
  // notification during a service call, is already on that stack, and starting at the top again
  // would overwrite live frames.
  if (depth_ == 1) {
    sim_call_on_stack(stack_base_ + kGuardSize + stack_size_, &CallFunction, &invoke);
  } else {
    invoke();
  }
  --depth_;
  return status;
}

EFI_STATUS ModuleBoundary::CallEntry(EFI_PEIM_ENTRY_POINT2 entry, EFI_PEI_FILE_HANDLE file,
                                     CONST EFI_PEI_SERVICES **services) {
  EFI_STATUS status = CallModule(services, [&] { return entry(file, services); });
  CheckServicesPointer(services, "the entry point");
  return status;
}

EFI_STATUS ModuleBoundary::CallNotify(EFI_PEIM_NOTIFY_ENTRY_POINT notify,
                                      CONST EFI_PEI_SERVICES **services,
                                      EFI_PEI_NOTIFY_DESCRIPTOR *descriptor, VOID *ppi) {
  EFI_STATUS status = CallModule(services, [&] {
    return notify(const_cast<EFI_PEI_SERVICES **>(services), descriptor, ppi);
  });
  CheckServicesPointer(services, "a notification handler");
  return status;
}

void ModuleBoundary::CheckServicesPointer(CONST EFI_PEI_SERVICES **services, const char *after) {
  // The 32-bit pointer is widened with zeros, so the upper half of MM7 must be zero too:
  // 0x00123450 expects 0x0000000000123450.
  const uint64_t expected = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(services));
  if (module_mm7_ == expected) return;
  char message[160];
  std::snprintf(message, sizeof message,
                "clobbered services pointer: MM7 = 0x%016" PRIx64 " after %s, expected 0x%016" PRIx64,
                module_mm7_, after, expected);
  Fault(message);
}

void ModuleBoundary::Fault(const std::string &error) { Stop({BootStop::How::kFault, error}); }

void ModuleBoundary::Reset() { Stop({BootStop::How::kReset, ""}); }

void ModuleBoundary::InternalError(const std::string &error) {
  Stop({BootStop::How::kInternal, error});
}

// Outside Run, stop_point_ names no live frame to jump to, hence the abort. Otherwise the reason
// is stored in a member, which outlives the frames the jump discards.
void ModuleBoundary::Stop(BootStop stop) {
  if (!running_) {
    std::fprintf(stderr, "peisim: internal error: boot stopped outside a module run: %s\n",
                 stop.error.c_str());
    std::abort();
  }
  stop_ = std::move(stop);
  siglongjmp(stop_point_, 1);
}

bool ModuleBoundary::InGuardPage(const void *address) const {
  auto *byte = static_cast<const uint8_t *>(address);
  return byte >= stack_base_ && byte < stack_base_ + kGuardSize;
}

void ModuleBoundary::OnSignal(int signal, siginfo_t *info, void *context) {
  ModuleBoundary *self = g_active;
  if (self == nullptr || !self->running_) {
    // A fault of peisim itself: let it crash as it would have without us.
    std::signal(signal, SIG_DFL);
    // After a fault the same instruction runs again, now under the default action, which ends the
    // process.
    return;
  }
  // The hook comes first; when it returns true, execution resumes from the context, including any
  // registers the hook changed there.
  if (self->trap_handler_ && self->trap_handler_(signal, info, context)) return;
  auto *uc = static_cast<ucontext_t *>(context);
  const unsigned eip = static_cast<unsigned>(uc->uc_mcontext.gregs[REG_EIP]);
  if (signal == SIGSEGV && self->InGuardPage(info->si_addr)) {
    std::snprintf(g_signal_message, sizeof g_signal_message,
                  "stack overflow: the module's stack is exhausted (eip 0x%08x)", eip);
  } else {
    // Room for ", code" (6), eight times " xx" (24) and the terminator: 31 of 32 bytes.
    char code[8 + 3 * kCodeBytesShown];
    DescribeCode(eip, code, sizeof code);
    std::snprintf(g_signal_message, sizeof g_signal_message, "crash: %s at address 0x%08x (eip 0x%08x%s)",
                  SignalName(signal), static_cast<unsigned>(reinterpret_cast<uintptr_t>(info->si_addr)),
                  eip, code);
  }
  self->stop_ = BootStop{BootStop::How::kFault, g_signal_message};
  siglongjmp(self->stop_point_, 1);
}

// MM7 is read before anything else can disturb it, and emms must follow the read so that host code
// can use floating point.
HostEntry::HostEntry() {
  const uint64_t value = ReadMm7();
  Emms();
  if (ModuleBoundary *boundary = ModuleBoundary::Active()) boundary->set_module_mm7(value);
}

// Writes back the boundary's current value, not the one read on entry, because a nested call into
// the module may have changed it.
HostEntry::~HostEntry() {
  if (ModuleBoundary *boundary = ModuleBoundary::Active()) WriteMm7(boundary->module_mm7());
}

}  // namespace sim
