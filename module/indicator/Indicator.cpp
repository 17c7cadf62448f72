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

// A run of steps that alternate between two, the first one first: blinking "off 350,
// pulse 200" three times over is six steps, Alternate(6, Off(350), Pulse(200)).
struct INDICATOR_RUN {
  UINT16 StepCount;
  INDICATOR_STEP Steps[2];
};

constexpr INDICATOR_RUN Alternate(UINT16 StepCount, INDICATOR_STEP First, INDICATOR_STEP Second) {
  return {StepCount, {First, Second}};
}
constexpr INDICATOR_RUN Once(INDICATOR_STEP Only) { return {1, {Only, Only}}; }

// The runs of all six patterns, one pattern after the other.
constexpr INDICATOR_RUN kRuns[] = {
    // 0: SOS, for a recovery entered through request 1: 3 x (off 350, pulse 200),
    // 3 x (off 350, pulse 500), off 350, 3 x (pulse 200, off 350).
    Alternate(6, Off(350), Pulse(200)), Alternate(6, Off(350), Pulse(500)),
    Alternate(7, Off(350), Pulse(200)),
    // 1: fast blinking, for a recovery boot whose attempt count stands at 1; left on.
    Alternate(40, Off(50), On(50)),
    // 2: one long pulse.
    Alternate(2, Pulse(500), Off(4500)),
    // 3: three pulses and a long pause.
    Alternate(6, Pulse(500), Off(300)), Once(Off(2600)),
    // 4: five blinks, the controller's fault key "BBAD" is set: off 300, 5 x (on 500, off 300).
    Alternate(11, Off(300), On(500)),
    // 5: ten fast blinks ending with a pulse; left on.
    Alternate(20, Off(100), On(100)), Once(Pulse(300)),
};

// A pattern: where its runs lie in kRuns, and whether it is shown only when the
// controller reports an indicator light.
struct INDICATOR_PATTERN {
  UINT8 FirstRun;
  UINT8 RunCount;
  BOOLEAN NeedsIndicator;
};

constexpr INDICATOR_PATTERN kPatterns[INDICATOR_PATTERN_COUNT] = {
    {0, 3, FALSE}, {3, 1, TRUE}, {4, 1, FALSE}, {5, 2, FALSE}, {7, 1, TRUE}, {8, 2, TRUE},
};

static_assert(kPatterns[INDICATOR_PATTERN_COUNT - 1].FirstRun +
                      kPatterns[INDICATOR_PATTERN_COUNT - 1].RunCount ==
                  sizeof(kRuns) / sizeof(kRuns[0]),
              "every run belongs to a pattern");

/**
  @param Run    A run.
  @param Index  A step of it, from 0.

  @return The step: the run's first or second, by turns.
**/
constexpr INDICATOR_STEP RunStep(const INDICATOR_RUN &Run, UINT32 Index) { return Run.Steps[Index & 1]; }

/**
  Counts the steps of a pattern; used to check the table as it is built.

  @param Pattern  The pattern.

  @return The number of IndicatorStep calls the pattern makes.
**/
constexpr UINT32 PatternStepCount(const INDICATOR_PATTERN &Pattern) {
  UINT32 Count = 0;
  for (UINT32 Index = Pattern.FirstRun; Index < Pattern.FirstRun + Pattern.RunCount; Index++) {
    Count += kRuns[Index].StepCount;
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
  for (UINT32 Index = Pattern.FirstRun; Index < Pattern.FirstRun + Pattern.RunCount; Index++) {
    for (UINT32 Step = 0; Step < kRuns[Index].StepCount; Step++) {
      Length += StepDurationMs(RunStep(kRuns[Index], Step));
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
  const INDICATOR_RUN *End = &kRuns[Pattern.FirstRun + Pattern.RunCount];
  for (const INDICATOR_RUN *Run = &kRuns[Pattern.FirstRun]; Run != End; Run++) {
    for (UINT32 Index = 0; Index < Run->StepCount; Index++) {
      INDICATOR_STEP Step = RunStep(*Run, Index);
      IndicatorStep(PeiServices, Stall, Controller, StepState(Step), StepDurationMs(Step));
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

// Out of line: the image is smaller with the step apart from the loop that plays it.
__attribute__((noinline)) VOID IndicatorStep(CONST EFI_PEI_SERVICES **PeiServices,
                                             CONST EFI_PEI_STALL_PPI *Stall,
                                             CONTROLLER_KEY_PPI *Controller, INDICATOR_STATE State,
                                             UINT32 DurationMs) {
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
