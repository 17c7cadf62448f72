// The firmware image's PCH access functions: one memory access or one out instruction
// each. They are written in assembly so that every access has one fixed form, a mov
// through a register or outl %eax, %dx, whatever the optimiser would have chosen for a
// volatile access (an absolute address, or a read-modify-write folded into another
// instruction). peisim decodes exactly these forms when it runs the image.
#include "module/platform/PchAccess.h"

extern "C" {

UINT8 PchMmioRead8(UINTN Address) {
  UINT8 Value;
  __asm__ volatile("movb (%1), %0" : "=q"(Value) : "r"(Address) : "memory");
  return Value;
}

UINT16 PchMmioRead16(UINTN Address) {
  UINT16 Value;
  __asm__ volatile("movw (%1), %0" : "=r"(Value) : "r"(Address) : "memory");
  return Value;
}

UINT32 PchMmioRead32(UINTN Address) {
  UINT32 Value;
  __asm__ volatile("movl (%1), %0" : "=r"(Value) : "r"(Address) : "memory");
  return Value;
}

VOID PchMmioWrite8(UINTN Address, UINT8 Value) {
  __asm__ volatile("movb %1, (%0)" : : "r"(Address), "q"(Value) : "memory");
}

VOID PchIoWrite32(UINT16 Port, UINT32 Value) {
  // "d", not "Nd": a constant port must not become the immediate form of out.
  __asm__ volatile("outl %0, %1" : : "a"(Value), "d"(Port) : "memory");
}
}
