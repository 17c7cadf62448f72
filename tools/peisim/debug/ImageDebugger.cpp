/*
 * Turns traps raised by natively running image code into gdb stops, and gdb's answers into changes
 * of the trapped context. Attach puts OnTrap ahead of the image's own handler; OnTrap sorts out
 * steps and breakpoints, handled hardware accesses and faults, and passes those that end in a stop
 * to Stop. Stop blocks in the connection while the session calls back into the register, memory
 * and monitor methods, which work on stopped_, and ResumeFrom then arms the context for going on.
 * OnEvent runs in peisim's code, so it leaves its stop in pending_ for a later trap to make.
 * breakpoints_, step_over_ and stepping_ carry the state from one trap to the next.
 */
#include "tools/peisim/debug/ImageDebugger.h"

#include <ucontext.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "sim/execution/CodePatch.h"
#include "sim/execution/FaultTrap.h"
#include "sim/boot/Boot.h"
#include "tools/peisim/output/TraceWriter.h"
#include "tools/peisim/scenario/MachineFormat.h"
#include "tools/peisim/support/Names.h"

namespace peisim {
namespace {

// One byte long, so it fits over the first byte of an instruction of any length; the CPU reports
// EIP one past it.
constexpr uint8_t kInt3 = 0xCC;
// With this EFLAGS bit set in the resumed context, the CPU raises a debug trap after one
// instruction.
constexpr uint32_t kTrapFlag = 0x100;
// The flags gdb may change: the arithmetic ones and the direction flag.
constexpr uint32_t kWritableFlags = 0xCD5;

// gdb's numbers of the signals a stop reports.
constexpr int kGdbSigint = 2;
constexpr int kGdbSigtrap = 5;

// gdb's protocol has its own signal numbers: SIGBUS is 7 on x86 Linux but 10 here, so the host's
// number can't be sent as it is.
int GdbSignalOf(int signal) {
  switch (signal) {
    case SIGILL: return 4;
    case SIGFPE: return 8;
    case SIGBUS: return 10;
    case SIGSEGV: return 11;
    default: return kGdbSigtrap;
  }
}

const char *SignalName(int signal) {
  switch (signal) {
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    default: return "SIGTRAP";
  }
}

// Points into the saved context itself: what is written here is what the image resumes with when
// the signal handler returns.
greg_t *Gregs(void *context) { return static_cast<ucontext_t *>(context)->uc_mcontext.gregs; }

// Indexed by gdb's register number, so the order must stay that of I386Registers::general.
// REG_UESP is the stack pointer at the time of the signal.
constexpr int kGregOfRegister[I386Registers::kGeneral] = {
    REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_UESP, REG_EBP, REG_ESI, REG_EDI,
    REG_EIP, REG_EFL, REG_CS,  REG_SS,  REG_DS,   REG_ES,  REG_FS,  REG_GS};

constexpr const char *kMonitorHelp =
    "monitor boot                 the boot in progress and where it stopped\n"
    "monitor trace                the boot's events so far, as the trace writes them\n"
    "monitor cmos                 the machine's CMOS\n"
    "monitor keys                 the controller's keys\n"
    "monitor variables            the variables\n"
    "monitor break-call EVENT [ARG]\n"
    "                             stop once the module's call EVENT (an event of the trace:\n"
    "                             cmos.write, key.write, var.set, InstallPpi, ...) returns,\n"
    "                             ARG its first field (a CMOS offset, a key, a name) or any\n"
    "monitor break-call           the stops asked for;  monitor break-call clear  forgets them\n";

}  // namespace

ImageDebugger::ImageDebugger(GdbConnection &connection, sim::ModuleImage &image)
    : connection_(connection), session_(*this) {
  // InImage tests these two with one unsigned subtraction: with a base of 0x10000 and a size of
  // 0x2000, address 0xFFFF wraps to 0xFFFFFFFF and is outside, as is 0x12000, which gives 0x2000.
  const auto [first, size] = image.memory();
  base_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(first));
  size_ = static_cast<uint32_t>(size);
  entry_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.entry()));
}

void ImageDebugger::Attach(sim::Machine &machine) {
  machine_ = &machine;
  // Saved before it is replaced, since OnTrap hands on to it the traps that are not the
  // debugger's. The new handler captures this object, which must outlive its use by the machine.
  image_traps_ = machine.trap_handler();
  machine.set_trap_handler([this](int signal, void *info, void *context) { return OnTrap(signal, info, context); });
}

std::string ImageDebugger::BootLine() const { return "peisim: boot " + std::to_string(boot_) + ": "; }

void ImageDebugger::OnEvent(const sim::TraceEvent &event) {
  if (detached_) return;
  if (event.kind() == sim::EventKind::kBootStart) {
    boot_ = event.boot();
    // The entry reason is dropped when it is hit, so each boot start has to ask for it again.
    SetBreakpoint(entry_, &Breakpoint::entry);
    return;
  }
  bool stop = false;
  for (const CallBreak &wanted : call_breaks_) stop = stop || Matches(wanted, event);
  // An interrupt from gdb is noticed only when an event is recorded, and is not polled for on an
  // event that already matches a break-call.
  if (!stop && connection_.Interrupted()) {
    pending_signal_ = kGdbSigint;
    pending_ = BootLine() + "interrupted\n";
  } else if (stop) {
    pending_signal_ = kGdbSigtrap;
    pending_ = BootLine() + "after " + TraceLine(event) + "\n";
  } else {
    return;
  }
  // A hardware access stops right after the trapped instruction; a call, at its return.
  if (in_trap_) return;
  // The call's return address is read from the four bytes just below the module's stack floor. An
  // int3 there makes the stop in the image's code, after the call has finished.
  const uintptr_t floor = sim::Boot::Active().boundary().module_stack_floor();
  if (floor == 0) return;
  uint32_t return_address = 0;
  std::memcpy(&return_address, reinterpret_cast<const void *>(floor - 4), sizeof return_address);
  if (InImage(return_address)) SetBreakpoint(return_address, &Breakpoint::after_call);
}

bool ImageDebugger::Matches(const CallBreak &stop, const sim::TraceEvent &event) const {
  if (stop.event != event.ev()) return false;
  if (stop.argument.empty()) return true;
  // Base 0 takes decimal, 0x and octal forms: "0x10" is 16 and is compared with the event's first
  // number. "Setup" is not consumed to its end, so it is compared as a key or variable name
  // instead.
  char *end = nullptr;
  const unsigned long number = std::strtoul(stop.argument.c_str(), &end, 0);
  if (*end == '\0') return event.number(0) == number;
  const sim::EventKind kind = event.kind();
  if (kind == sim::EventKind::kKeyRead || kind == sim::EventKind::kKeyWrite) return event.key() == stop.argument;
  if (kind == sim::EventKind::kVarGet || kind == sim::EventKind::kVarSet) return event.name() == stop.argument;
  return false;
}

bool ImageDebugger::WriteCode(uint32_t address, uint8_t byte) {
  auto *at = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address));
  return sim::WithWritableCode(at, 1, [&] { *at = byte; });
}

// Adds one reason for an int3 at the address. The byte is saved and patched for the first reason
// only; reading it again for a second one would save our own 0xCC as the original.
bool ImageDebugger::SetBreakpoint(uint32_t address, bool Breakpoint::*why) {
  if (!InImage(address)) return false;
  auto found = breakpoints_.find(address);
  if (found == breakpoints_.end()) {
    Breakpoint breakpoint;
    breakpoint.original = *reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
    // A breakpoint taken out for a step goes back once the step is done.
    if (address != step_over_ && !WriteCode(address, kInt3)) return false;
    found = breakpoints_.emplace(address, breakpoint).first;
  }
  found->second.*why = true;
  return true;
}

// Drops one reason, and puts the original byte back only when none is left: an address that is
// both gdb's and the entry point keeps its int3 after the entry reason goes.
void ImageDebugger::ClearBreakpoint(uint32_t address, bool Breakpoint::*why) {
  const auto found = breakpoints_.find(address);
  if (found == breakpoints_.end()) return;
  found->second.*why = false;
  if (found->second.Wanted()) return;
  if (address != step_over_) WriteCode(address, found->second.original);
  breakpoints_.erase(found);
}

bool ImageDebugger::RemoveBreakpoint(uint32_t address) {
  // False means no breakpoint is recorded there. An address held for another reason gives true and
  // keeps its int3.
  if (breakpoints_.count(address) == 0) return false;
  ClearBreakpoint(address, &Breakpoint::user);
  return true;
}

// Runs in the signal handler of a trap raised by the image (or by peisim's code that the
// image called, for a step into it).
bool ImageDebugger::OnTrap(int signal, void *info, void *context) {
  if (detached_) return image_traps_ && image_traps_(signal, info, context);
  // A SIGTRAP that is neither our step nor our int3 falls through to the image's own handler.
  if (signal == SIGTRAP && OnDebugTrap(info, context)) return true;
  in_trap_ = true;
  const bool handled = image_traps_ && image_traps_(signal, info, context);
  in_trap_ = false;
  greg_t *registers = Gregs(context);
  const uint32_t eip = static_cast<uint32_t>(registers[REG_EIP]);
  if (handled) {
    // The trapped instruction is done: a step over it, or a stop asked for, ends here.
    if (step_over_ != 0) {
      WriteCode(step_over_, kInt3);
      step_over_ = 0;
      // The access was carried out by the handler, so the step over is complete without a trace
      // trap. Left set, the flag would raise one after the next instruction, when nobody waits for
      // it.
      if (!stepping_) registers[REG_EFL] &= ~static_cast<greg_t>(kTrapFlag);
    }
    if (stepping_) {
      registers[REG_EFL] &= ~static_cast<greg_t>(kTrapFlag);
      Stop(context, kGdbSigtrap, false, "");
    } else if (!pending_.empty()) {
      // Emptied before the stop, so the same message isn't reported again at the next handled
      // trap.
      const std::string message = std::move(pending_);
      pending_.clear();
      Stop(context, pending_signal_, false, message);
    }
    return true;
  }
  // The module's fault: gdb sees it at the faulting instruction before the boot ends.
  const auto *fault = static_cast<const siginfo_t *>(info);
  // A fault address equal to EIP means the instruction fetch itself failed. EIP is then outside
  // the image, yet the jump was the module's, so gdb still gets the stop.
  const bool wild_jump = signal == SIGSEGV && reinterpret_cast<uintptr_t>(fault->si_addr) == eip;
  if (InImage(eip) || wild_jump) {
    registers[REG_EFL] &= ~static_cast<greg_t>(kTrapFlag);
    Stop(context, GdbSignalOf(signal), false,
         BootLine() + "the module faulted: " + SignalName(signal) + " at " + Hex(eip, 8) +
             "; going on ends the boot as a fault\n");
  }
  // Even after gdb has seen the fault it stays unhandled, which is what ends the boot.
  return false;
}

bool ImageDebugger::OnDebugTrap(void *info, void *context) {
  greg_t *registers = Gregs(context);
  const uint32_t eip = static_cast<uint32_t>(registers[REG_EIP]);
  const int code = static_cast<const siginfo_t *>(info)->si_code;
  // On x86 Linux an int3 arrives with SI_KERNEL, so a breakpoint reached while the trap flag is
  // set isn't taken for a finished step.
  if (code == TRAP_TRACE || (code != SI_KERNEL && (registers[REG_EFL] & kTrapFlag) != 0)) {
    if (!stepping_ && step_over_ == 0) return false;
    registers[REG_EFL] &= ~static_cast<greg_t>(kTrapFlag);
    if (step_over_ != 0) {
      WriteCode(step_over_, kInt3);
      step_over_ = 0;
    }
    // This trap only served to put the breakpoint back after a continue; gdb isn't told.
    if (!stepping_) return true;
    if (!InImage(eip)) {
      // Into peisim: on to the return into the image, if the step was a call.
      stepping_ = false;
      uint32_t return_address = 0;
      const uint32_t esp = static_cast<uint32_t>(registers[REG_UESP]);
      // Right after a call the top of the stack is its return address. If that isn't in the image,
      // no breakpoint is set and the target runs on.
      if (sim::ReadCode(esp, reinterpret_cast<uint8_t *>(&return_address), 4) == 4 && InImage(return_address)) {
        SetBreakpoint(return_address, &Breakpoint::after_step);
      }
      return true;
    }
    Stop(context, kGdbSigtrap, false, "");
    return true;
  }
  // An int3 at 0x1000 traps with EIP 0x1001. EIP is moved back so that the instruction underneath
  // still runs.
  const uint32_t address = eip - 1;
  const auto found = breakpoints_.find(address);
  if (found == breakpoints_.end()) return false;  // the module's own int3: its fault
  registers[REG_EIP] = static_cast<greg_t>(address);
  // A copy, because the clearing below may erase the map entry while its reasons are still needed.
  const Breakpoint hit = found->second;
  std::string message;
  int signal = kGdbSigtrap;
  if (hit.entry) message = BootLine() + "stopped at the entry point\n";
  if (hit.after_call) {
    message += pending_;
    signal = pending_signal_;
    pending_.clear();
  }
  // These three reasons last for one hit. They go before the stop, so ResumeFrom steps over the
  // address only if gdb's own breakpoint remains.
  ClearBreakpoint(address, &Breakpoint::entry);
  ClearBreakpoint(address, &Breakpoint::after_call);
  ClearBreakpoint(address, &Breakpoint::after_step);
  Stop(context, signal, hit.user && !hit.entry && !hit.after_call && !hit.after_step, message);
  return true;
}

void ImageDebugger::Stop(void *context, int gdb_signal, bool breakpoint, const std::string &message) {
  stepping_ = false;
  // The DebugTarget methods reach the registers through this pointer, which is valid only until
  // the handler returns; hence the null after Serve.
  stopped_ = context;
  const Resume resume = connection_.Serve(session_, GdbSession::StopReply(gdb_signal, breakpoint), message);
  stopped_ = nullptr;
  ResumeFrom(context, resume);
}

void ImageDebugger::ResumeFrom(void *context, Resume resume) {
  greg_t *registers = Gregs(context);
  registers[REG_EFL] &= ~static_cast<greg_t>(kTrapFlag);
  if (resume == Resume::kDetach) {
    // Every int3 of ours out: the boots go on as they would have without gdb.
    for (const auto &[address, breakpoint] : breakpoints_) {
      if (address != step_over_) WriteCode(address, breakpoint.original);
    }
    breakpoints_.clear();
    detached_ = true;
    return;
  }
  // Read after the stop, since gdb may have moved the PC.
  const uint32_t eip = static_cast<uint32_t>(registers[REG_EIP]);
  const auto here = breakpoints_.find(eip);
  if (here != breakpoints_.end()) {
    // The instruction under a breakpoint runs once with its own byte.
    WriteCode(eip, here->second.original);
    step_over_ = eip;
    registers[REG_EFL] |= kTrapFlag;
  }
  // Tells OnDebugTrap whether the coming trace trap is gdb's step or just the step over a
  // breakpoint; both use the same flag.
  stepping_ = resume == Resume::kStep;
  if (stepping_) registers[REG_EFL] |= kTrapFlag;
}

I386Registers ImageDebugger::ReadRegisters() {
  I386Registers r;
  if (stopped_ == nullptr) return r;
  const greg_t *registers = Gregs(stopped_);
  for (unsigned i = 0; i < I386Registers::kGeneral; ++i) r.general[i] = static_cast<uint32_t>(registers[kGregOfRegister[i]]);
  // Selectors are 16 bits wide; the upper halves of their saved slots are dropped.
  for (unsigned i = I386Registers::kEflags + 1; i < I386Registers::kGeneral; ++i) r.general[i] &= 0xFFFF;
  const fpregset_t fp = static_cast<ucontext_t *>(stopped_)->uc_mcontext.fpregs;
  if (fp == nullptr) return r;
  for (unsigned i = 0; i < 8; ++i) std::memcpy(r.st[i], &fp->_st[i], 10);
  // This word holds the code selector in its low half and the x87 opcode in bits 16 to 26:
  // 0x01230073 gives fiseg 0x73 and fop 0x123.
  const uint32_t fiseg = static_cast<uint32_t>(fp->cssel);
  const uint32_t control[8] = {static_cast<uint32_t>(fp->cw) & 0xFFFF, static_cast<uint32_t>(fp->sw) & 0xFFFF,
                               static_cast<uint32_t>(fp->tag) & 0xFFFF, fiseg & 0xFFFF,
                               static_cast<uint32_t>(fp->ipoff), static_cast<uint32_t>(fp->datasel) & 0xFFFF,
                               static_cast<uint32_t>(fp->dataoff), (fiseg >> 16) & 0x7FF};
  std::memcpy(r.control, control, sizeof control);
  return r;
}

// gdb may change the general registers, the arithmetic flags, the x87 registers (MM7 among
// them) and the PC within the image; the segment registers and the x87 control registers
// stay peisim's.
std::string ImageDebugger::WriteRegisters(const I386Registers &wanted) {
  // Each check comes before the first write, so a refused request leaves the context as it was.
  if (stopped_ == nullptr) return "the target is not stopped";
  const I386Registers now = ReadRegisters();
  if (std::memcmp(wanted.general + I386Registers::kEflags + 1, now.general + I386Registers::kEflags + 1,
                  sizeof(uint32_t) * (I386Registers::kGeneral - I386Registers::kEflags - 1)) != 0) {
    return "the segment registers may not change";
  }
  if (std::memcmp(wanted.control, now.control, sizeof now.control) != 0) return "the x87 control registers may not change";
  // Going from 0x202 to 0x246 changes 0x44, within the mask, and passes; setting the trap flag
  // changes 0x100 and is refused, as ResumeFrom manages that bit.
  if (((wanted.general[I386Registers::kEflags] ^ now.general[I386Registers::kEflags]) & ~kWritableFlags) != 0) {
    return "only the arithmetic flags and DF may change";
  }
  if (!InImage(wanted.general[I386Registers::kEip])) return "the PC must stay in the image";
  greg_t *registers = Gregs(stopped_);
  for (unsigned i = 0; i <= I386Registers::kEflags; ++i) registers[kGregOfRegister[i]] = static_cast<greg_t>(wanted.general[i]);
  const fpregset_t fp = static_cast<ucontext_t *>(stopped_)->uc_mcontext.fpregs;
  if (fp != nullptr) {
    for (unsigned i = 0; i < 8; ++i) std::memcpy(&fp->_st[i], wanted.st[i], 10);
  }
  return "";
}

std::vector<uint8_t> ImageDebugger::ReadMemory(uint32_t address, uint32_t length) {
  if (stopped_ == nullptr) return {};
  const auto *at = reinterpret_cast<const void *>(static_cast<uintptr_t>(address));
  const size_t extent = sim::Boot::Active().memory().Extent(at, sim::ModuleMemory::Access::kRead);
  std::vector<uint8_t> bytes(std::min<size_t>(length, extent));
  // Shortened again to what could really be read, so the result may be smaller than the permitted
  // extent.
  bytes.resize(sim::ReadCode(address, bytes.data(), bytes.size()));
  // gdb sees the code as it is, without our int3s.
  for (const auto &[where, breakpoint] : breakpoints_) {
    // The unsigned difference also rules out breakpoints below the range: for address 0x1000, one
    // at 0xFFF gives 0xFFFFFFFF.
    if (where - address < bytes.size() && where != step_over_) bytes[where - address] = breakpoint.original;
  }
  return bytes;
}

bool ImageDebugger::WriteMemory(uint32_t address, const std::vector<uint8_t> &bytes) {
  if (stopped_ == nullptr) return false;
  auto *at = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
  // The whole range is checked first, so a write that runs past writable memory changes nothing.
  if (!sim::Boot::Active().memory().Holds(at, bytes.size(), sim::ModuleMemory::Access::kWrite)) return false;
  std::memcpy(at, bytes.data(), bytes.size());
  return true;
}

std::string ImageDebugger::Monitor(std::string_view command) {
  // "break-call cmos.write 0x10" splits into "break-call" and "cmos.write 0x10"; without a space
  // the whole command is the word.
  const size_t space = command.find(' ');
  const std::string_view word = command.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : command.substr(space + 1);
  if (word == "help" || word.empty()) return kMonitorHelp;
  if (word == "boot") {
    const uint32_t eip = stopped_ ? static_cast<uint32_t>(Gregs(stopped_)[REG_EIP]) : 0;
    return "boot " + std::to_string(boot_) + ", stopped at " + Hex(eip, 8) + " (image offset " + Hex(eip - base_, 4) + ")\n";
  }
  if (word == "trace") {
    std::string text;
    for (const sim::TraceEvent event : machine_->trace()) text += TraceLine(event) + "\n";
    return text;
  }
  if (word == "cmos" || word == "keys" || word == "variables") {
    // The command word doubles as the key in the machine's JSON, so the two must stay spelled
    // alike.
    return MachineJson(machine_->state())[std::string(word)].dump(2) + "\n";
  }
  if (word == "break-call") return BreakCall(rest);
  return "unknown monitor command '" + std::string(word) + "' (monitor help lists them)\n";
}

std::string ImageDebugger::BreakCall(std::string_view arguments) {
  if (arguments.empty()) {
    if (call_breaks_.empty()) return "no break-call\n";
    std::string text;
    for (const CallBreak &stop : call_breaks_) text += "break-call " + stop.event + (stop.argument.empty() ? "" : " " + stop.argument) + "\n";
    return text;
  }
  if (arguments == "clear") {
    call_breaks_.clear();
    return "every break-call forgotten\n";
  }
  const size_t space = arguments.find(' ');
  CallBreak stop{std::string(arguments.substr(0, space)),
                 space == std::string_view::npos ? std::string() : std::string(arguments.substr(space + 1))};
  std::string names;
  bool known = false;
  // Relies on the kinds running without gaps from 0 to kBootEnd; a kind placed after it would be
  // neither accepted nor listed.
  for (size_t kind = 0; kind <= static_cast<size_t>(sim::EventKind::kBootEnd); ++kind) {
    const char *name = sim::EventName(static_cast<sim::EventKind>(kind));
    known = known || stop.event == name;
    names += std::string(names.empty() ? "" : ", ") + name;
  }
  if (!known) return "break-call: no event '" + stop.event + "'; the trace's events are " + names + "\n";
  call_breaks_.push_back(stop);
  return "break-call " + stop.event + (stop.argument.empty() ? "" : " " + stop.argument) +
         ": the module stops once the call returns\n";
}

}  // namespace peisim
