// The status indicator: timed on/off steps of the light that the system controller
// drives through the key "LSSB", in six fixed patterns.
#ifndef MODULE_INDICATOR_INDICATOR_H_
#define MODULE_INDICATOR_INDICATOR_H_

#include "module/platform/ControllerKeyPpi.h"
#include "pi/PiStallPpi.h"

typedef UINT32 INDICATOR_STATE;
constexpr INDICATOR_STATE IndicatorOnPulse = 0;  // on, timed by PULSE_PPI when present
constexpr INDICATOR_STATE IndicatorOn = 1;
constexpr INDICATOR_STATE IndicatorOff = 2;

constexpr UINT32 INDICATOR_PATTERN_COUNT = 6;

/** Lead-in, then pattern 0. @param PeiServices  The services table pointer. **/
VOID IndicatePattern0(CONST EFI_PEI_SERVICES **PeiServices);
/** Lead-in, then pattern 1. @param PeiServices  The services table pointer. **/
VOID IndicatePattern1(CONST EFI_PEI_SERVICES **PeiServices);
/** Lead-in, then pattern 4. @param PeiServices  The services table pointer. **/
VOID IndicatePattern4(CONST EFI_PEI_SERVICES **PeiServices);

/**
  Waits the 2 s lead-in when the indicator is present; writes no key.

  @param PeiServices  The services table pointer; NULL does nothing.
**/
VOID PrepareIndicator(CONST EFI_PEI_SERVICES **PeiServices);

/**
  Plays one pattern.

  @param PeiServices  The services table pointer; NULL does nothing.
  @param Index        The pattern, 0 to 5; anything greater plays nothing.
**/
VOID ShowIndicatorPattern(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Index);

/**
  One step: writes "LSSB", then waits DurationMs.

  @param PeiServices  The services table pointer.
  @param Stall        The located stall PPI; may be NULL (no wait by stall).
  @param Controller   The located controller key PPI.
  @param State        IndicatorOnPulse, IndicatorOn or IndicatorOff.
  @param DurationMs   The step's duration in milliseconds.
**/
VOID IndicatorStep(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_STALL_PPI *Stall,
                   CONTROLLER_KEY_PPI *Controller, INDICATOR_STATE State, UINT32 DurationMs);

/**
  Hands a step's duration to PULSE_PPI.

  @param PeiServices  The services table pointer.
  @param DurationMs   The step's duration in milliseconds.

  @return The status of LocatePpi for PULSE_PPI; the pulse's own result is ignored.
**/
EFI_STATUS PulseForDuration(CONST EFI_PEI_SERVICES **PeiServices, UINT32 DurationMs);

/**
  @param PeiServices  The services table pointer.
  @param Controller   The located controller key PPI.

  @return TRUE when the key "LSOF" can be read.
**/
BOOLEAN IsIndicatorPresent(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller);

#endif  // MODULE_INDICATOR_INDICATOR_H_
