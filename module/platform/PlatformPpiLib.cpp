/*
 * Wraps the CMOS and controller-key interfaces in one-byte calls. The plain read and write helpers
 * need an interface the caller has already located, while the combined ones locate it themselves
 * and return before using the pointer if that fails. Nothing is cached between calls.
 */
#include "module/platform/PlatformPpiLib.h"

#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"

EFI_STATUS LocateCmosAccess(CMOS_ACCESS_PPI **Cmos) {
  return LocatePpi(&gCmosAccessPpiGuid, 0, nullptr, (VOID **)Cmos);
}

EFI_STATUS LocateControllerKeys(CONTROLLER_KEY_PPI **Controller) {
  return LocatePpi(&gControllerKeyPpiGuid, 0, nullptr, (VOID **)Controller);
}

EFI_STATUS ReadCmosByte(CONST EFI_PEI_SERVICES **PeiServices, CMOS_ACCESS_PPI *Cmos, UINT32 Offset,
                        UINT8 *Byte) {
  return Cmos->Read(PeiServices, Cmos, Byte, sizeof(*Byte), Offset);
}

EFI_STATUS WriteCmosByte(CONST EFI_PEI_SERVICES **PeiServices, CMOS_ACCESS_PPI *Cmos, UINT32 Offset,
                         UINT8 Value) {
  // The interface takes a buffer address even for writes, so it gets the address of this
  // function's own copy of the byte, valid only during the call.
  return Cmos->Write(PeiServices, Cmos, &Value, sizeof(Value), Offset);
}

EFI_STATUS WriteKeyByte(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller,
                        UINT32 Key, UINT8 Value) {
  return Controller->WriteKey(PeiServices, Controller, Key, sizeof(Value), &Value);
}

EFI_STATUS LocateAndReadCmosByte(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Offset, UINT8 *Byte) {
  CMOS_ACCESS_PPI *Cmos;
  EFI_STATUS Status = LocateCmosAccess(&Cmos);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReadCmosByte(PeiServices, Cmos, Offset, Byte);
  // Error statuses pass through unchanged; anything else, warnings included, is folded into
  // EFI_SUCCESS.
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

EFI_STATUS LocateAndReadKeyByte(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, UINT8 *Byte) {
  CONTROLLER_KEY_PPI *Controller;
  EFI_STATUS Status = LocateControllerKeys(&Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Status keeps the locate result, so success here does not prove that Byte was filled.
  Controller->ReadKey(PeiServices, Controller, Key, sizeof(*Byte), Byte);
  return Status;
}
