#include "module/handoff/EarlyHandoff.h"

#include "module/bootstate/BootCode.h"
#include "module/bootstate/CmosMap.h"
#include "module/entry/Descriptors.h"
#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/lib/BootModeLib.h"
#include "module/handoff/HibernateScrub.h"
#include "module/handoff/Variables.h"
#include "module/indicator/Indicator.h"
#include "module/lib/StringLib.h"
#include "module/platform/CmosAccessPpi.h"
#include "module/platform/ControllerKeyPpi.h"
#include "module/platform/PchAccess.h"
#include "module/platform/PchRegisters.h"
#include "module/platform/PlatformPpiLib.h"
#include "module/platform/VariableAccessPpi.h"

namespace {

constexpr UINT8 kSpdoAtHandoff = 0x01;
constexpr UINT8 kSipAtHandoff = 0x10;

/**
  Records the boot-progress code of an S3 or S4 resume reaching early hand-off; other
  boots record nothing.

  @param PeiServices  The services table pointer, passed to RecordBootCode.
  @param BootMode     The boot mode read at the start of the handler.
**/
VOID RecordHandoffBootCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  // The code is a trace for the next boot; failing to leave it changes nothing now.
  if (BootMode == BOOT_ON_S4_RESUME || BootMode == BOOT_ON_PLATFORM_S4_RESUME) {
    RecordBootCode(PeiServices, BOOT_CODE_S4_EARLY_HANDOFF);
  } else if (BootMode == BOOT_ON_S3_RESUME) {
    RecordBootCode(PeiServices, BOOT_CODE_S3_EARLY_HANDOFF);
  }
}

/**
  Writes a one-byte controller key, locating CONTROLLER_KEY_PPI anew; a missing PPI or
  a failed write is not reported.

  @param PeiServices  The services table pointer, passed to WriteKey.
  @param Key          The key's code.
  @param Value        The byte written.
**/
VOID WriteControllerByte(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, UINT8 Value) {
  CONTROLLER_KEY_PPI *Controller;
  if (EFI_ERROR(LocateControllerKeys(&Controller))) {
    return;
  }
  WriteKeyByte(PeiServices, Controller, Key, Value);
}

/**
  Publishes the boot mode in "HardwareBootMode" and, when CMOS_UI_FLAGS asks for it,
  writes "BootUIPrefix". The CMOS_UI_FLAGS byte is read even when no variable can be
  written, since its status is the handler's result on an S3 resume.

  @param PeiServices  The services table pointer, passed to every PPI call.
  @param Cmos         The located CMOS_ACCESS_PPI.
  @param BootMode     The boot mode read at the start of the handler.

  @return The status of the CMOS_UI_FLAGS read, unchanged.
**/
EFI_STATUS PublishBootVariables(CONST EFI_PEI_SERVICES **PeiServices, CMOS_ACCESS_PPI *Cmos,
                                EFI_BOOT_MODE BootMode) {
  VARIABLE_ACCESS_PPI *Variables;
  EFI_STATUS Located = LocatePpi(&gVariableAccessPpiGuid, 0, nullptr, (VOID **)&Variables);
  BOOLEAN CanWriteVariables = EFI_ERROR(Located) ? FALSE : TRUE;
  if (CanWriteVariables) {
    Variables->SetVariable(PeiServices, HARDWARE_BOOT_MODE_NAME, &gPlatformVariableGuid,
                           HARDWARE_BOOT_MODE_ATTRIBUTES, sizeof(BootMode), &BootMode);
  }

  // The byte is only looked at after a successful read.
  UINT8 UiFlags;
  EFI_STATUS Status = ReadCmosByte(PeiServices, Cmos, CMOS_UI_FLAGS, &UiFlags);

  if (CanWriteVariables && !EFI_ERROR(Status) && (UiFlags & CMOS_UI_FLAGS_MODERN) != 0) {
    Variables->SetVariable(PeiServices, BOOT_UI_PREFIX_NAME, &gPlatformVariableGuid,
                           BOOT_UI_PREFIX_ATTRIBUTES, Utf16Size(BOOT_UI_PREFIX_MODERN),
                           BOOT_UI_PREFIX_MODERN);
  }
  return Status;
}

/**
  The part of the hand-off that every boot but an S3 resume runs: the scrub when the
  PCH asks for it, the fault-key check, and the registration of the memory-discovered
  handler, in that order.

  @param PeiServices  The services table pointer.

  @return The status of NotifyPpi for MemoryDiscoveredNotifyList, unchanged.
**/
EFI_STATUS PrepareForMemoryDiscovery(CONST EFI_PEI_SERVICES **PeiServices) {
  if (NeedsSignatureScrub()) {
    ScrubHibernateSignature(PeiServices);
  }
  CheckBbadAndIndicate(PeiServices);
  return NotifyPpi(MemoryDiscoveredNotifyList);
}

/**
  Writes the GPIO register of the hand-off, the whole 32 bits at once.
**/
VOID WriteHandoffGpio(VOID) {
  // Bits 0 and 1 of GPIOBASE are not address bits.
  UINT16 GpioBase = PchMmioRead16(LpcConfigAddress(GPIOBASE)) & GPIOBASE_ADDRESS_MASK;
  PchIoWrite32((UINT16)(GpioBase + GPIO_HANDOFF_REGISTER), GPIO_HANDOFF_VALUE);
}

}  // namespace

EFI_STATUS EFIAPI OnEarlyHandoff(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *,
                                 VOID *) {
  CONST EFI_PEI_SERVICES **Services = const_cast<CONST EFI_PEI_SERVICES **>(PeiServices);

  EFI_BOOT_MODE BootMode = CurrentBootMode();

  RecordHandoffBootCode(Services, BootMode);
  WriteControllerByte(Services, KEY_SPDO, kSpdoAtHandoff);
  WriteControllerByte(Services, KEY_SIP, kSipAtHandoff);

  // Without CMOS the boot request cannot be read either, so the hand-off stops here:
  // no variable, no scrub, no memory-discovered handler and no GPIO write.
  CMOS_ACCESS_PPI *Cmos;
  EFI_STATUS Status = LocateCmosAccess(&Cmos);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = PublishBootVariables(Services, Cmos, BootMode);
  if (BootMode == BOOT_ON_S3_RESUME) {
    // An S3 resume always scrubs; it keeps its boot mode, so neither the fault check
    // nor the boot-mode decision runs.
    ScrubHibernateSignature(Services);
  } else {
    Status = PrepareForMemoryDiscovery(Services);
  }

  WriteHandoffGpio();
  return Status;
}

BOOLEAN NeedsSignatureScrub(VOID) {
  if (CurrentBootMode() == BOOT_ON_S3_RESUME) {
    return FALSE;
  }
  UINT8 PmCon2 = PchMmioRead8(LpcConfigAddress(GEN_PMCON_2));
  return (PmCon2 & GEN_PMCON_2_SCRUB_REQUEST) != 0 ? TRUE : FALSE;
}

VOID CheckBbadAndIndicate(CONST EFI_PEI_SERVICES **PeiServices) {
  // A read that fails without touching the byte leaves it 0: no fault to show.
  UINT8 Fault = 0;
  if (EFI_ERROR(LocateAndReadKeyByte(PeiServices, KEY_BBAD, &Fault))) {
    return;
  }
  if (Fault != 0) {
    IndicatePattern4(PeiServices);
  }
}
