// UTF-16 string helpers. A UTF-16 string ends with a 0 unit.
#ifndef MODULE_LIB_STRING_LIB_H_
#define MODULE_LIB_STRING_LIB_H_

#include "pi/PiBase.h"

/**
  @param String  A UTF-16 string.

  @return The number of units before the terminating 0.
**/
UINTN Utf16Length(CONST CHAR16 *String);

/**
  @param String  A UTF-16 string.

  @return Its size in bytes, terminator included: 2 x Utf16Length + 2.
**/
UINTN Utf16Size(CONST CHAR16 *String);

#endif  // MODULE_LIB_STRING_LIB_H_
