// The boundary between peisim and the module's code.
//
// Calls into the module and back keep the module's MM7 (Mm7Guard.h): every call from the
// module into peisim goes through an entry stub (HostState.h) and a HostEntry (below). Module
// code runs on a
// stack of its own with a guard page below it (StackSwitch.h). A crash, an access outside
// the modelled hardware or a stack overflow (FaultTrap.h), or too long a run (Watchdog.h)
// ends the boot as a fault, with a message that names addresses (FaultText.h).
//
// peisim code stops a boot by throwing BootStopped, which unwinds peisim's frames as any
// exception does; where it meets module code (the peisim function the module called, or
// the signal handler), siglongjmp carries it over the module's frames alone, to the call
// into the module, which throws it on. So every frame a jump crosses is module code or the
// signal handler, with nothing to destroy, and the stop reaches Run() through C++
// unwinding.
#ifndef SIM_EXECUTION_MODULEBOUNDARY_H_
#define SIM_EXECUTION_MODULEBOUNDARY_H_

#include <csetjmp>
#include <csignal>
#include <ctime>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

#include "pi/PiPeiServices.h"
#include "sim/execution/HostState.h"
#include "sim/execution/Mm7Guard.h"
#include "sim/execution/ModuleMemory.h"
#include "sim/support/BootHow.h"

// The code at the edge of the module's calls into peisim and back, in one section.
#define SIM_BOUNDARY_CODE __attribute__((section("peisim_boundary")))
// Every function that module code calls: the image build keeps only 4-byte stack
// alignment, and host code assumes 16.
#define SIM_CALLBACK __attribute__((force_align_arg_pointer, section("peisim_boundary")))

namespace sim {

// How a run of module code ended when it did not simply return.
struct BootStop {
  BootHow how;  // kFault, kReset or kInternal
  std::string error;  // for a fault or an internal error
};

struct Mailbox;  // ModuleProcess.h

// Thrown when a boot stops; the stop itself is kept by the boundary. Not a
// std::exception, so that no handler of peisim's own errors takes it.
struct BootStopped {};

class ModuleBoundary {
 public:
  ModuleBoundary();
  ~ModuleBoundary();
  ModuleBoundary(const ModuleBoundary &) = delete;
  ModuleBoundary &operator=(const ModuleBoundary &) = delete;

  // Runs `body` (peisim code that calls into the module) with faults caught. Returns the
  // stop when the module faulted or the machine reset inside it.
  std::optional<BootStop> Run(const std::function<void()> &body);

  // Calls module code: loads the module's MM7, calls, reads MM7 back and checks that the
  // services pointer is still there (once the module has stored it).
  EFI_STATUS CallEntry(EFI_PEIM_ENTRY_POINT2 entry, EFI_PEI_FILE_HANDLE file,
                       CONST EFI_PEI_SERVICES **services);
  EFI_STATUS CallNotify(EFI_PEIM_NOTIFY_ENTRY_POINT notify, CONST EFI_PEI_SERVICES **services,
                        EFI_PEI_NOTIFY_DESCRIPTOR *descriptor, VOID *ppi);

  // End the current run: record the stop and throw BootStopped.
  [[noreturn]] void Fault(const std::string &error);
  [[noreturn]] void Reset();
  [[noreturn]] void InternalError(const std::string &error);
  // The module called peisim with its stack pointer at `esp`, outside its stack: ends the
  // run without using that stack (called on a stack of its own, see HostState.h).
  [[noreturn]] void BadStackPointer(uint32_t esp);

  // Records how the current run stopped, for a stop that is already being unwound.
  void RecordStop(BootStop stop);
  // Carries a recorded stop on from peisim code that module code called, once that code's
  // own frames are gone: jumps over the module's frames to the innermost call into the
  // module, or throws BootStopped when no module code is running.
  [[noreturn]] void Unwind();

  bool in_module_run() const { return running_; }

  // The boundary of the module run in progress, or nullptr.
  SIM_BOUNDARY_CODE static ModuleBoundary *Active() { return active_; }

  // Installs peisim's signal handlers, once for the process.
  static void EnsureSignalHandlers();

  // Memory that becomes writable a page at a time, at the first write to the page: a
  // SIGSEGV at an address `take` accepts (it then makes the page writable) lets the write
  // go on. One taker for the process (the HOB lists' memory); `open` makes all of that
  // memory writable at once, before the module runs in a process of its own.
  using WriteFaultTaker = bool (*)(const void *address);
  static void SetWriteFaultTaker(WriteFaultTaker take, void (*open)()) {
    write_fault_taker_ = take;
    write_fault_opener_ = open;
  }

  // Whether `address` is in peisim's code at the edge of a call between peisim and the
  // module (the entry stubs, SIM_CALLBACK functions with their HostEntry, the call into a
  // handler).
  static bool IsBoundaryCode(uintptr_t address);

  // Measures the module's own stack below each handler (--stack): at every call the module
  // makes into peisim, the bytes from the handler's return address down to the call's.
  void set_measure_stack(bool on) { measure_stack_ = on; }
  bool measuring_stack() const { return measure_stack_; }
  // The deepest such call of the handler that returned last (0 when not measured).
  uint32_t last_stack() const { return last_stack_; }

  // The module's running time allowed in one Run; 0 for no limit.
  static constexpr uint64_t kDefaultTimeLimitUs = 5'000'000;
  void set_time_limit_us(uint64_t limit) { time_limit_us_ = limit; }

  // Names an address of the module's code ("BootStatePei.te+0x832"), or returns "" when
  // the address is not the module's; faults name such addresses that way.
  using AddressNamer = std::function<std::string(uint32_t address)>;
  void set_address_namer(AddressNamer namer) { address_namer_ = std::move(namer); }

  // "BootStatePei.te+0x832 = 0xf7f12832" for an address in the module's image, the address
  // and the symbol for peisim's own code, else the address alone.
  std::string Where(uint32_t address) const;

  // The module's stack, its guard page left out.
  std::pair<void *, size_t> module_stack() const;
  // Where the module's own part of its stack begins while it calls peisim: just above the
  // return address of its innermost call, below which peisim's frames lie (0 outside such
  // a call).
  const uintptr_t &module_stack_floor() const { return stack_floor_; }

  // Runs the module's code in a process of its own (ModuleProcess.h), forked at the run's
  // first call into the module and ended with the run.
  void set_isolated(bool on) { isolated_ = on; }
  // What the module may hand over: a module's process is kept from boot to boot while
  // every read-only part of it stands as it stood at the fork.
  void set_module_memory(const ModuleMemory *memory) { module_memory_ = memory; }
  bool isolated() const { return isolated_; }

  // A hook for traps raised by module code (the firmware image's MMIO and port accesses):
  // returns true when it handled the trap and execution may resume.
  using TrapHandler = std::function<bool(int signal, void *info, void *context)>;
  void set_trap_handler(TrapHandler handler) { trap_handler_ = std::move(handler); }

 private:
  friend class HostEntry;

  // The deepest call of the handler in progress, kept for last_stack().
  void MeasureCallFromModule(uintptr_t return_slot);
  // The watchdog's stop when it fired in peisim's code for the module.
  [[noreturn]] void StopOnTimeout();

  // A call of a handler of the module: what it is called with, and what it returned.
  struct HandlerCall {
    void *handler;
    uintptr_t first, second, third;
    uintptr_t *return_slot;
    EFI_STATUS status;
  };
  // One call into module code in progress: where a stop lands, and the call it is in.
  struct ModuleCall {
    sigjmp_buf landing;
    ModuleCall *outer;
    int depth;  // depth_ before the call
    HandlerCall *handler_call;
    void *host_fake_stack;  // AddressSanitizer's, of the host stack while the module runs
  };

  EFI_STATUS CallModule(void *handler, uintptr_t first, uintptr_t second, uintptr_t third);
  void CallHandler(HandlerCall &call);
  void RunModuleCode(HandlerCall &call);
  static void OnModuleStack(void *self);
  void CheckServicesPointer(CONST EFI_PEI_SERVICES **services, const char *after) {
    if (module_mm7_ != static_cast<uint32_t>(reinterpret_cast<uintptr_t>(services))) {
      ServicesPointerClobbered(services, after);
    }
  }
  [[noreturn]] void ServicesPointerClobbered(CONST EFI_PEI_SERVICES **services, const char *after);
  // What a signal handler saw, kept raw: the message is written after the jump back,
  // outside the handler.
  struct Trapped {
    enum class Kind { kCrash, kStackOverflow, kTimeout, kSystemCall };
    Kind kind;
    int signal;
    uint32_t address;  // of the access; for a system call its number
    uint32_t eip;
    uint8_t code[8];  // the bytes at eip, as many as could be read
    size_t code_size;
    bool long_mode = false;  // a system call made in 64-bit mode, numbered as the 64-bit kernel numbers it
  };

  // The module's process (ModuleProcess.cpp): the call of a handler there, and the
  // parent's side of its turns.
  void CallInModuleProcess(HandlerCall &call);
  void StartModuleProcess();
  void EndModuleProcess();
  bool AbandonCalls();
  uintptr_t NextReturnSlot() const;
  void AwaitModuleProcess();
  void ServeForwardedCall();
  void ServeForwardedTrap();
  // Ends the boot as the module's fault, with the message `make_error()` returns.
  template <typename MakeError>
  [[noreturn]] void ModuleProcessFault(MakeError make_error);
  [[noreturn]] void ModuleProcessEnded(int status);
  [[noreturn]] void ModuleProcessTimedOut();
  [[noreturn]] void StopAtTimeout(uint32_t eip);
  uint64_t ModuleProcessCpuNs() const;
  void StopWhenTimeIsUp(uint32_t eip);

  [[noreturn]] void Stop(BootStop stop);
  [[noreturn]] void StopFromSignal(const Trapped &trapped);
  std::string Describe(const Trapped &trapped) const;
  void ArmWatchdog();
  void DisarmWatchdog();
  static void OnSignal(int signal, siginfo_t *info, void *context);
  static void OnWatchdog(int signal, siginfo_t *info, void *context);
  friend void InstallTrapHandlers();
  friend void InstallWatchdogHandler();
  bool InGuardPage(const void *address) const;

  struct Setup;
  // A handler call in progress: where its return address lies, its deepest call so far.
  struct HandlerFrame {
    uintptr_t return_slot = 0;
    uint32_t deepest = 0;
  };
  static constexpr int kMeasuredDepth = 16;  // nested handler calls measured

  static inline ModuleBoundary *active_ = nullptr;
  static inline WriteFaultTaker write_fault_taker_ = nullptr;
  static inline void (*write_fault_opener_)() = nullptr;
  uint8_t *stack_base_ = nullptr;  // guard page, then the stack
  size_t stack_size_ = 0;
  uint64_t module_mm7_ = kMm7Poison;
  bool running_ = false;
  int depth_ = 0;
  ModuleCall *innermost_ = nullptr;
  const void *host_stack_bottom_ = nullptr;  // the stack peisim runs on, for the sanitizers
  size_t host_stack_size_ = 0;
  std::optional<BootStop> stop_;
  Trapped trapped_{};
  bool trapped_pending_ = false;  // trapped_ is the stop, still to be described
  TrapHandler trap_handler_;
  AddressNamer address_namer_;
  uint64_t time_limit_us_ = kDefaultTimeLimitUs;
  bool watchdog_armed_ = false;
  volatile bool in_module_ = false;  // module code runs, not peisim code called by it
  volatile bool timed_out_ = false;  // the watchdog fired in peisim code
  bool measure_stack_ = false;
  HandlerFrame handlers_[kMeasuredDepth];
  uint32_t last_stack_ = 0;
  uintptr_t stack_floor_ = 0;
  bool isolated_ = false;
  const ModuleMemory *module_memory_ = nullptr;
  Mailbox *mailbox_ = nullptr;  // while the module's process runs
  pid_t child_ = 0;
  bool child_in_service_ = false;  // it waits for the answer to a call it made into peisim
  clockid_t child_clock_ = 0;
  uint64_t host_cpu_at_start_ns_ = 0;
  int turns_unlooked_ = 0;  // turns since the parent last looked at the time
  uint64_t child_cpu_at_start_ns_ = 0;
};

// Placed first in every SIM_CALLBACK function (by FromModule, sim/boot/Boot.h): takes what
// the entry stub kept of the module's call (HostState.h) before anything can call module
// code again, and gives the module back its MM7 and float state when the call returns.
// peisim code runs for the module in between: a watchdog that fires then ends the boot as
// the call returns to the module. A call made from peisim's own code (one callback's body
// calling another's) is no call from the module, and takes nothing. Always inlined: the
// instructions on either side of the body lie in the callback, in the boundary's section.
class HostEntry {
 public:
  __attribute__((always_inline)) HostEntry() {
    if (sim_entry_float_changed != 0) {
      float_changed_ = true;
      module_float_ = {sim_entry_fpu_control, sim_entry_mxcsr};
      sim_entry_float_changed = 0;
    }
    ModuleBoundary *boundary = ModuleBoundary::active_;
    if (boundary == nullptr || !boundary->in_module_) return;
    boundary_ = boundary;
    boundary->in_module_ = false;
    boundary->module_mm7_ = sim_entry_mm7;
    const uintptr_t return_slot = sim_entry_return_slot;
    outer_floor_ = boundary->stack_floor_;
    boundary->stack_floor_ = return_slot + sizeof(uintptr_t);
    if (boundary->measure_stack_) boundary->MeasureCallFromModule(return_slot);
  }
  __attribute__((always_inline)) ~HostEntry() {
    if (ModuleBoundary *boundary = boundary_) {
      boundary->stack_floor_ = outer_floor_;
      // A boot that is stopping already ends as it stops.
      if (boundary->timed_out_ && !boundary->stop_ && !boundary->trapped_pending_) boundary->StopOnTimeout();
      boundary->in_module_ = true;
      WriteMm7(boundary->module_mm7_);
    }
    if (float_changed_) RestoreModuleFloatState(module_float_);
  }
  HostEntry(const HostEntry &) = delete;
  HostEntry &operator=(const HostEntry &) = delete;

 private:
  ModuleBoundary *boundary_ = nullptr;  // of a call from the module
  uintptr_t outer_floor_ = 0;  // the floor of the module's stack before this call
  bool float_changed_ = false;
  FloatState module_float_{};  // the module's x87 control word and MXCSR, when not peisim's
};

}  // namespace sim

#endif  // SIM_EXECUTION_MODULEBOUNDARY_H_
