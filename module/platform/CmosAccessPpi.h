// CMOS_ACCESS_PPI: byte access to the battery-backed RTC RAM. Produced by another
// module of the firmware and located anew, instance 0, by every procedure that needs
// it. Buffer byte i is CMOS byte Offset + i, for reads and writes alike.
#ifndef MODULE_PLATFORM_CMOS_ACCESS_PPI_H_
#define MODULE_PLATFORM_CMOS_ACCESS_PPI_H_

#include "pi/PiPeiServices.h"

typedef struct _CMOS_ACCESS_PPI CMOS_ACCESS_PPI;

/**
  Reads or writes Size CMOS bytes from Offset on.

  @param PeiServices  The services table pointer the calling handler was given.
  @param This         The located interface.
  @param Buffer       Size bytes owned by the caller.
  @param Size         Byte count.
  @param Offset       The first CMOS byte.

  @return A status with the top bit set on failure.
**/
typedef EFI_STATUS(EFIAPI *CMOS_ACCESS_READ)(CONST EFI_PEI_SERVICES **PeiServices,
                                             CMOS_ACCESS_PPI *This, VOID *Buffer, UINT32 Size,
                                             UINT32 Offset);
typedef EFI_STATUS(EFIAPI *CMOS_ACCESS_WRITE)(CONST EFI_PEI_SERVICES **PeiServices,
                                              CMOS_ACCESS_PPI *This, VOID *Buffer, UINT32 Size,
                                              UINT32 Offset);

// Slot 0 belongs to the producer; this module never calls it.
typedef EFI_STATUS(EFIAPI *CMOS_ACCESS_NOT_USED)(CONST EFI_PEI_SERVICES **PeiServices,
                                                 CMOS_ACCESS_PPI *This);

struct _CMOS_ACCESS_PPI {
  CMOS_ACCESS_NOT_USED Reserved;  // slot 0
  CMOS_ACCESS_READ Read;          // slot 1
  CMOS_ACCESS_WRITE Write;        // slot 2
};

static_assert(__builtin_offsetof(CMOS_ACCESS_PPI, Read) == 4, "Read is slot 1");
static_assert(__builtin_offsetof(CMOS_ACCESS_PPI, Write) == 8, "Write is slot 2");

#endif  // MODULE_PLATFORM_CMOS_ACCESS_PPI_H_
