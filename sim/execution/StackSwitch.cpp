#include "sim/execution/StackSwitch.h"

#include "sim/execution/HostState.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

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

// Every register is cleared before the call, so that the module finds no pointer of
// peisim's in one: a broken image would write through it into peisim's memory. The module
// may return with any stack and frame pointer, selectors and flags: the frame is found
// again from sim_handler_frame (which links the frames of nested calls through the
// stack), and the selectors, DF and AC are put back before any peisim code runs.
extern "C" uintptr_t sim_handler_frame;
uintptr_t sim_handler_frame = 0;
asm(R"(
  .section peisim_boundary,"ax",@progbits
  .globl sim_call_handler
  .type sim_call_handler, @function
sim_call_handler:
)" SIM_ASM_HANDLER_FRAME R"(  andl $-16, %esp
  subl $4, %esp
  pushl 20(%ebp)
  pushl 16(%ebp)
  pushl 12(%ebp)
  movl 24(%ebp), %eax
  leal -4(%esp), %ecx
  movl %ecx, (%eax)
  .globl sim_call_handler_common
sim_call_handler_common:
  xorl %eax, %eax
  xorl %ebx, %ebx
  xorl %ecx, %ecx
  xorl %edx, %edx
  xorl %esi, %esi
  xorl %edi, %edi
  call *8(%ebp)
)" SIM_ASM_LOAD_HOST_SELECTORS("cx", "ecx") SIM_ASM_LOAD_HOST_STACK_SELECTOR("cx") R"(  movl sim_handler_frame, %ebp
  leal -16(%ebp), %esp
  cld
  movl %eax, %edx
)" SIM_ASM_CLEAR_FLOAT_EXCEPTIONS R"(  movl %edx, %eax
)" SIM_ASM_CLEAR_ALIGNMENT_CHECK R"(  popl sim_handler_frame
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .size sim_call_handler, .-sim_call_handler
  .text
)");

namespace sim {

// Shared, so that a module run in a process of its own (ModuleProcess.h) passes peisim
// pointers into it that mean the same bytes in both.
uint8_t *MapModuleStack() {
  void *region = mmap(nullptr, kGuardSize + kModuleStackSize, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    std::perror("peisim: module stack");
    std::abort();
  }
  auto *base = static_cast<uint8_t *>(region);
  mprotect(base, kGuardSize, PROT_NONE);
  return base;
}

}  // namespace sim
