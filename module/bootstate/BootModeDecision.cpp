#include "module/bootstate/BootModeDecision.h"

#include "module/bootstate/BootCode.h"
#include "module/bootstate/BootRequest.h"
#include "module/bootstate/BootStateHobs.h"
#include "module/entry/Descriptors.h"
#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/lib/BootModeLib.h"
#include "module/platform/ControllerKeyPpi.h"
#include "module/platform/PlatformPpiLib.h"

namespace {

// The value of "zDBG" that opens the debug gate; any other value keeps it shut.
constexpr UINT8 kDebugGateOpen = 2;

/**
  Records the memory-discovery boot code of an S3 or S4 resume; any other boot mode
  records nothing. The status is not needed: nothing reads the code back in this boot.

  @param PeiServices  The services table pointer, passed to RecordBootCode.
  @param BootMode     The boot mode read at memory discovery.
**/
VOID RecordMemoryDiscoveredCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  if (BootMode == BOOT_ON_PLATFORM_S4_RESUME || BootMode == BOOT_ON_S4_RESUME) {
    RecordBootCode(PeiServices, BOOT_CODE_S4_MEMORY_DISCOVERED);
  } else if (BootMode == BOOT_ON_S3_RESUME) {
    RecordBootCode(PeiServices, BOOT_CODE_S3_MEMORY_DISCOVERED);
  }
}

/**
  Sets recovery mode and, right after, installs EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI to
  tell the rest of the firmware.

  @param BootMode  The caller's boot mode, set to BOOT_IN_RECOVERY_MODE.
**/
VOID EnterRecoveryMode(EFI_BOOT_MODE *BootMode) {
  *BootMode = BOOT_IN_RECOVERY_MODE;
  InstallPpi(RecoveryModePpiList);
}

/**
  Applies a counted recovery request: recovery while the attempt count allows it,
  full configuration once it refuses.

  @param PeiServices  The services table pointer, passed to CountBootAttempt.
  @param BootMode     The caller's boot mode, changed in place.
**/
VOID ApplyRecoveryRequest(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  if (EFI_ERROR(CountBootAttempt(PeiServices))) {
    *BootMode = BOOT_WITH_FULL_CONFIGURATION;
    return;
  }
  EnterRecoveryMode(BootMode);
}

/**
  Applies a flash-update request: flash update while the attempt count allows it,
  full configuration once it refuses.

  @param PeiServices  The services table pointer, passed to CountBootAttempt.
  @param BootMode     The caller's boot mode, changed in place.
**/
VOID ApplyFlashUpdateRequest(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  *BootMode = BOOT_ON_FLASH_UPDATE;
  if (EFI_ERROR(CountBootAttempt(PeiServices))) {
    *BootMode = BOOT_WITH_FULL_CONFIGURATION;
  }
}

/**
  Applies a gated recovery request: the attempt is counted first, so the request is
  dropped at the limit even while the gate stays shut; an open gate then sets recovery
  whatever the count said.

  @param PeiServices  The services table pointer, passed to CountBootAttempt and
                      CheckDebugGate.
  @param BootMode     The caller's boot mode, changed in place.
**/
VOID ApplyGatedRecoveryRequest(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  if (EFI_ERROR(CountBootAttempt(PeiServices))) {
    *BootMode = BOOT_WITH_FULL_CONFIGURATION;
  }
  if (EFI_ERROR(CheckDebugGate(PeiServices))) {
    return;
  }
  InstallPpi(GatedRecoveryMarkerPpiList);
  EnterRecoveryMode(BootMode);
}

}  // namespace

EFI_STATUS EFIAPI OnMemoryDiscovered(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *,
                                     VOID *) {
  CONST EFI_PEI_SERVICES **Services = const_cast<CONST EFI_PEI_SERVICES **>(PeiServices);

  EFI_BOOT_MODE BootMode = CurrentBootMode();

  RecordMemoryDiscoveredCode(Services, BootMode);
  PublishBootStateHobs(Services, BootMode);
  UINT8 Request = GetBootRequest(Services);
  ApplyBootRequest(Services, Request, &BootMode);

  // Set on every path, also when the boot mode is unchanged.
  return SetBootMode(BootMode);
}

VOID ApplyBootRequest(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Request,
                      EFI_BOOT_MODE *BootMode) {
  // Install statuses are not examined: the request alone settles the boot mode, whether
  // or not its PPIs could be installed.
  switch (Request) {
    case BOOT_REQUEST_RECOVERY_ONCE:
      InstallPpi(RequestOneMarkerPpiList);
      EnterRecoveryMode(BootMode);
      break;
    case BOOT_REQUEST_RECOVERY:
      ApplyRecoveryRequest(PeiServices, BootMode);
      break;
    case BOOT_REQUEST_FLASH_UPDATE:
      ApplyFlashUpdateRequest(PeiServices, BootMode);
      break;
    case BOOT_REQUEST_O:
      InstallPpi(RequestOMarkerPpiList);
      ApplyGatedRecoveryRequest(PeiServices, BootMode);
      break;
    case BOOT_REQUEST_R:
      ApplyGatedRecoveryRequest(PeiServices, BootMode);
      break;
    default:
      // No request, or one this firmware does not know: the boot mode stays as it is.
      break;
  }
}

EFI_STATUS CheckDebugGate(CONST EFI_PEI_SERVICES **PeiServices) {
  // A read that fails and leaves the byte untouched keeps the gate shut.
  UINT8 Gate = 0;
  EFI_STATUS Status = LocateAndReadKeyByte(PeiServices, KEY_ZDBG, &Gate);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Gate == kDebugGateOpen ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
