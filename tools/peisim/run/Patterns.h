// The indicator light as the trace shows it. The module switches the light by writing
// the controller key "LSSB"; a run of such writes with the waits between them is one of
// its patterns, recognised here by its steps.
#ifndef TOOLS_PEISIM_RUN_PATTERNS_H_
#define TOOLS_PEISIM_RUN_PATTERNS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/support/Bytes.h"
#include "sim/trace/Trace.h"

namespace peisim {

struct IndicatorStep {
  bool on = false;
  bool pulse = false;  // timed by the pulse PPI rather than by a stall
  uint64_t start_us = 0;
  uint64_t end_us = 0;
};

struct PatternRun {
  size_t first = 0;  // index of its first event in the boot's events
  size_t last = 0;   // and of its last (the last step's wait)
  uint64_t start_us = 0;
  uint64_t end_us = 0;
  std::vector<IndicatorStep> steps;
  std::optional<unsigned> index;  // which of the module's patterns it is

  // "pattern 0 (SOS)", or "an unknown pattern".
  std::string Name() const;
};

// Every run of "LSSB" writes in one boot's events.
std::vector<PatternRun> FindPatterns(const sim::Trace &events);
// The same into `runs`, in the room its runs already hold: runs reused boot after boot
// allocate nothing once they have held as many steps.
void FindPatterns(const sim::Trace &events, std::vector<PatternRun> &runs);

bool IsLssbWrite(const sim::TraceEvent &event);

// Whether "LSSB" bytes (a 16-bit little-endian value) switch the light on.
bool LightOn(std::span<const uint8_t> lssb);

struct LightChange {
  uint64_t t_us;
  bool on;
};

// The light's changes in one boot: every "LSSB" write that succeeded.
std::vector<LightChange> LightChanges(const sim::Trace &events);

struct Interval {
  uint64_t start_us;
  uint64_t end_us;
};

// The calls of the pulse PPI in one boot (its event is written when the pulse has ended).
std::vector<Interval> Pulses(const sim::Trace &events);

// The length of a boot in virtual time.
uint64_t BootLength(const sim::Trace &events);

}  // namespace peisim

#endif  // TOOLS_PEISIM_RUN_PATTERNS_H_
