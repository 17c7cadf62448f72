#include "sim/execution/ModuleBoundary.h"

#include <utility>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include "sim/execution/FaultTrap.h"
#include "sim/execution/FaultText.h"
#include "sim/execution/HostState.h"
#include "sim/execution/StackSwitch.h"
#include "sim/execution/Watchdog.h"

// The linker's bounds of the section that SIM_CALLBACK and SIM_BOUNDARY_CODE place code in.
extern "C" const char __start_peisim_boundary[];
extern "C" const char __stop_peisim_boundary[];

namespace sim {

// The module's stack with its guard page and the signal stack, made once for each thread
// that boots and kept for its life, and the signal handlers, installed once for the
// process: a boot costs no system call and no fresh page for them.
// The stack is a shared mapping (for a module's process of its own): a process forked from
// the one that made it (a worker) makes its own, so that no two processes boot on one stack.
struct ModuleBoundary::Setup {
  uint8_t *stack_base = MapModuleStack();  // guard page, then the stack
  pid_t owner = getpid();

  Setup() {
    InstallSignalStack();
    EnsureSignalHandlers();
  }

  static Setup &ForThisThread() {
    thread_local Setup setup;
    if (setup.owner != getpid()) {
      munmap(setup.stack_base, kGuardSize + kModuleStackSize);
      setup.stack_base = MapModuleStack();
      setup.owner = getpid();
    }
    return setup;
  }
};

void ModuleBoundary::EnsureSignalHandlers() {
  static const bool installed = [] {
    CaptureHostState();
    InstallTrapHandlers();
    InstallWatchdogHandler();
    return true;
  }();
  (void)installed;
}

ModuleBoundary::ModuleBoundary() {
  stack_size_ = kModuleStackSize;
  stack_base_ = Setup::ForThisThread().stack_base;
  active_ = this;
}

ModuleBoundary::~ModuleBoundary() {
  EndModuleProcess();
  DisarmWatchdog();
  if (active_ == this) active_ = nullptr;
}

bool ModuleBoundary::IsBoundaryCode(uintptr_t address) {
  return address >= reinterpret_cast<uintptr_t>(__start_peisim_boundary) &&
         address < reinterpret_cast<uintptr_t>(__stop_peisim_boundary);
}

std::optional<BootStop> ModuleBoundary::Run(const std::function<void()> &body) {
  active_ = this;  // a machine's boundary serves all its boots, and machines take turns
  stop_.reset();
  depth_ = 0;
  timed_out_ = false;
  in_module_ = false;
  innermost_ = nullptr;
  trapped_pending_ = false;
  stack_floor_ = 0;
  SetModuleStackBounds(reinterpret_cast<uintptr_t>(stack_base_) + kGuardSize + kHostFrameRoom,
                       reinterpret_cast<uintptr_t>(stack_base_) + kGuardSize + stack_size_);
  running_ = true;
  // The watchdog runs for the whole boot, peisim's work for the module's calls included.
  // The module's own process is timed on its CPU clock instead, as the parent waits for it.
  if (!isolated_) ArmWatchdog();
  try {
    body();
  } catch (const BootStopped &) {
    innermost_ = nullptr;
    depth_ = 0;
    in_module_ = false;
  }
  EndModuleProcess();
  DisarmWatchdog();
  running_ = false;
  return stop_;
}

void ModuleBoundary::StopOnTimeout() {
  Trapped trapped{Trapped::Kind::kTimeout, 0, 0, 0, {}, 0};
  StopFromSignal(trapped);
}

EFI_STATUS ModuleBoundary::CallModule(void *handler, uintptr_t first, uintptr_t second,
                                      uintptr_t third) {
  HandlerFrame scratch;
  HandlerFrame &frame = depth_ < kMeasuredDepth ? handlers_[depth_] : scratch;
  frame = HandlerFrame{};
  HandlerCall call{handler, first, second, third, &frame.return_slot, 0};
  if (depth_ == 0 && timed_out_) Stop({BootHow::kFault, Describe(Trapped{Trapped::Kind::kTimeout, 0, 0, 0, {}, 0})});
  RunModuleCode(call);
  last_stack_ = frame.deepest;
  return call.status;
}

// Nothing but the call itself runs between loading MM7 and reading it back.
SIM_BOUNDARY_CODE void ModuleBoundary::CallHandler(HandlerCall &call) {
  if (isolated_) {
    CallInModuleProcess(call);
    return;
  }
  const bool from_module = in_module_;
  WriteMm7(module_mm7_);
  in_module_ = true;
  call.status = sim_call_handler(call.handler, call.first, call.second, call.third, call.return_slot);
  in_module_ = from_module;
  module_mm7_ = ReadMm7();
  Emms();
  RestoreHostFloatState();
}

// Holds nothing to destroy: a stop inside the module lands here and is thrown on. The
// signal mask is not saved (a system call a call): a jump out of a handler leaves its
// signals blocked, and they are unblocked here. The landing is left for sigsetjmp to fill,
// not cleared first (a third of this function's instructions).
void ModuleBoundary::RunModuleCode(HandlerCall &handler_call) {
  ModuleCall call;
  call.outer = innermost_;
  call.depth = depth_;
  call.handler_call = &handler_call;
  call.host_fake_stack = nullptr;
  const bool outermost = call.outer == nullptr;
  innermost_ = &call;
  if (sigsetjmp(call.landing, 0) != 0) {
    Emms();
    UnblockHandledSignals();
    ModuleCall *landed = innermost_;
    innermost_ = landed->outer;
    depth_ = landed->depth;
    in_module_ = false;
    if (outermost && !isolated_) {
      FinishStackSwitch(landed->host_fake_stack, nullptr, nullptr);
      ForgetStack(stack_base_ + kGuardSize, stack_size_);
    }
    if (trapped_pending_) {
      trapped_pending_ = false;
      RecordStop({BootHow::kFault, Describe(trapped_)});
    }
    throw BootStopped{};
  }
  ++depth_;
  // Isolated, peisim stays on its own stack: the module's is the child's.
  if (outermost && !isolated_) {
    StartStackSwitch(&call.host_fake_stack, stack_base_ + kGuardSize, stack_size_);
    sim_call_on_stack(stack_base_ + kGuardSize + stack_size_, &OnModuleStack, this);
    FinishStackSwitch(call.host_fake_stack, nullptr, nullptr);
  } else {
    CallHandler(handler_call);
  }
  --depth_;
  innermost_ = call.outer;
}

void ModuleBoundary::OnModuleStack(void *arg) {
  auto *self = static_cast<ModuleBoundary *>(arg);
  FinishStackSwitch(nullptr, &self->host_stack_bottom_, &self->host_stack_size_);
  self->CallHandler(*self->innermost_->handler_call);
  StartStackSwitch(nullptr, self->host_stack_bottom_, self->host_stack_size_);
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

void ModuleBoundary::ServicesPointerClobbered(CONST EFI_PEI_SERVICES **services, const char *after) {
  const uint64_t expected = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(services));
  char message[160];
  std::snprintf(message, sizeof message,
                "clobbered services pointer: MM7 = 0x%016" PRIx64 " after %s, expected 0x%016" PRIx64,
                module_mm7_, after, expected);
  Fault(message);
}

void ModuleBoundary::Fault(const std::string &error) { Stop({BootHow::kFault, error}); }

void ModuleBoundary::BadStackPointer(uint32_t esp) {
  const uintptr_t low = reinterpret_cast<uintptr_t>(stack_base_) + kGuardSize;
  RecordStop({BootHow::kFault,
              "bad stack pointer: the module called peisim with esp = " + Hex8(esp) + ", outside its stack " +
                  Hex8(static_cast<uint32_t>(low + kHostFrameRoom)) + " to " +
                  Hex8(static_cast<uint32_t>(low + stack_size_ - 1))});
  Unwind();
}

void ModuleBoundary::Reset() { Stop({BootHow::kReset, ""}); }

void ModuleBoundary::InternalError(const std::string &error) {
  Stop({BootHow::kInternal, error});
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
  if (innermost_->outer == nullptr && !isolated_) StartStackSwitch(nullptr, host_stack_bottom_, host_stack_size_);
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

}  // namespace sim
