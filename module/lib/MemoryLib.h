// Byte copies, clearing and GUID helpers that need no buffer of their own.
#ifndef MODULE_LIB_MEMORY_LIB_H_
#define MODULE_LIB_MEMORY_LIB_H_

#include "pi/PiGuid.h"

/**
  Copies Length bytes, choosing the direction so that overlapping ranges end up as if
  copied through a separate buffer.

  @param Destination  Where the bytes go.
  @param Source       Where they come from.
  @param Length       Number of bytes; 0 copies nothing.

  @return Destination.
**/
VOID *CopyBytes(VOID *Destination, CONST VOID *Source, UINTN Length);

/**
  Sets Length bytes to 0 through volatile stores, which the compiler must keep even
  when the buffer is never read again: for buffers that held a secret.

  @param Buffer  The bytes cleared.
  @param Length  Number of bytes; 0 clears nothing.
**/
VOID SecureZeroBytes(VOID *Buffer, UINTN Length);

/**
  Copies a GUID as two 64-bit halves; neither address needs to be aligned.

  @param Destination  The GUID written.
  @param Source       The GUID read.

  @return Destination.
**/
EFI_GUID *CopyGuidValue(EFI_GUID *Destination, CONST EFI_GUID *Source);

/**
  Compares two GUIDs as two 64-bit halves, the first half first.

  @param First   A GUID.
  @param Second  Another GUID.

  @return TRUE when all 16 bytes are equal, FALSE otherwise.
**/
BOOLEAN GuidsMatch(CONST EFI_GUID *First, CONST EFI_GUID *Second);

#endif  // MODULE_LIB_MEMORY_LIB_H_
