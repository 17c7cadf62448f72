// The CPU state peisim's code relies on, put back at every entry from module code.
//
// Module code may leave the CPU in a state that the C library and peisim's code do not
// expect: the alignment-check flag set (every unaligned access of peisim's then raises
// SIGBUS), the direction flag set, a segment register loaded with another selector (the C
// library finds its thread data through GS), x87 or SSE exceptions unmasked, MMX state
// that x87 code cannot use (the module keeps its services pointer in MM7), or a stack
// pointer that lies outside the module's stack (peisim's frames would then be written over
// whatever memory it names). So every function that module code may call is reached
// through an entry stub, which loads peisim's selectors, checks the stack pointer before
// anything is written through it, clears both flags, keeps the module's MM7 and runs emms,
// and puts back peisim's x87 control word and MXCSR; HostEntry (ModuleBoundary.h) takes
// what the stub kept and gives it back on return. The signal handlers are entered the same
// way, without the stack check (they run on their own stack) and the float state (the
// kernel hands a handler a fresh one), and a return from module code to peisim puts all of
// it back too.
#ifndef SIM_EXECUTION_HOSTSTATE_H_
#define SIM_EXECUTION_HOSTSTATE_H_

#include <cstdint>

// Where each stub goes on: sim_enter_from_module with the function module code called in
// %edx, sim_enter_signal_handler with the handler in %edx. In a module's process of its own
// (sim_forward_to_parent set), sim_enter_from_module hands the call to the parent instead
// (ModuleProcess.h).
extern "C" void sim_enter_from_module();
extern "C" void sim_enter_signal_handler();

// What sim_enter_from_module keeps of each call, for HostEntry to take before anything can
// call module code again: where the call's return address lies (the stack pointer the call
// left), the module's MM7, and its x87 control word and MXCSR, with float_changed set when
// either was not peisim's (the stub then loaded peisim's). The parent of a module's process
// of its own fills them in for a call forwarded to it, as the stub would have.
extern "C" {
extern uintptr_t sim_entry_return_slot;
extern uint64_t sim_entry_mm7;
extern uint16_t sim_entry_fpu_control;
extern uint32_t sim_entry_mxcsr;
extern uint8_t sim_entry_float_changed;
}

// The body of an entry stub: `function` goes in %edx, with no code of its own in between.
#define SIM_ASM_ENTER_FROM_MODULE(function) \
  asm volatile("movl %0, %%edx\n\tjmp sim_enter_from_module" : : "i"(function))
// What a function that is itself an entry stub is declared with.
#define SIM_ENTRY_STUB __attribute__((naked, section("peisim_boundary")))

// Assembly that puts peisim's DS, ES, FS and GS back through the 16-bit register `reg`
// ("ax"), reading peisim's selectors through SS: at every entry the module's call or return
// has just gone through SS, and the kernel enters a signal handler with its own flat SS. (CS,
// which the module cannot change at all, would serve as well, but valgrind runs no
// instruction with a CS override, and peisim's instructions a boot are counted under
// callgrind.) Then its SS. For the top-level assembly of the stubs.
//
// A register that already holds peisim's selector is not loaded again: reading a segment
// register is cheap, but loading one costs far more than the rest of the entry on a virtual
// machine, and the module leaves them as they were on nearly every call. That gives away
// nothing against a module that would break peisim. A selector names a descriptor in the
// GDT or the LDT, and the processor holds the descriptor it loaded; a register that holds
// peisim's selector can hold another descriptor than peisim's only if that entry of the
// table changed after the load, and a load now would take the changed entry just the same.
// The entries a process may change at all are its LDT and its TLS entries in the GDT
// (modify_ldt, set_thread_area), and the kernel reloads a register whose entry a call of
// set_thread_area changed. Module code makes no such call: in process the system-call
// filter turns away every call made from the range images are loaded in (an image built to
// jump into the C library's system calls is beyond what the in-process runner guards
// against at all), and the module's process of its own lets no such call through.
#define SIM_ASM_PUT_BACK_SELECTOR(seg, slot, reg)                                         \
  "  movw %" seg ", %" reg "\n  cmpw %ss:sim_host_selectors+" slot ", %" reg "\n  je 9f\n" \
  "  movw %ss:sim_host_selectors+" slot ", %" reg "\n  movw %" reg ", %" seg "\n9:\n"
// The four data selectors are compared two at a time, as the 32-bit words that the two
// 16-bit halves of sim_host_selectors make (`wide` is the 32-bit register of `reg`); only
// when a pair differs is each of them looked at.
#define SIM_ASM_LOAD_HOST_SELECTORS(reg, wide)                                            \
  "  movw %es, %" reg "\n  shll $16, %" wide "\n  movw %ds, %" reg "\n"                     \
  "  cmpl %ss:sim_host_selectors, %" wide "\n  jne 6f\n"                                    \
  "  movw %gs, %" reg "\n  shll $16, %" wide "\n  movw %fs, %" reg "\n"                     \
  "  cmpl %ss:sim_host_selectors+4, %" wide "\n  je 5f\n6:\n"                               \
  SIM_ASM_PUT_BACK_SELECTOR("ds", "0", reg) SIM_ASM_PUT_BACK_SELECTOR("es", "2", reg)     \
  SIM_ASM_PUT_BACK_SELECTOR("fs", "4", reg) SIM_ASM_PUT_BACK_SELECTOR("gs", "6", reg) "5:\n"
#define SIM_ASM_LOAD_HOST_STACK_SELECTOR(reg) SIM_ASM_PUT_BACK_SELECTOR("ss", "8", reg)

// Assembly that clears the x87 exception flags through %ax, so that one the module left
// pending (with its control word unmasking it) is not raised by peisim's next x87 or MMX
// instruction, the read of MM7 first. fnclex costs about 20 ns here, reading the status word
// a third of that, and the flags are nearly always clear: fnclex then would change nothing.
#define SIM_ASM_CLEAR_FLOAT_EXCEPTIONS "  fnstsw %ax\n  testb %al, %al\n  jz 7f\n  fnclex\n7:\n"

// Assembly that clears EFLAGS.DF and AC, both tested at once: DF is nearly always clear as
// well. Takes 4 bytes of the stack.
#define SIM_ASM_CLEAR_DIRECTION_AND_ALIGNMENT_CHECK                                       \
  "  pushfl\n  testl $0x40400, (%esp)\n  leal 4(%esp), %esp\n  jz 8f\n"                   \
  "  cld\n  pushfl\n  andl $0xFFFBFFFF, (%esp)\n  popfl\n8:\n"

// Assembly that clears EFLAGS.AC. popfl is the only way to clear it in user mode and costs
// tens of cycles, so the flags are only read (the lea leaves the test's result) when it is
// already clear, as it nearly always is. Takes 4 bytes of the stack.
#define SIM_ASM_CLEAR_ALIGNMENT_CHECK                                                     \
  "  pushfl\n  testl $0x40000, (%esp)\n  leal 4(%esp), %esp\n  jz 8f\n"                   \
  "  pushfl\n  andl $0xFFFBFFFF, (%esp)\n  popfl\n8:\n"

namespace sim {

// Records peisim's selectors, x87 control word and MXCSR as they are now (peisim's own
// start-up state); the stubs put back these. Called once before any module code runs.
void CaptureHostState();

// The range the module's stack pointer must lie in when it calls peisim: above it up to
// `top` lie peisim's frames of the call into the module, and below `floor` the room
// peisim's frames need under the module's.
void SetModuleStackBounds(uintptr_t floor, uintptr_t top);

// peisim's own x87 control word and MXCSR, as CaptureHostState found them.
extern "C" uint16_t sim_host_fpu_control;
extern "C" uint32_t sim_host_mxcsr;

// Puts back peisim's x87 control word and MXCSR when they differ; returns them as they were
// (the module's), for RestoreModuleFloatState. Inline: they run at every call between the
// module and peisim, inside the boundary's code.
struct FloatState {
  uint16_t control;
  uint32_t mxcsr;
};
__attribute__((always_inline)) inline FloatState RestoreHostFloatState() {
  FloatState module;
  asm volatile("fnstcw %0" : "=m"(module.control));
  asm volatile("stmxcsr %0" : "=m"(module.mxcsr));
  if (module.control != sim_host_fpu_control) asm volatile("fldcw %0" : : "m"(sim_host_fpu_control));
  if (module.mxcsr != sim_host_mxcsr) asm volatile("ldmxcsr %0" : : "m"(sim_host_mxcsr));
  return module;
}
__attribute__((always_inline)) inline void RestoreModuleFloatState(FloatState state) {
  if (state.control != sim_host_fpu_control) asm volatile("fldcw %0" : : "m"(state.control));
  if (state.mxcsr != sim_host_mxcsr) asm volatile("ldmxcsr %0" : : "m"(state.mxcsr));
}

// The stubs: with no code of its own in between, module code reaches `Function` with
// peisim's CPU state put back.
template <auto Function>
SIM_ENTRY_STUB void EntryStubOf() {
  SIM_ASM_ENTER_FROM_MODULE(Function);
}
template <auto Handler>
__attribute__((naked, section("peisim_boundary"))) void SignalStubOf() {
  asm volatile("movl %0, %%edx\n\tjmp sim_enter_signal_handler" : : "i"(Handler));
}

// Every function handed to module code through ModuleEntry, so that a call forwarded from a
// module's process of its own can be checked to be one of them.
void RegisterModuleEntry(uintptr_t function);
bool IsModuleEntry(uintptr_t function);

// What goes into a table that module code calls through: `Function`, reached through its
// entry stub.
template <auto Function>
auto ModuleEntry() {
  static const bool registered = (RegisterModuleEntry(reinterpret_cast<uintptr_t>(Function)), true);
  (void)registered;
  return reinterpret_cast<decltype(Function)>(&EntryStubOf<Function>);
}

// The handler to install for a signal: `Handler`, reached through its signal stub.
template <auto Handler>
auto SignalEntry() {
  return reinterpret_cast<decltype(Handler)>(&SignalStubOf<Handler>);
}

}  // namespace sim

#endif  // SIM_EXECUTION_HOSTSTATE_H_
