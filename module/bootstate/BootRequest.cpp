#include "module/bootstate/BootRequest.h"

#include "module/bootstate/CmosMap.h"
#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/platform/CmosAccessPpi.h"
#include "module/platform/Pch.h"
#include "module/platform/PlatformPpiLib.h"

EFI_STATUS ReadPrimaryBootRequest(CONST EFI_PEI_SERVICES **PeiServices, UINT8 *Request) {
  return LocateAndReadCmosByte(PeiServices, CMOS_PRIMARY_REQUEST, Request);
}

UINT8 GetBootRequest(CONST EFI_PEI_SERVICES **PeiServices) {
  UINT8 Request = BOOT_REQUEST_NONE;
  CMOS_ACCESS_PPI *Cmos;
  if (EFI_ERROR(LocateCmosAccess(&Cmos))) {
    return BOOT_REQUEST_NONE;
  }

  // CMOS contents cannot be trusted once the RTC well has lost power: the boot request
  // is dropped and neither request byte is read. The module never clears the primary
  // request; that is left to the software that sets it.
  if (RtcPowerLost()) {
    WriteCmosByte(PeiServices, Cmos, CMOS_BOOT_REQUEST, Request);
    return BOOT_REQUEST_NONE;
  }

  if (!EFI_ERROR(ReadPrimaryBootRequest(PeiServices, &Request)) && Request != BOOT_REQUEST_NONE) {
    return Request;
  }

  // A primary request that could not be read counts as none, and so does a boot request
  // whose read fails and leaves the byte untouched.
  Request = BOOT_REQUEST_NONE;
  ReadCmosByte(PeiServices, Cmos, CMOS_BOOT_REQUEST, &Request);
  return Request;
}

EFI_STATUS CountBootAttempt(CONST EFI_PEI_SERVICES **PeiServices) {
  // Without RTC power the stored count means nothing and is left as it is.
  if (RtcPowerLost()) {
    return EFI_UNSUPPORTED;
  }

  CMOS_ACCESS_PPI *Cmos;
  EFI_STATUS Status = LocateCmosAccess(&Cmos);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT8 Count;
  Status = ReadCmosByte(PeiServices, Cmos, CMOS_ATTEMPT_COUNT, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Count = (UINT8)(Count + 1);
  Status = WriteCmosByte(PeiServices, Cmos, CMOS_ATTEMPT_COUNT, Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Count < BOOT_ATTEMPT_LIMIT) {
    return EFI_SUCCESS;
  }

  // The request has had its attempts: reset the count and drop the request, so the
  // next boot is an ordinary one. Only a failure to drop the request is reported in
  // place of the limit itself.
  Count = 0;
  WriteCmosByte(PeiServices, Cmos, CMOS_ATTEMPT_COUNT, Count);
  Status = WriteCmosByte(PeiServices, Cmos, CMOS_BOOT_REQUEST, Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EFI_NOT_READY;
}
