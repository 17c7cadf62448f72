#include "module/finalize/Finalize.h"

#include "module/bootstate/BootRequest.h"
#include "module/bootstate/CmosMap.h"
#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/lib/BootModeLib.h"
#include "module/finalize/RecoveryIndication.h"
#include "module/lib/MemoryLib.h"
#include "module/platform/CmosAccessPpi.h"
#include "module/platform/ControllerKeyPpi.h"
#include "module/platform/Pch.h"
#include "module/platform/PchAccess.h"
#include "module/platform/PchRegisters.h"
#include "module/platform/PlatformPpiLib.h"
#include "module/platform/PowerActionPpi.h"

namespace {

// The values finalisation writes; early hand-off writes "SPDO" = 1 and "SIP " = 0x10
// into the same keys at every boot.
constexpr UINT8 kSpdoAtFinalize = 0x00;
constexpr UINT8 kSipAtFinalize = 0x11;
constexpr UINT8 kAupoAtFinalize = 0x01;

// A range of LPC device IDs, both ends included.
struct DEVICE_ID_RANGE {
  UINT16 First;
  UINT16 Last;
};

// The LPC device IDs of the LP parts.
constexpr DEVICE_ID_RANGE kLpDeviceIdRanges[] = {
    {LP_DEVICE_ID_FIRST_LOW, LP_DEVICE_ID_LAST_LOW},
    {LP_DEVICE_ID_FIRST_HIGH, LP_DEVICE_ID_LAST_HIGH},
};

// What the read of "SIPB" showed and, when it failed, what became of Top Swap.
enum SIPB_OUTCOME : UINT8 {
  SipbIsZero,
  SipbIsNotZero,
  SipbFailedTopSwapUntouched,  // Top Swap was clear, or the part is not an LP part
  SipbFailedTopSwapCleared,    // Top Swap was set and reads clear after the write
  SipbFailedTopSwapStuck,      // Top Swap was set and still reads set after the write
};

// The "SIP " and "SPDO" writes that follow the "SIPB" read, and whether finalisation
// goes on to CMOS afterwards.
enum KEY_DECISION : UINT8 {
  StopWithoutWrites,
  GoOnWithoutWrites,
  GoOnAfterSip,         // "SIP " = 0x11
  GoOnAfterSipAndSpdo,  // "SIP " = 0x11, then "SPDO" = 0
};

/**
  Tells whether this boot is one that finalisation closes.

  @param Request   The boot request.
  @param BootMode  The boot mode.

  @return TRUE for boot request 1, 2 or 0x72, or for BOOT_ON_FLASH_UPDATE.
**/
BOOLEAN IsBootToFinalize(UINT8 Request, EFI_BOOT_MODE BootMode) {
  if (Request == BOOT_REQUEST_RECOVERY_ONCE || Request == BOOT_REQUEST_RECOVERY ||
      Request == BOOT_REQUEST_R) {
    return TRUE;
  }
  return BootMode == BOOT_ON_FLASH_UPDATE ? TRUE : FALSE;
}

/**
  Reads the LPC device ID.

  @return TRUE when it lies in one of the LP parts' ranges.
**/
BOOLEAN IsLpDevice(VOID) {
  UINT16 DeviceId = PchMmioRead16(LpcConfigAddress(LPC_DEVICE_ID));
  for (CONST DEVICE_ID_RANGE &Range : kLpDeviceIdRanges) {
    if (DeviceId >= Range.First && DeviceId <= Range.Last) {
      return TRUE;
    }
  }
  return FALSE;
}

/** @return BUC, at the root-complex base read anew. **/
UINT8 ReadBuc(VOID) { return PchMmioRead8(RootComplexBase() + BUC); }

/** @param Value  The byte written to BUC, at the root-complex base read anew. **/
VOID WriteBuc(UINT8 Value) { PchMmioWrite8(RootComplexBase() + BUC, Value); }

/**
  Runs when "SIPB" cannot be read: reads BUC and, on an LP part with Top Swap set, writes
  it back with Top Swap cleared and reads it again. BUC is written at most once.

  @param LpDevice  Whether the PCH is an LP part.

  @retval SipbFailedTopSwapUntouched  BUC was not written.
  @retval SipbFailedTopSwapCleared    Top Swap reads clear after the write.
  @retval SipbFailedTopSwapStuck      Top Swap still reads set after the write.
**/
SIPB_OUTCOME ClearTopSwap(BOOLEAN LpDevice) {
  UINT8 Buc = ReadBuc();
  if (!LpDevice || (Buc & BUC_TOP_SWAP) == 0) {
    return SipbFailedTopSwapUntouched;
  }
  WriteBuc((UINT8)(Buc & ~BUC_TOP_SWAP));
  return (ReadBuc() & BUC_TOP_SWAP) != 0 ? SipbFailedTopSwapStuck : SipbFailedTopSwapCleared;
}

/**
  Reads "SIPB", size 1, and falls back on Top Swap when it cannot be read. The byte is
  looked at only after a successful read.

  @param PeiServices  The services table pointer.
  @param Controller   The located controller key PPI.
  @param LpDevice     Whether the PCH is an LP part.

  @retval SipbIsZero     "SIPB" was read and is 0.
  @retval SipbIsNotZero  "SIPB" was read and is not 0.
  @return What ClearTopSwap returned, when "SIPB" could not be read.
**/
SIPB_OUTCOME ReadSipb(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller,
                      BOOLEAN LpDevice) {
  UINT8 Sipb;
  if (EFI_ERROR(Controller->ReadKey(PeiServices, Controller, KEY_SIPB, sizeof Sipb, &Sipb))) {
    return ClearTopSwap(LpDevice);
  }
  return Sipb == 0 ? SipbIsZero : SipbIsNotZero;
}

/**
  The decision on an LP part with the override strap released ("SPDO" = 0 is already
  written): finalisation goes on, with "SIP " = 0x11 once "SIPB" answered or Top Swap had
  been set.

  @param Outcome  What the "SIPB" read showed.

  @retval GoOnWithoutWrites  "SIPB" failed and Top Swap was clear.
  @retval GoOnAfterSip       Any other outcome.
**/
KEY_DECISION DecideWithStrapReleased(SIPB_OUTCOME Outcome) {
  return Outcome == SipbFailedTopSwapUntouched ? GoOnWithoutWrites : GoOnAfterSip;
}

/**
  The decision on an LP part with the override strap asserted: finalisation goes on only
  when "SIPB" reads 0, or when it cannot be read and Top Swap stays set although cleared.

  @param Outcome  What the "SIPB" read showed.

  @retval GoOnAfterSipAndSpdo  "SIPB" is 0, or Top Swap is stuck.
  @retval StopWithoutWrites    Any other outcome.
**/
KEY_DECISION DecideWithStrapAsserted(SIPB_OUTCOME Outcome) {
  if (Outcome == SipbIsZero || Outcome == SipbFailedTopSwapStuck) {
    return GoOnAfterSipAndSpdo;
  }
  return StopWithoutWrites;
}

/**
  Decides the "SIP " and "SPDO" writes that follow the "SIPB" read, and whether
  finalisation goes on.

  @param StrapAsserted  Whether the flash-descriptor override strap is asserted.
  @param LpDevice       Whether the PCH is an LP part.
  @param Outcome        What the "SIPB" read showed.

  @retval StopWithoutWrites    Nothing is written and finalisation ends.
  @retval GoOnWithoutWrites    Nothing is written and finalisation goes on.
  @retval GoOnAfterSip         "SIP " = 0x11, then finalisation goes on.
  @retval GoOnAfterSipAndSpdo  "SIP " = 0x11 and "SPDO" = 0, then finalisation goes on.
**/
KEY_DECISION DecideKeyWrites(BOOLEAN StrapAsserted, BOOLEAN LpDevice, SIPB_OUTCOME Outcome) {
  if (!LpDevice) {
    // Only an LP part takes "SIP "; elsewhere the strap alone decides whether to go on.
    return StrapAsserted ? StopWithoutWrites : GoOnWithoutWrites;
  }
  return StrapAsserted ? DecideWithStrapAsserted(Outcome) : DecideWithStrapReleased(Outcome);
}

/**
  Makes the key writes of a decision, in its order; their statuses are ignored.

  @param PeiServices  The services table pointer.
  @param Controller   The located controller key PPI.
  @param Decision     The decision.

  @return TRUE when finalisation goes on.
**/
BOOLEAN ApplyKeyDecision(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller,
                         KEY_DECISION Decision) {
  if (Decision == GoOnAfterSip || Decision == GoOnAfterSipAndSpdo) {
    WriteKeyByte(PeiServices, Controller, KEY_SIP, kSipAtFinalize);
  }
  if (Decision == GoOnAfterSipAndSpdo) {
    WriteKeyByte(PeiServices, Controller, KEY_SPDO, kSpdoAtFinalize);
  }
  return Decision != StopWithoutWrites ? TRUE : FALSE;
}

/**
  Sets "SPDO" and "SIP " from the override strap, the LPC device ID and "SIPB", clearing
  Top Swap on the way when "SIPB" cannot be read on an LP part with Top Swap set.

  @param PeiServices  The services table pointer.
  @param Controller   The located controller key PPI.

  @return TRUE when finalisation goes on to CMOS.
**/
BOOLEAN SetSpdoAndSipKeys(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller) {
  BOOLEAN StrapAsserted = OverrideStrapAsserted();
  if (!StrapAsserted) {
    // With the strap released "SPDO" = 0 is due whatever "SIPB" says, so it goes first.
    WriteKeyByte(PeiServices, Controller, KEY_SPDO, kSpdoAtFinalize);
  }
  BOOLEAN LpDevice = IsLpDevice();
  SIPB_OUTCOME Outcome = ReadSipb(PeiServices, Controller, LpDevice);
  return ApplyKeyDecision(PeiServices, Controller,
                          DecideKeyWrites(StrapAsserted, LpDevice, Outcome));
}

/**
  Lowers CMOS_ATTEMPT_COUNT by one, never below 0, and writes it back also when it is
  unchanged; a failed write is ignored.

  @param PeiServices  The services table pointer.
  @param Cmos         The located CMOS access PPI.

  @retval EFI_SUCCESS  The count was read.
  @return The error of the read; nothing was written.
**/
EFI_STATUS LowerAttemptCount(CONST EFI_PEI_SERVICES **PeiServices, CMOS_ACCESS_PPI *Cmos) {
  UINT8 Count;
  EFI_STATUS Status = ReadCmosByte(PeiServices, Cmos, CMOS_ATTEMPT_COUNT, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Count != 0) {
    Count--;
  }
  WriteCmosByte(PeiServices, Cmos, CMOS_ATTEMPT_COUNT, Count);
  return EFI_SUCCESS;
}

/**
  Copies CMOS_PRIMARY_REQUEST into CMOS_BOOT_REQUEST when it is not 0. The read's status
  is not tested: a read that leaves the byte alone counts as no primary request.

  @param PeiServices  The services table pointer.
  @param Cmos         The located CMOS access PPI.

  @retval EFI_SUCCESS  The request was copied, or there was none to copy.
  @return The error of the CMOS_BOOT_REQUEST write.
**/
EFI_STATUS CopyPrimaryRequest(CONST EFI_PEI_SERVICES **PeiServices, CMOS_ACCESS_PPI *Cmos) {
  UINT8 Primary = 0;
  ReadPrimaryBootRequest(PeiServices, &Primary);
  if (Primary == 0) {
    return EFI_SUCCESS;
  }
  return WriteCmosByte(PeiServices, Cmos, CMOS_BOOT_REQUEST, Primary);
}

/**
  Reads the 32 bytes of "HBKP" and writes them in one piece at CMOS_KEY_COPY. The value
  may be a secret, so the stack buffer is cleared once the read has been made, whatever
  followed.

  @param PeiServices  The services table pointer.
  @param Controller   The located controller key PPI.
  @param Cmos         The located CMOS access PPI.

  @retval EFI_SUCCESS  All 32 bytes were written.
  @return The error of ReadKey, or of the CMOS write.
**/
EFI_STATUS CopyHbkpToCmos(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller,
                          CMOS_ACCESS_PPI *Cmos) {
  UINT8 Key[CMOS_KEY_COPY_SIZE];
  EFI_STATUS Status = Controller->ReadKey(PeiServices, Controller, KEY_HBKP, sizeof Key, Key);
  if (!EFI_ERROR(Status)) {
    Status = Cmos->Write(PeiServices, Cmos, Key, sizeof Key, CMOS_KEY_COPY);
  }
  SecureZeroBytes(Key, sizeof Key);
  return Status;
}

/**
  Copies "HBKP" into CMOS and, only when all of it was written, sets CMOS_KEY_COPY_MARK;
  a failed copy leaves the mark as it was, and a failed mark write is ignored.

  @param PeiServices  The services table pointer.
  @param Controller   The located controller key PPI.
  @param Cmos         The located CMOS access PPI.
**/
VOID SaveHbkpCopy(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller,
                  CMOS_ACCESS_PPI *Cmos) {
  if (!EFI_ERROR(CopyHbkpToCmos(PeiServices, Controller, Cmos))) {
    WriteCmosByte(PeiServices, Cmos, CMOS_KEY_COPY_MARK, CMOS_KEY_COPY_MARK_VALUE);
  }
}

/**
  Lowers the attempt count, copies the primary request and saves the copy of "HBKP".

  @param PeiServices  The services table pointer.
  @param Controller   The located controller key PPI.

  @retval EFI_SUCCESS  Finalisation goes on to "AUPO": the count and the request were
                       handled (the "HBKP" copy may have failed), or CMOS_ACCESS_PPI is
                       missing and CMOS was left alone.
  @return The error of the attempt-count read or of the CMOS_BOOT_REQUEST write, which
          ends finalisation.
**/
EFI_STATUS CloseBootInCmos(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller) {
  CMOS_ACCESS_PPI *Cmos;
  if (EFI_ERROR(LocateCmosAccess(&Cmos))) {
    // Without CMOS access the count and the copies are skipped; "AUPO" and the power
    // action still follow.
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = LowerAttemptCount(PeiServices, Cmos);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CopyPrimaryRequest(PeiServices, Cmos);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SaveHbkpCopy(PeiServices, Controller, Cmos);
  return EFI_SUCCESS;
}

}  // namespace

VOID FinalizeRecoveryBoot(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_BOOT_MODE BootMode = CurrentBootMode();
  UINT8 Request = GetBootRequest(PeiServices);
  if (!IsBootToFinalize(Request, BootMode)) {
    return;
  }
  POWER_ACTION_PPI *PowerAction;
  if (EFI_ERROR(LocatePpi(&gPowerActionPpiGuid, 0, nullptr, (VOID **)&PowerAction))) {
    return;
  }
  CONTROLLER_KEY_PPI *Controller;
  if (EFI_ERROR(LocateControllerKeys(&Controller))) {
    return;
  }
  if (!SetSpdoAndSipKeys(PeiServices, Controller)) {
    return;
  }
  if (EFI_ERROR(CloseBootInCmos(PeiServices, Controller))) {
    return;
  }
  if (EFI_ERROR(WriteKeyByte(PeiServices, Controller, KEY_AUPO, kAupoAtFinalize))) {
    return;
  }
  PowerAction->PowerAction(PowerAction, POWER_ACTION_AFTER_RECOVERY);
}

EFI_STATUS EFIAPI OnFinalize(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *,
                             VOID *) {
  CONST EFI_PEI_SERVICES **Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  FinalizeRecoveryBoot(Services);
  ReportRecoveryIndication(Services);
  return EFI_SUCCESS;
}
