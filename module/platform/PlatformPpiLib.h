// One-byte accesses through the platform PPIs, which several handlers share.
#ifndef MODULE_PLATFORM_PLATFORM_PPI_LIB_H_
#define MODULE_PLATFORM_PLATFORM_PPI_LIB_H_

#include "module/platform/CmosAccessPpi.h"
#include "module/platform/ControllerKeyPpi.h"

/**
  Locates CMOS_ACCESS_PPI, instance 0, through the stored services pointer: for every
  procedure that needs it, each time it runs.

  @param Cmos  Receives the interface; written on success.

  @return The status of LocatePpi.
**/
EFI_STATUS LocateCmosAccess(CMOS_ACCESS_PPI **Cmos);

/**
  Locates CONTROLLER_KEY_PPI, instance 0, through the stored services pointer: for every
  procedure that needs it, each time it runs.

  @param Controller  Receives the interface; written on success.

  @return The status of LocatePpi.
**/
EFI_STATUS LocateControllerKeys(CONTROLLER_KEY_PPI **Controller);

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

/**
  Locates CMOS_ACCESS_PPI anew, instance 0, through the stored services pointer, and reads
  one CMOS byte with it: the two steps of a procedure that needs one byte of CMOS.

  @param PeiServices  The services table pointer, passed to the read.
  @param Offset       The CMOS byte.
  @param Byte         Receives the byte; left alone when the PPI cannot be located.

  @retval EFI_SUCCESS  The byte was read (a warning from the read counts as success).
  @return The LocatePpi error, or the read's error.
**/
EFI_STATUS LocateAndReadCmosByte(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Offset, UINT8 *Byte);

/**
  Locates CONTROLLER_KEY_PPI anew, instance 0, through the stored services pointer, and
  reads a one-byte key with it. The read's status is not reported: a caller that must see
  a failed read as 0 presets the byte.

  @param PeiServices  The services table pointer, passed to ReadKey.
  @param Key          The key's code.
  @param Byte         Receives the byte, as ReadKey leaves it.

  @return The status of LocatePpi; ReadKey was called only when it succeeded.
**/
EFI_STATUS LocateAndReadKeyByte(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, UINT8 *Byte);

#endif  // MODULE_PLATFORM_PLATFORM_PPI_LIB_H_
