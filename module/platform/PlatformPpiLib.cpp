#include "module/platform/PlatformPpiLib.h"

EFI_STATUS ReadCmosByte(CONST EFI_PEI_SERVICES **PeiServices, CMOS_ACCESS_PPI *Cmos, UINT32 Offset,
                        UINT8 *Byte) {
  return Cmos->Read(PeiServices, Cmos, Byte, sizeof(*Byte), Offset);
}

EFI_STATUS WriteCmosByte(CONST EFI_PEI_SERVICES **PeiServices, CMOS_ACCESS_PPI *Cmos, UINT32 Offset,
                         UINT8 Value) {
  return Cmos->Write(PeiServices, Cmos, &Value, sizeof(Value), Offset);
}

EFI_STATUS WriteKeyByte(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller,
                        UINT32 Key, UINT8 Value) {
  return Controller->WriteKey(PeiServices, Controller, Key, sizeof(Value), &Value);
}
