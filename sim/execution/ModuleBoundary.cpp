#include "sim/execution/ModuleBoundary.h"

#include "sim/pei/HobList.h"

#include <algorithm>
#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ADDRESS_SANITIZER 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define SIM_ADDRESS_SANITIZER 1
#endif
#ifdef SIM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// Switches to the module's stack, calls fn(arg) there and switches back.
extern "C" void sim_call_on_stack(void *stack_top, void (*fn)(void *), void *arg);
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

// Calls a handler of the module with three arguments (an entry point ignores the third):
// records where the call puts its return address, then calls on a 16-byte aligned stack.
// Every register is cleared before the call, so that the module finds no pointer of
// peisim's in one: a broken image would write through it into peisim's memory.
extern "C" EFI_STATUS sim_call_handler(void *fn, uintptr_t first, uintptr_t second, uintptr_t third,
                                      uintptr_t *return_slot);
asm(R"(
  .section peisim_boundary,"ax",@progbits
  .globl sim_call_handler
  .type sim_call_handler, @function
sim_call_handler:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  andl $-16, %esp
  subl $4, %esp
  pushl 20(%ebp)
  pushl 16(%ebp)
  pushl 12(%ebp)
  movl 24(%ebp), %eax
  leal -4(%esp), %ecx
  movl %ecx, (%eax)
  xorl %eax, %eax
  xorl %ebx, %ebx
  xorl %ecx, %ecx
  xorl %edx, %edx
  xorl %esi, %esi
  xorl %edi, %edi
  call *8(%ebp)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .size sim_call_handler, .-sim_call_handler
  .text
)");

// The linker's bounds of the section that SIM_CALLBACK and SIM_BOUNDARY_CODE place code in.
extern "C" const char __start_peisim_boundary[];
extern "C" const char __stop_peisim_boundary[];

namespace sim {
namespace {

constexpr size_t kGuardSize = 4096;
constexpr size_t kModuleStackSize = 256 * 1024;
constexpr size_t kSignalStackSize = 64 * 1024;
constexpr int kTrappedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

// The watchdog's timer counts CPU time, user and system: peisim's time for the module's
// calls counts, time the machine spends on other processes does not.
constexpr int kWatchdogTimer = ITIMER_PROF;
constexpr int kWatchdogSignal = SIGPROF;
// When the timer fired at the edge of a call, how soon it looks again (CPU time).
constexpr uint64_t kLookAgainUs = 1000;

ModuleBoundary *g_active = nullptr;
struct sigaction g_previous[sizeof(kTrappedSignals) / sizeof(kTrappedSignals[0])];
struct sigaction g_previous_watchdog;

// AddressSanitizer tracks which stack is in use: every switch between peisim's stack and
// the module's is announced to it, and a stack left for good takes its poison along.
void StartStackSwitch(void **fake_stack, const void *bottom, size_t size) {
#ifdef SIM_ADDRESS_SANITIZER
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack, (void)bottom, (void)size;
#endif
}

void FinishStackSwitch(void *fake_stack, const void **old_bottom, size_t *old_size) {
#ifdef SIM_ADDRESS_SANITIZER
  __sanitizer_finish_switch_fiber(fake_stack, old_bottom, old_size);
#else
  (void)fake_stack, (void)old_bottom, (void)old_size;
#endif
}

void ForgetStack(const void *bottom, size_t size) {
#ifdef SIM_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(bottom, size);
#else
  (void)bottom, (void)size;
#endif
}

const char *SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "SIGTRAP";
  }
}

// The bytes at the faulting instruction, as many as can be read. The kernel copies them,
// so an eip in unmapped memory yields none, not a second fault.
size_t ReadCode(uint32_t eip, uint8_t *bytes, size_t size) {
  iovec local{bytes, size};
  iovec remote{reinterpret_cast<void *>(static_cast<uintptr_t>(eip)), size};
  const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

std::string Hex8(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// "Function+0x1c" for code of peisim's own executable that exports its symbols, else "".
std::string SymbolAt(uint32_t address) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(static_cast<uintptr_t>(address)), &info) == 0 || !info.dli_sname) return "";
  int status = -1;
  char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : info.dli_sname;
  std::free(demangled);
  const uint32_t start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.dli_saddr));
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%x", address - start);
  return name.substr(0, name.find('(')) + offset;
}

void SetTimer(uint64_t us) {
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(us / 1'000'000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  setitimer(kWatchdogTimer, &timer, nullptr);
}

void UnblockHandledSignals() {
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : kTrappedSignals) sigaddset(&handled, signal);
  sigaddset(&handled, kWatchdogSignal);
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

std::string Seconds(uint64_t us) {
  char text[24];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(us) / 1e6);
  return text;
}

}  // namespace

SIM_BOUNDARY_CODE uint64_t ReadMm7() {
  uint64_t value;
  asm volatile("movq %%mm7, %0" : "=m"(value));
  return value;
}

SIM_BOUNDARY_CODE void WriteMm7(uint64_t value) { asm volatile("movq %0, %%mm7" : : "m"(value)); }

static inline void Emms() { asm volatile("emms"); }

// The module's stack with its guard page and the signal stack, made once for each thread
// that boots and kept for its life, and the signal handlers, installed once for the
// process: a boot costs no system call and no fresh page for them.
struct ModuleBoundary::Setup {
  uint8_t *stack_base = nullptr;  // guard page, then the stack

  Setup() {
    void *region = mmap(nullptr, kGuardSize + kModuleStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
      std::perror("peisim: module stack");
      std::abort();
    }
    stack_base = static_cast<uint8_t *>(region);
    mprotect(stack_base, kGuardSize, PROT_NONE);

    // Mapped like the module's stack: it lives as long as the thread, held by the kernel
    // alone, which a leak checker would take for a leak of heap memory.
    stack_t alt{};
    alt.ss_sp = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (alt.ss_sp == MAP_FAILED) {
      std::perror("peisim: signal stack");
      std::abort();
    }
    alt.ss_size = kSignalStackSize;
    sigaltstack(&alt, nullptr);
    EnsureSignalHandlers();
  }

  static bool InstallHandlers() {
    struct sigaction action {};
    action.sa_sigaction = &ModuleBoundary::OnSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    // The watchdog waits while a trap is handled: it must not jump out of the PCH model.
    sigaddset(&action.sa_mask, kWatchdogSignal);
    for (size_t i = 0; i < std::size(kTrappedSignals); ++i) {
      sigaction(kTrappedSignals[i], &action, &g_previous[i]);
    }
    struct sigaction watchdog {};
    watchdog.sa_sigaction = &ModuleBoundary::OnWatchdog;
    watchdog.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;  // peisim's own system calls go on
    sigemptyset(&watchdog.sa_mask);
    sigaction(kWatchdogSignal, &watchdog, &g_previous_watchdog);
    return true;
  }

  static Setup &ForThisThread() {
    thread_local Setup setup;
    return setup;
  }
};

void ModuleBoundary::EnsureSignalHandlers() {
  static const bool installed = Setup::InstallHandlers();
  (void)installed;
}

ModuleBoundary::ModuleBoundary() {
  stack_size_ = kModuleStackSize;
  stack_base_ = Setup::ForThisThread().stack_base;
  g_active = this;
}

ModuleBoundary::~ModuleBoundary() {
  DisarmWatchdog();
  if (g_active == this) g_active = nullptr;
}

SIM_BOUNDARY_CODE ModuleBoundary *ModuleBoundary::Active() { return g_active; }

bool ModuleBoundary::IsBoundaryCode(uintptr_t address) {
  return address >= reinterpret_cast<uintptr_t>(__start_peisim_boundary) &&
         address < reinterpret_cast<uintptr_t>(__stop_peisim_boundary);
}

std::optional<BootStop> ModuleBoundary::Run(const std::function<void()> &body) {
  stop_.reset();
  depth_ = 0;
  time_left_us_ = time_limit_us_;
  timed_out_ = false;
  in_module_ = false;
  innermost_ = nullptr;
  trapped_pending_ = false;
  stack_floor_ = 0;
  running_ = true;
  // The watchdog runs for the whole boot: arming it around every call into the module
  // would cost two system calls a call.
  ArmWatchdog();
  try {
    body();
  } catch (const BootStopped &) {
    innermost_ = nullptr;
    depth_ = 0;
    in_module_ = false;
  }
  DisarmWatchdog();
  running_ = false;
  return stop_;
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

bool ModuleBoundary::EnterHost() {
  const bool from_module = in_module_;
  in_module_ = false;
  return from_module;
}

void ModuleBoundary::LeaveHost(bool to_module) {
  // A boot that is stopping already ends as it stops.
  if (to_module && timed_out_ && !stop_ && !trapped_pending_) {
    Trapped trapped{Trapped::Kind::kTimeout, 0, 0, 0, {}, 0};
    StopFromSignal(trapped);
  }
  in_module_ = to_module;
}

EFI_STATUS ModuleBoundary::CallModule(void *handler, uintptr_t first, uintptr_t second,
                                      uintptr_t third) {
  HandlerFrame scratch;
  HandlerFrame &frame = depth_ < kMeasuredDepth ? handlers_[depth_] : scratch;
  frame = HandlerFrame{};
  HandlerCall call{handler, first, second, third, &frame.return_slot, 0};
  if (depth_ == 0 && timed_out_) Stop({BootStop::How::kFault, Describe(Trapped{Trapped::Kind::kTimeout, 0, 0, 0, {}, 0})});
  auto invoke = [&] { CallHandler(call); };
  RunModuleCode([](void *arg) { (*static_cast<decltype(invoke) *>(arg))(); }, &invoke);
  last_stack_ = frame.deepest;
  return call.status;
}

// Nothing but the call itself runs between loading MM7 and reading it back.
SIM_BOUNDARY_CODE void ModuleBoundary::CallHandler(HandlerCall &call) {
  const bool from_module = in_module_;
  WriteMm7(module_mm7_);
  in_module_ = true;
  call.status = sim_call_handler(call.handler, call.first, call.second, call.third, call.return_slot);
  in_module_ = from_module;
  module_mm7_ = ReadMm7();
  Emms();
}

// Holds nothing to destroy: a stop inside the module lands here and is thrown on. The
// signal mask is not saved (a system call a call): a jump out of a handler leaves its
// signals blocked, and they are unblocked here.
void ModuleBoundary::RunModuleCode(void (*run)(void *), void *arg) {
  ModuleCall call{};
  call.outer = innermost_;
  call.depth = depth_;
  call.run = run;
  call.arg = arg;
  const bool outermost = call.outer == nullptr;
  innermost_ = &call;
  if (sigsetjmp(call.landing, 0) != 0) {
    Emms();
    UnblockHandledSignals();
    ModuleCall *landed = innermost_;
    innermost_ = landed->outer;
    depth_ = landed->depth;
    in_module_ = false;
    if (outermost) {
      FinishStackSwitch(landed->host_fake_stack, nullptr, nullptr);
      ForgetStack(stack_base_ + kGuardSize, stack_size_);
    }
    if (trapped_pending_) {
      trapped_pending_ = false;
      RecordStop({BootStop::How::kFault, Describe(trapped_)});
    }
    throw BootStopped{};
  }
  ++depth_;
  if (outermost) {
    StartStackSwitch(&call.host_fake_stack, stack_base_ + kGuardSize, stack_size_);
    sim_call_on_stack(stack_base_ + kGuardSize + stack_size_, &OnModuleStack, this);
    FinishStackSwitch(call.host_fake_stack, nullptr, nullptr);
  } else {
    run(arg);
  }
  --depth_;
  innermost_ = call.outer;
}

void ModuleBoundary::OnModuleStack(void *arg) {
  auto *self = static_cast<ModuleBoundary *>(arg);
  FinishStackSwitch(nullptr, &self->host_stack_bottom_, &self->host_stack_size_);
  self->innermost_->run(self->innermost_->arg);
  StartStackSwitch(nullptr, self->host_stack_bottom_, self->host_stack_size_);
}

uintptr_t ModuleBoundary::NoteCallFromModule(uintptr_t return_slot) {
  const uintptr_t outer_floor = stack_floor_;
  stack_floor_ = return_slot + sizeof(uintptr_t);
  if (!measure_stack_ || depth_ == 0 || depth_ > kMeasuredDepth) return outer_floor;
  HandlerFrame &frame = handlers_[depth_ - 1];
  // The call's return address lies below the handler's own, on the module's stack.
  if (return_slot == 0 || return_slot >= frame.return_slot) return outer_floor;
  frame.deepest = std::max(frame.deepest, static_cast<uint32_t>(frame.return_slot + 4 - return_slot));
  return outer_floor;
}

EFI_STATUS ModuleBoundary::CallEntry(EFI_PEIM_ENTRY_POINT2 entry, EFI_PEI_FILE_HANDLE file,
                                     CONST EFI_PEI_SERVICES **services) {
  EFI_STATUS status = CallModule(reinterpret_cast<void *>(entry), reinterpret_cast<uintptr_t>(file),
                                 reinterpret_cast<uintptr_t>(services), 0);
  CheckServicesPointer(services, "the entry point");
  return status;
}

EFI_STATUS ModuleBoundary::CallNotify(EFI_PEIM_NOTIFY_ENTRY_POINT notify,
                                      CONST EFI_PEI_SERVICES **services,
                                      EFI_PEI_NOTIFY_DESCRIPTOR *descriptor, VOID *ppi) {
  EFI_STATUS status = CallModule(reinterpret_cast<void *>(notify), reinterpret_cast<uintptr_t>(services),
                                 reinterpret_cast<uintptr_t>(descriptor), reinterpret_cast<uintptr_t>(ppi));
  CheckServicesPointer(services, "a notification handler");
  return status;
}

void ModuleBoundary::CheckServicesPointer(CONST EFI_PEI_SERVICES **services, const char *after) {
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

void ModuleBoundary::Stop(BootStop stop) {
  RecordStop(std::move(stop));
  throw BootStopped{};
}

void ModuleBoundary::RecordStop(BootStop stop) {
  if (!running_) {
    std::fprintf(stderr, "peisim: internal error: boot stopped outside a module run: %s\n",
                 stop.error.c_str());
    std::abort();
  }
  stop_ = std::move(stop);
}

void ModuleBoundary::Unwind() {
  if (innermost_ == nullptr) throw BootStopped{};
  // Leaving the module's stack for good: its frames are dead.
  if (innermost_->outer == nullptr) StartStackSwitch(nullptr, host_stack_bottom_, host_stack_size_);
  siglongjmp(innermost_->landing, 1);
}

// The signal handlers' stop: nothing is formatted until the jump has left the handler.
void ModuleBoundary::StopFromSignal(const Trapped &trapped) {
  trapped_ = trapped;
  trapped_pending_ = true;
  Unwind();
}

std::pair<void *, size_t> ModuleBoundary::module_stack() const {
  return {stack_base_ + kGuardSize, stack_size_};
}

std::string ModuleBoundary::Where(uint32_t address) const {
  const std::string in_image = address_namer_ ? address_namer_(address) : "";
  if (!in_image.empty()) return in_image + " = " + Hex8(address);
  const std::string symbol = SymbolAt(address);
  return symbol.empty() ? Hex8(address) : Hex8(address) + " " + symbol;
}

std::string ModuleBoundary::Describe(const Trapped &trapped) const {
  switch (trapped.kind) {
    case Trapped::Kind::kStackOverflow:
      return "stack overflow: the module's stack is exhausted (eip " + Where(trapped.eip) + ")";
    case Trapped::Kind::kTimeout: {
      const std::string limit = Seconds(time_limit_us_);
      if (trapped.eip == 0) {
        return "timeout: the module ran for " + limit + " without returning (in calls it made to peisim)";
      }
      return "timeout: the module ran for " + limit + " without returning (eip " + Where(trapped.eip) + ")";
    }
    case Trapped::Kind::kCrash: break;
  }
  std::string code;
  for (size_t i = 0; i < trapped.code_size; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02x", trapped.code[i]);
    code += byte;
  }
  const std::string address = address_namer_ && !address_namer_(trapped.address).empty()
                                  ? Where(trapped.address)
                                  : Hex8(trapped.address);
  return std::string("crash: ") + SignalName(trapped.signal) + " at address " + address + " (eip " +
         Where(trapped.eip) + (code.empty() ? "" : ", code" + code) + ")";
}

bool ModuleBoundary::InGuardPage(const void *address) const {
  auto *byte = static_cast<const uint8_t *>(address);
  return byte >= stack_base_ && byte < stack_base_ + kGuardSize;
}

void ModuleBoundary::OnSignal(int signal, siginfo_t *info, void *context) {
  // A first write to a page of free HOB memory, wherever it comes from: it goes on.
  if (signal == SIGSEGV && TakeHobWriteFault(info->si_addr)) return;
  ModuleBoundary *self = g_active;
  if (self == nullptr || self->innermost_ == nullptr) {
    // A fault of peisim itself: let it crash as it would have without us.
    for (size_t i = 0; i < std::size(kTrappedSignals); ++i) {
      if (kTrappedSignals[i] == signal) sigaction(signal, &g_previous[i], nullptr);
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
  if (signal == SIGSEGV && self->InGuardPage(info->si_addr)) {
    trapped.kind = Trapped::Kind::kStackOverflow;
  } else {
    trapped.kind = Trapped::Kind::kCrash;
    trapped.code_size = ReadCode(trapped.eip, trapped.code, sizeof trapped.code);
  }
  self->StopFromSignal(trapped);
}

// In module code the boot ends here; in peisim code (which may hold locks or be halfway
// through changing the machine) it ends when that code returns to the module.
// At the edge of a call between the two, the module's code is not running although the
// boundary counts it as running: the boot ends when peisim next returns to the module, or
// where the module's own code is when the timer looks again.
void ModuleBoundary::OnWatchdog(int, siginfo_t *, void *context) {
  ModuleBoundary *self = g_active;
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

namespace {

// Where the return address of the module's call into peisim lies. HostEntry is built in
// the function the module called (FromModule is always inlined), whose prologue realigns
// the stack (SIM_CALLBACK): it rounds the stack pointer down to 16 bytes and pushes a copy
// of the return address, then its frame pointer. So the copy lies just above that frame
// pointer and the original 4 to 16 bytes above the copy, right below the call's arguments
// and the caller's frame, none of which holds that address: the highest word of the four
// that holds it is the original.
uintptr_t CallersReturnSlot(void *own_frame) {
  uintptr_t *callback_frame = *static_cast<uintptr_t **>(own_frame);
  const uintptr_t return_address = callback_frame[1];
  for (int word = 5; word >= 2; --word) {
    if (callback_frame[word] == return_address) return reinterpret_cast<uintptr_t>(&callback_frame[word]);
  }
  // clang realigns below the frame pointer it pushed instead: the return address above
  // that frame pointer is the original.
  return reinterpret_cast<uintptr_t>(&callback_frame[1]);
}

}  // namespace

SIM_BOUNDARY_CODE __attribute__((noinline)) HostEntry::HostEntry() {
  const uint64_t value = ReadMm7();
  Emms();
  if (ModuleBoundary *boundary = ModuleBoundary::Active()) {
    boundary->set_module_mm7(value);
    from_module_ = boundary->EnterHost();
    if (from_module_) outer_floor_ = boundary->NoteCallFromModule(CallersReturnSlot(__builtin_frame_address(0)));
  }
}

SIM_BOUNDARY_CODE HostEntry::~HostEntry() {
  if (ModuleBoundary *boundary = ModuleBoundary::Active()) {
    if (from_module_) boundary->LeaveCallFromModule(outer_floor_);
    boundary->LeaveHost(from_module_);
    WriteMm7(boundary->module_mm7());
  }
}

}  // namespace sim
