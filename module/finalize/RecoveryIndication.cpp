#include "module/finalize/RecoveryIndication.h"

#include "module/bootstate/CmosMap.h"
#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/indicator/Indicator.h"
#include "module/platform/PlatformPpiLib.h"

namespace {

// The attempt count at which a recovery boot is reported with pattern 1.
constexpr UINT8 kReportedAttemptCount = 1;

}  // namespace

VOID ReportRecoveryIndication(CONST EFI_PEI_SERVICES **PeiServices) {
  UINT8 AttemptCount;
  if (EFI_ERROR(LocateAndReadCmosByte(PeiServices, CMOS_ATTEMPT_COUNT, &AttemptCount))) {
    return;
  }
  EFI_BOOT_MODE BootMode;
  if (EFI_ERROR(GetBootMode(&BootMode))) {
    return;
  }
  SelectRecoveryIndication(PeiServices, BootMode, AttemptCount);
}

VOID SelectRecoveryIndication(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode,
                              UINT8 AttemptCount) {
  // The marker carries no interface; only whether it can be located matters.
  VOID *RequestOneMarker;
  if (!EFI_ERROR(LocatePpi(&gRequestOneMarkerPpiGuid, 0, nullptr, &RequestOneMarker))) {
    IndicatePattern0(PeiServices);
    return;
  }
  if (BootMode == BOOT_IN_RECOVERY_MODE && AttemptCount == kReportedAttemptCount) {
    IndicatePattern1(PeiServices);
  }
}
