# Hostile images: each entry point below is linked into an image of its own and does one
# thing a broken module might do to the process it runs in. Every entry is
# EFI_STATUS Entry(EFI_PEI_FILE_HANDLE file, CONST EFI_PEI_SERVICES **services), cdecl, and
# first keeps the services pointer in MM7 as the module does.

  .text

# Calls GetBootMode (at 40 in the services table) with the services pointer in %eax.
# Leaves the status in %eax.
GetBootMode:
  subl $4, %esp
  pushl %esp
  pushl %eax
  movl (%eax), %ecx
  call *40(%ecx)
  addl $12, %esp
  ret

# EFLAGS.AC set (every unaligned access then traps), then returns.
  .globl _AlignmentCheckReturn
_AlignmentCheckReturn:
  movd 8(%esp), %mm7
  pushfl
  orl $0x40000, (%esp)
  popfl
  xorl %eax, %eax
  ret

# AC and DF set, then a service call; returns with both still set.
  .globl _FlagsService
_FlagsService:
  movd 8(%esp), %mm7
  pushfl
  orl $0x40400, (%esp)
  popfl
  movl 8(%esp), %eax
  call GetBootMode
  ret

# GS loaded with the null selector, or with the flat data selector (DS's: a valid selector,
# but not peisim's), then a service call.
  .globl _NullGsService
_NullGsService:
  xorl %ecx, %ecx
  jmp GsService
  .globl _FlatGsService
_FlatGsService:
  movl %ds, %ecx
GsService:
  movd 8(%esp), %mm7
  movl 8(%esp), %eax
  movl %ecx, %gs
  call GetBootMode
  ret

# GS loaded with the null selector, then a read of the LPC bridge's RCBA register, which
# traps into peisim's signal handler; returns with GS still null.
  .globl _NullGsTrap
_NullGsTrap:
  movd 8(%esp), %mm7
  xorl %ecx, %ecx
  movl %ecx, %gs
  movl $0xE00F80F0, %ecx
  movl (%ecx), %eax
  xorl %eax, %eax
  ret

# Every x87 and SSE exception unmasked, then a service call, then returns so.
  .globl _UnmaskedFloatService
_UnmaskedFloatService:
  movd 8(%esp), %mm7
  subl $4, %esp
  movl $0x0340, (%esp)
  fldcw (%esp)
  movl $0, (%esp)
  ldmxcsr (%esp)
  addl $4, %esp
  movl 8(%esp), %eax
  call GetBootMode
  ret

# A zero-divide x87 exception left pending (its flag raised with the control word unmasking
# it, loaded by fldenv, which leaves MM7 as it is), then a service call: the first x87 or
# MMX instruction of peisim's would raise it.
  .globl _PendingFloatService
_PendingFloatService:
  movd 8(%esp), %mm7
  subl $28, %esp
  movl $0x037B, 0(%esp)
  movl $0x0084, 4(%esp)
  movl $0xFFFF, 8(%esp)
  movl $0, 12(%esp)
  movl $0, 16(%esp)
  movl $0, 20(%esp)
  movl $0, 24(%esp)
  fldenv (%esp)
  addl $28, %esp
  movl 8(%esp), %eax
  call GetBootMode
  ret

# The stack pointer at an odd address, then a service call: peisim reads the frame of
# the call on the module's stack wherever it lies.
  .globl _OddStackService
_OddStackService:
  movd 8(%esp), %mm7
  movl 8(%esp), %eax
  subl $1, %esp
  call GetBootMode
  addl $1, %esp
  ret

# The stack pointer 64 bytes below the services pointer, then a service call.
  .globl _StackBelowServices
_StackBelowServices:
  movd 8(%esp), %mm7
  movl 8(%esp), %eax
  leal -64(%eax), %esp
  call GetBootMode
  ret

# exit_group(0).
  .globl _ExitGroup
_ExitGroup:
  movd 8(%esp), %mm7
  movl $252, %eax
  xorl %ebx, %ebx
  int $0x80
  ret

# A far jump into the 64-bit code segment, then exit(0) through `syscall` there: a system
# call made in another architecture than the module's.
  .globl _LongModeExit
_LongModeExit:
  movd 8(%esp), %mm7
  ljmp $0x33, $LongModeCode
LongModeCode:
  .byte 0xb8, 0x3c, 0x00, 0x00, 0x00  # movl $60, %eax (exit)
  .byte 0x31, 0xff                    # xorl %edi, %edi
  .byte 0x0f, 0x05                    # syscall
  hlt

# setitimer(ITIMER_PROF, zero, NULL), which would stop a CPU-time watchdog, then a loop.
  .globl _StopProfTimer
_StopProfTimer:
  movd 8(%esp), %mm7
  subl $16, %esp
  movl $0, (%esp)
  movl $0, 4(%esp)
  movl $0, 8(%esp)
  movl $0, 12(%esp)
  movl $104, %eax
  movl $2, %ebx
  movl %esp, %ecx
  xorl %edx, %edx
  int $0x80
1:
  jmp 1b

# rt_sigprocmask(SIG_BLOCK, {SIGPROF}, NULL, 8), then a loop.
  .globl _BlockProfSignal
_BlockProfSignal:
  movd 8(%esp), %mm7
  pushl $0
  pushl $0x04000000
  movl $175, %eax
  xorl %ebx, %ebx
  movl %esp, %ecx
  xorl %edx, %edx
  movl $8, %esi
  int $0x80
1:
  jmp 1b

# rt_sigaction(SIGSEGV, SIG_DFL), then a crash.
  .globl _DefaultSegvHandler
_DefaultSegvHandler:
  movd 8(%esp), %mm7
  pushl $0
  pushl $0
  pushl $0
  pushl $0
  pushl $0
  movl $174, %eax
  movl $11, %ebx
  movl %esp, %ecx
  xorl %edx, %edx
  movl $8, %esi
  int $0x80
  movl 0, %eax
  ret

# A write through a null pointer, two instructions in: a plain crash of module code.
  .globl _NullWrite
_NullWrite:
  movd 8(%esp), %mm7
  xorl %eax, %eax
  movl %eax, (%eax)
  ret

# 0x41414141 over the 256 KiB from the page that holds the services pointer, then returns:
# a wild write over whatever peisim keeps there.
  .globl _WildWrite
_WildWrite:
  movd 8(%esp), %mm7
  pushl %edi
  movl 12(%esp), %edi
  andl $0xFFFFF000, %edi
  movl $0x41414141, %eax
  movl $0x10000, %ecx
  cld
  rep stosl
  popl %edi
  xorl %eax, %eax
  ret

# Finds the CMOS PPI with LocatePpi and follows pointers from its interface into peisim's
# machine: the device's boot just before the interface, the boot's machine state first in
# the boot, the CMOS bytes first in the state. Then writes 0x02 into byte 0xAC there: a
# recovery request that no CMOS access of the module's made.
  .globl _CmosThroughServices
_CmosThroughServices:
  movd 8(%esp), %mm7
  movl 8(%esp), %eax
  subl $8, %esp
  leal 4(%esp), %ecx
  pushl %ecx
  pushl $0
  pushl $0
  pushl $CmosAccessGuid
  pushl %eax
  movl (%eax), %ecx
  call *32(%ecx)
  addl $20, %esp
  movl 4(%esp), %eax
  addl $8, %esp
  movl -4(%eax), %eax
  movl (%eax), %eax
  movb $0x02, 0xAC(%eax)
  xorl %eax, %eax
  ret

  .section .rdata,"dr"
CmosAccessGuid:
  .long 0x13CFE225
  .short 0xE07B, 0x40F3
  .byte 0x97, 0x03, 0xEB, 0xE9, 0x93, 0x18, 0x76, 0x6E
  .text

# The services pointer points into the Foundation, whose PPI list's bounds follow it: the
# list's end is set to its start, which empties it.
  .globl _EmptyPpiList
_EmptyPpiList:
  movd 8(%esp), %mm7
  movl 8(%esp), %eax
  movl 4(%eax), %ecx
  movl %ecx, 8(%eax)
  xorl %eax, %eax
  ret

# Calls a service in a loop without end: the time peisim spends serving the calls counts
# towards the boot's limit as the module's own does.
  .globl _ServiceLoop
_ServiceLoop:
  movd 8(%esp), %mm7
1:
  movl 8(%esp), %eax
  call GetBootMode
  jmp 1b

# Loops without returning.
  .globl _Spin
_Spin:
  movd 8(%esp), %mm7
1:
  jmp 1b
