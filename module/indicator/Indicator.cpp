#include "module/indicator/Indicator.h"

#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/platform/PulsePpi.h"

namespace {

constexpr UINT32 kMicrosecondsPerMillisecond = 1000;
constexpr UINTN kLeadInMicroseconds = 2000000;  // 2 s before every pattern

constexpr UINT16 kLightOff = 0;
constexpr UINT16 kLightOn = 1;

// One step in 16 bits: the state written to "LSSB" in the top two bits and how long it is
// held, in milliseconds, below them.
typedef UINT16 INDICATOR_STEP;

constexpr UINT32 kStepStateShift = 14;
constexpr UINT32 kStepDurationMask = (1u << kStepStateShift) - 1;

constexpr INDICATOR_STEP Step(INDICATOR_STATE State, UINT32 DurationMs) {
  return (INDICATOR_STEP)((State << kStepStateShift) | DurationMs);
}
constexpr INDICATOR_STEP Off(UINT32 DurationMs) { return Step(IndicatorOff, DurationMs); }
constexpr INDICATOR_STEP On(UINT32 DurationMs) { return Step(IndicatorOn, DurationMs); }
constexpr INDICATOR_STEP Pulse(UINT32 DurationMs) { return Step(IndicatorOnPulse, DurationMs); }

constexpr INDICATOR_STATE StepState(INDICATOR_STEP Step) { return Step >> kStepStateShift; }
constexpr UINT32 StepDurationMs(INDICATOR_STEP Step) { return Step & kStepDurationMask; }

// One or two steps played Repeat times in a row, as in "3 x (off 350, pulse 200)".
struct INDICATOR_GROUP {
  UINT8 Repeat;
  UINT8 StepCount;
  INDICATOR_STEP Steps[2];
};

constexpr INDICATOR_GROUP Once(INDICATOR_STEP First) { return {1, 1, {First, 0}}; }
constexpr INDICATOR_GROUP Times(UINT8 Repeat, INDICATOR_STEP First, INDICATOR_STEP Second) {
  return {Repeat, 2, {First, Second}};
}

// The groups of all six patterns, one pattern after the other.
constexpr INDICATOR_GROUP kGroups[] = {
    // 0: SOS, for a recovery entered through request 1.
    Times(3, Off(350), Pulse(200)), Times(3, Off(350), Pulse(500)), Once(Off(350)),
    Times(3, Pulse(200), Off(350)),
    // 1: fast blinking, for a recovery boot whose attempt count stands at 1; left on.
    Times(20, Off(50), On(50)),
    // 2: one long pulse.
    Once(Pulse(500)), Once(Off(4500)),
    // 3: three pulses and a long pause.
    Times(3, Pulse(500), Off(300)), Once(Off(2600)),
    // 4: five blinks, the controller's fault key "BBAD" is set.
    Once(Off(300)), Times(5, On(500), Off(300)),
    // 5: ten fast blinks ending with a pulse; left on.
    Times(10, Off(100), On(100)), Once(Pulse(300)),
};

// A pattern: where its groups lie in kGroups, and whether it is shown only when the
// controller reports an indicator light.
struct INDICATOR_PATTERN {
  UINT8 FirstGroup;
  UINT8 GroupCount;
  BOOLEAN NeedsIndicator;
};

constexpr INDICATOR_PATTERN kPatterns[INDICATOR_PATTERN_COUNT] = {
    {0, 4, FALSE}, {4, 1, TRUE}, {5, 2, FALSE}, {7, 2, FALSE}, {9, 2, TRUE}, {11, 2, TRUE},
};

static_assert(kPatterns[INDICATOR_PATTERN_COUNT - 1].FirstGroup +
                      kPatterns[INDICATOR_PATTERN_COUNT - 1].GroupCount ==
                  sizeof(kGroups) / sizeof(kGroups[0]),
              "every group belongs to a pattern");

/**
  Counts the steps of a pattern; used to check the table as it is built.

  @param Pattern  The pattern.

  @return The number of IndicatorStep calls the pattern makes.
**/
constexpr UINT32 PatternStepCount(const INDICATOR_PATTERN &Pattern) {
  UINT32 Count = 0;
  for (UINT32 Index = Pattern.FirstGroup; Index < Pattern.FirstGroup + Pattern.GroupCount; Index++) {
    Count += kGroups[Index].Repeat * kGroups[Index].StepCount;
  }
  return Count;
}

/**
  Adds up the durations of a pattern; used to check the table as it is built.

  @param Pattern  The pattern.

  @return The sum of the step durations in milliseconds.
**/
constexpr UINT32 PatternLengthMs(const INDICATOR_PATTERN &Pattern) {
  UINT32 Length = 0;
  for (UINT32 Index = Pattern.FirstGroup; Index < Pattern.FirstGroup + Pattern.GroupCount; Index++) {
    const INDICATOR_GROUP &Group = kGroups[Index];
    for (UINT32 Step = 0; Step < Group.StepCount; Step++) {
      Length += Group.Repeat * StepDurationMs(Group.Steps[Step]);
    }
  }
  return Length;
}

static_assert(PatternStepCount(kPatterns[0]) == 19 && PatternLengthMs(kPatterns[0]) == 6200,
              "pattern 0");
static_assert(PatternStepCount(kPatterns[1]) == 40 && PatternLengthMs(kPatterns[1]) == 2000,
              "pattern 1");
static_assert(PatternStepCount(kPatterns[2]) == 2 && PatternLengthMs(kPatterns[2]) == 5000,
              "pattern 2");
static_assert(PatternStepCount(kPatterns[3]) == 7 && PatternLengthMs(kPatterns[3]) == 5000,
              "pattern 3");
static_assert(PatternStepCount(kPatterns[4]) == 11 && PatternLengthMs(kPatterns[4]) == 4300,
              "pattern 4");
static_assert(PatternStepCount(kPatterns[5]) == 21 && PatternLengthMs(kPatterns[5]) == 2300,
              "pattern 5");
static_assert(StepState(Pulse(300)) == IndicatorOnPulse && StepState(Off(4500)) == IndicatorOff &&
                  StepDurationMs(Off(4500)) == 4500,
              "a step keeps its state and duration");

/**
  Plays every step of one pattern, unless the pattern needs an indicator that the
  controller does not report.

  @param PeiServices  The services table pointer.
  @param Stall        The located stall PPI.
  @param Controller   The located controller key PPI.
  @param Pattern      The pattern.
**/
VOID PlayPattern(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_STALL_PPI *Stall,
                 CONTROLLER_KEY_PPI *Controller, const INDICATOR_PATTERN &Pattern) {
  if (Pattern.NeedsIndicator && !IsIndicatorPresent(PeiServices, Controller)) {
    return;
  }
  const INDICATOR_GROUP *End = &kGroups[Pattern.FirstGroup + Pattern.GroupCount];
  for (const INDICATOR_GROUP *Group = &kGroups[Pattern.FirstGroup]; Group != End; Group++) {
    for (UINT32 Round = Group->Repeat; Round != 0; Round--) {
      for (const INDICATOR_STEP *Step = Group->Steps; Step != Group->Steps + Group->StepCount; Step++) {
        IndicatorStep(PeiServices, Stall, Controller, StepState(*Step), StepDurationMs(*Step));
      }
    }
  }
}

/**
  The lead-in followed by one pattern: what every entry point shows.

  @param PeiServices  The services table pointer.
  @param Index        The pattern.
**/
VOID IndicateWithLeadIn(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Index) {
  PrepareIndicator(PeiServices);
  ShowIndicatorPattern(PeiServices, Index);
}

}  // namespace

VOID IndicatePattern0(CONST EFI_PEI_SERVICES **PeiServices) { IndicateWithLeadIn(PeiServices, 0); }

VOID IndicatePattern1(CONST EFI_PEI_SERVICES **PeiServices) { IndicateWithLeadIn(PeiServices, 1); }

VOID IndicatePattern4(CONST EFI_PEI_SERVICES **PeiServices) { IndicateWithLeadIn(PeiServices, 4); }

VOID PrepareIndicator(CONST EFI_PEI_SERVICES **PeiServices) {
  if (PeiServices == nullptr) {
    return;
  }
  CONTROLLER_KEY_PPI *Controller;
  if (EFI_ERROR(LocatePpiThrough(PeiServices, &gControllerKeyPpiGuid, (VOID **)&Controller))) {
    return;
  }
  // The lead-in lets the eye find the light; with no light the boot is not held.
  if (!IsIndicatorPresent(PeiServices, Controller)) {
    return;
  }
  CONST EFI_PEI_STALL_PPI *Stall;
  if (EFI_ERROR(LocatePpiThrough(PeiServices, &gEfiPeiStallPpiGuid, (VOID **)&Stall))) {
    return;
  }
  Stall->Stall(PeiServices, Stall, kLeadInMicroseconds);
}

VOID ShowIndicatorPattern(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Index) {
  if (PeiServices == nullptr) {
    return;
  }
  CONST EFI_PEI_STALL_PPI *Stall;
  if (EFI_ERROR(LocatePpiThrough(PeiServices, &gEfiPeiStallPpiGuid, (VOID **)&Stall))) {
    return;
  }
  CONTROLLER_KEY_PPI *Controller;
  if (EFI_ERROR(LocatePpiThrough(PeiServices, &gControllerKeyPpiGuid, (VOID **)&Controller))) {
    return;
  }
  if (Index >= INDICATOR_PATTERN_COUNT) {
    return;
  }
  PlayPattern(PeiServices, Stall, Controller, kPatterns[Index]);
}

VOID IndicatorStep(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_STALL_PPI *Stall,
                   CONTROLLER_KEY_PPI *Controller, INDICATOR_STATE State, UINT32 DurationMs) {
  // A failed write still waits: the pattern keeps its rhythm whatever the controller did.
  UINT16 Light = (State == IndicatorOff) ? kLightOff : kLightOn;
  Controller->WriteKey(PeiServices, Controller, KEY_LSSB, sizeof(Light), &Light);

  if (DurationMs == 0) {
    return;
  }
  // The pulse call itself is the step's wait, whatever it returns; only a missing
  // PULSE_PPI falls back to the stall.
  if (State == IndicatorOnPulse && !EFI_ERROR(PulseForDuration(PeiServices, DurationMs))) {
    return;
  }
  if (Stall == nullptr) {
    return;
  }
  Stall->Stall(PeiServices, Stall, DurationMs * kMicrosecondsPerMillisecond);
}

EFI_STATUS PulseForDuration(CONST EFI_PEI_SERVICES **PeiServices, UINT32 DurationMs) {
  PULSE_PPI *PulsePpi;
  EFI_STATUS Status = LocatePpiThrough(PeiServices, &gPulsePpiGuid, (VOID **)&PulsePpi);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PulsePpi->Pulse(PeiServices, PULSE_MODE, DurationMs, PULSE_RESERVED);
  return Status;
}

BOOLEAN IsIndicatorPresent(CONST EFI_PEI_SERVICES **PeiServices, CONTROLLER_KEY_PPI *Controller) {
  // Only whether the controller answers counts, so the byte is neither preset nor read.
  UINT8 Answer;
  EFI_STATUS Status =
      Controller->ReadKey(PeiServices, Controller, KEY_LSOF, sizeof(Answer), &Answer);
  return EFI_ERROR(Status) ? FALSE : TRUE;
}
