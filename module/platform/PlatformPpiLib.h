// One-byte accesses through the platform PPIs, which several handlers share.
#ifndef MODULE_PLATFORM_PLATFORM_PPI_LIB_H_
#define MODULE_PLATFORM_PLATFORM_PPI_LIB_H_

#include "module/platform/CmosAccessPpi.h"
#include "module/platform/ControllerKeyPpi.h"

/**
  Reads one CMOS byte.

  @param PeiServices  The services table pointer, passed to the read.
  @param Cmos         The located CMOS_ACCESS_PPI.
  @param Offset       The CMOS byte.
  @param Byte         Receives the byte; left as the PPI leaves it on failure.

  @return The status of the read.
**/
EFI_STATUS ReadCmosByte(CONST EFI_PEI_SERVICES **PeiServices, CMOS_ACCESS_PPI *Cmos, UINT32 Offset,
                        UINT8 *Byte);

/**
  Writes one CMOS byte.

  @param PeiServices  The services table pointer, passed to the write.
  @param Cmos         The located CMOS_ACCESS_PPI.
  @param Offset       The CMOS byte.
  @param Value        The byte written.

  @return The status of the write.
**/
EFI_STATUS WriteCmosByte(CONST EFI_PEI_SERVICES **PeiServices, CMOS_ACCESS_PPI *Cmos, UINT32 Offset,
                         UINT8 Value);

/**
  Writes a one-byte controller key.

  @param PeiServices  The services table pointer, passed to WriteKey.
  @param Controller   The located CONTROLLER_KEY_PPI.
  @param Key          The key's code.
  @param Value        The byte written.

  @return The status of WriteKey.
**/
EFI_STATUS WriteKeyByte(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller,
                        UINT32 Key, UINT8 Value);

#endif  // MODULE_PLATFORM_PLATFORM_PPI_LIB_H_
