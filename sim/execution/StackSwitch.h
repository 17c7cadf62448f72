// Switching between peisim's stack and the module's, and calling a handler of the module.
//
// Module code runs on a stack of its own with a guard page below it, made once for each
// thread that boots. AddressSanitizer tracks which stack is in use, so every switch is
// announced to it, and a stack left for good takes its poison along.
#ifndef SIM_EXECUTION_STACKSWITCH_H_
#define SIM_EXECUTION_STACKSWITCH_H_

#include <cstddef>
#include <cstdint>

#include "pi/PiPeiServices.h"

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

// Switches to the stack whose top is `stack_top`, calls fn(arg) there and switches back.
extern "C" void sim_call_on_stack(void *stack_top, void (*fn)(void *), void *arg);

// Calls a handler of the module with three arguments (an entry point ignores the third):
// records in *return_slot where the call puts its return address, then calls on a 16-byte
// aligned stack with every other register cleared.
extern "C" EFI_STATUS sim_call_handler(void *fn, uintptr_t first, uintptr_t second, uintptr_t third,
                                      uintptr_t *return_slot);

// The same in a module's process of its own (ModuleProcess.h), where the parent says where
// the call's return address goes: `return_slot`, on the shared stack. The caller's stack
// pointer as the call leaves it is kept in sim_child_host_esp, where the module's calls
// into peisim are forwarded from.
extern "C" EFI_STATUS sim_call_handler_at(void *fn, uintptr_t first, uintptr_t second, uintptr_t third,
                                         uintptr_t return_slot);

// The frame both calls of a handler begin with, which sim_call_handler_common's return
// takes down again: the caller's EBP, EBX, ESI and EDI kept, and the frame linked into
// sim_handler_frame's chain.
#define SIM_ASM_HANDLER_FRAME                                                             \
  "  pushl %ebp\n  movl %esp, %ebp\n  pushl %ebx\n  pushl %esi\n  pushl %edi\n"           \
  "  pushl sim_handler_frame\n  movl %ebp, sim_handler_frame\n"

namespace sim {

constexpr size_t kGuardSize = 4096;
constexpr size_t kModuleStackSize = 256 * 1024;
// The room at the bottom of the module's stack kept for peisim's frames below the module's
// when it calls peisim: a call whose stack pointer lies lower is the module's fault.
constexpr size_t kHostFrameRoom = 64 * 1024;

// Maps the guard page and the module's stack above it; returns the guard page's address.
// Aborts when the memory cannot be had.
uint8_t *MapModuleStack();

// Announce a switch to the stack at `bottom` of `size` bytes, and its end (see
// __sanitizer_start_switch_fiber), and drop the poison of a stack whose frames are all
// dead. Nothing without AddressSanitizer.
inline void StartStackSwitch(void **fake_stack, const void *bottom, size_t size) {
#ifdef SIM_ADDRESS_SANITIZER
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack, (void)bottom, (void)size;
#endif
}

inline void FinishStackSwitch(void *fake_stack, const void **old_bottom, size_t *old_size) {
#ifdef SIM_ADDRESS_SANITIZER
  __sanitizer_finish_switch_fiber(fake_stack, old_bottom, old_size);
#else
  (void)fake_stack, (void)old_bottom, (void)old_size;
#endif
}

inline void ForgetStack(const void *bottom, size_t size) {
#ifdef SIM_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(bottom, size);
#else
  (void)bottom, (void)size;
#endif
}

}  // namespace sim

#endif  // SIM_EXECUTION_STACKSWITCH_H_
