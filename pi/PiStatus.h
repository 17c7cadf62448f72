// EFI_STATUS and the status codes this environment uses.
#ifndef PI_PI_STATUS_H_
#define PI_PI_STATUS_H_

#include "PiBase.h"

typedef UINTN EFI_STATUS;

// Error codes have the top bit set; warnings are small positive values.
#define EFI_ERROR_BIT 0x80000000u
#define EFIERR(Code) ((EFI_STATUS)(EFI_ERROR_BIT | (Code)))

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_NOT_FOUND EFIERR(14)

#define EFI_WARN_UNKNOWN_GLYPH ((EFI_STATUS)1)
#define EFI_WARN_DELETE_FAILURE ((EFI_STATUS)2)
#define EFI_WARN_WRITE_FAILURE ((EFI_STATUS)3)
#define EFI_WARN_BUFFER_TOO_SMALL ((EFI_STATUS)4)
#define EFI_WARN_STALE_DATA ((EFI_STATUS)5)

// A status is a failure whenever its top bit is set.
#define EFI_ERROR(Status) (((EFI_STATUS)(Status) & EFI_ERROR_BIT) != 0)

static_assert(sizeof(EFI_STATUS) == 4, "EFI_STATUS is 32 bits on IA32");
static_assert(EFI_NOT_FOUND == 0x8000000Eu, "EFI_NOT_FOUND");

#endif  // PI_PI_STATUS_H_
