#include "sim/execution/HostState.h"

#include <atomic>
#include <cstdlib>

#include "sim/execution/ModuleBoundary.h"

// peisim's selectors, in the order the stubs load them.
extern "C" uint16_t sim_host_selectors[5];  // ds, es, fs, gs, ss
uint16_t sim_host_selectors[5] = {};
extern "C" uintptr_t sim_module_stack_floor, sim_module_stack_top;
uintptr_t sim_module_stack_floor = 0, sim_module_stack_top = 0;
// Where a call with a bad stack pointer runs to end the boot: a stack of its own.
alignas(16) static uint8_t g_entry_fault_stack[64 * 1024];
extern "C" uint8_t *const sim_entry_fault_stack_top;
uint8_t *const sim_entry_fault_stack_top = g_entry_fault_stack + sizeof g_entry_fault_stack;

extern "C" [[noreturn]] void sim_bad_stack_pointer(uint32_t esp);

// What the stub keeps of each call (HostState.h).
uintptr_t sim_entry_return_slot = 0;
uint64_t sim_entry_mm7 = 0;
uint16_t sim_entry_fpu_control = 0;
uint32_t sim_entry_mxcsr = 0;
uint8_t sim_entry_float_changed = 0;

// DS is right once the selectors are put back (HostState.h says why they are read through
// SS). EAX, ECX and EDX are free on entry to a function the module calls (the caller keeps
// them), and %edx names the function. x87 exceptions are cleared before MM7 is read: with
// the module's control word unmasking them, one left pending would be raised by that read.
// The module nearly always leaves the control word and MXCSR as peisim's: loading them is
// out of line. A call with a bad stack pointer goes on on a stack of its own, MMX state
// left for x87 code, and keeps nothing. In a module's process of its own no stack pointer
// lies in the range (ModuleProcess.cpp), and the out-of-line path forwards every call.
asm(R"(
  .section peisim_boundary,"ax",@progbits
  .globl sim_enter_from_module
  .type sim_enter_from_module, @function
sim_enter_from_module:
)" SIM_ASM_LOAD_HOST_SELECTORS("ax", "eax") SIM_ASM_LOAD_HOST_STACK_SELECTOR("ax") R"(  cmpl sim_module_stack_floor, %esp
  jb 1f
  cmpl sim_module_stack_top, %esp
  ja 1f
  movl %esp, sim_entry_return_slot
)" SIM_ASM_CLEAR_FLOAT_EXCEPTIONS R"(  movq %mm7, sim_entry_mm7
  emms
  fnstcw sim_entry_fpu_control
  stmxcsr sim_entry_mxcsr
  movw sim_entry_fpu_control, %ax
  cmpw sim_host_fpu_control, %ax
  jne 2f
  movl sim_entry_mxcsr, %eax
  cmpl sim_host_mxcsr, %eax
  jne 2f
3:
)" SIM_ASM_CLEAR_DIRECTION_AND_ALIGNMENT_CHECK R"(  jmp *%edx
2:
  fldcw sim_host_fpu_control
  ldmxcsr sim_host_mxcsr
  movb $1, sim_entry_float_changed
  jmp 3b
1:
  cmpl $0, sim_forward_to_parent
  jne sim_forward_service
  movl %esp, %ecx
  movl sim_entry_fault_stack_top, %esp
  cld
)" SIM_ASM_CLEAR_ALIGNMENT_CHECK SIM_ASM_CLEAR_FLOAT_EXCEPTIONS R"(  emms
  subl $12, %esp
  pushl %ecx
  call sim_bad_stack_pointer
  .size sim_enter_from_module, .-sim_enter_from_module

  .globl sim_enter_signal_handler
  .type sim_enter_signal_handler, @function
sim_enter_signal_handler:
)" SIM_ASM_LOAD_HOST_SELECTORS("ax", "eax") SIM_ASM_CLEAR_ALIGNMENT_CHECK R"(  jmp *%edx
  .size sim_enter_signal_handler, .-sim_enter_signal_handler
  .text
)");

namespace sim {

uint16_t sim_host_fpu_control = 0x37F;
uint32_t sim_host_mxcsr = 0x1F80;

namespace {

// Filled while the tables are made, before any module's process is forked; a few dozen.
constexpr size_t kLargestEntryCount = 128;
uintptr_t g_entries[kLargestEntryCount];
std::atomic<size_t> g_entry_count{0};

}  // namespace

void RegisterModuleEntry(uintptr_t function) {
  const size_t index = g_entry_count.fetch_add(1);
  if (index >= kLargestEntryCount) std::abort();
  g_entries[index] = function;
}

bool IsModuleEntry(uintptr_t function) {
  const size_t count = g_entry_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    if (g_entries[i] == function) return true;
  }
  return false;
}

void CaptureHostState() {
  uint16_t selector;
  asm volatile("movw %%ds, %0" : "=r"(selector));
  sim_host_selectors[0] = selector;
  asm volatile("movw %%es, %0" : "=r"(selector));
  sim_host_selectors[1] = selector;
  asm volatile("movw %%fs, %0" : "=r"(selector));
  sim_host_selectors[2] = selector;
  asm volatile("movw %%gs, %0" : "=r"(selector));
  sim_host_selectors[3] = selector;
  asm volatile("movw %%ss, %0" : "=r"(selector));
  sim_host_selectors[4] = selector;
  asm volatile("fnstcw %0" : "=m"(sim_host_fpu_control));
  asm volatile("stmxcsr %0" : "=m"(sim_host_mxcsr));
}

void SetModuleStackBounds(uintptr_t floor, uintptr_t top) {
  sim_module_stack_floor = floor;
  sim_module_stack_top = top;
}

}  // namespace sim

// Runs on the stub's own stack: the module's stack pointer is not used again.
extern "C" void sim_bad_stack_pointer(uint32_t esp) {
  sim::RestoreHostFloatState();
  sim::ModuleBoundary *boundary = sim::ModuleBoundary::Active();
  if (boundary == nullptr || !boundary->in_module_run()) std::abort();
  boundary->BadStackPointer(esp);
}
