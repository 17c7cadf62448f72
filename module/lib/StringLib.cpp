/*
 * Counts 16-bit units up to the terminator: "AB" has length 2 and size 6.
 */
#include "module/lib/StringLib.h"

UINTN Utf16Length(CONST CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN Utf16Size(CONST CHAR16 *String) { return 2 * Utf16Length(String) + 2; }
