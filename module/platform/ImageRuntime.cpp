// The two library functions the compiler calls on its own in the firmware image: struct
// copies and zeroing become memcpy and memset even in freestanding code. Only the image
// links this file; a host build has its C library.
#include "pi/PiBase.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  CONST UINT8 *From = (CONST UINT8 *)Source;
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

void *memset(void *Buffer, int Value, UINTN Length) {
  UINT8 *Byte = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Byte[Index] = (UINT8)Value;
  }
  return Buffer;
}
}
