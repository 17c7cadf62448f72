/*
 * Turns the events of one boot into what its light did: runs of "LSSB" writes, single changes,
 * pulse intervals and the length of the boot. FindPatterns looks for a write, ReadRun collects the
 * events from there on that may belong to the same run, and Matches compares the resulting steps
 * with IndicatorPatterns(). Nothing outlives a call except the caller's vector of runs, which is
 * filled in place.
 */
#include "tools/peisim/run/Patterns.h"

#include <algorithm>

#include "pi/PiStatus.h"
#include "sim/oracle/ModuleFacts.h"

namespace peisim {
namespace {


using sim::oracle::IndicatorPatterns;
using sim::oracle::PatternStep;

bool Matches(const std::vector<IndicatorStep> &steps, const std::vector<PatternStep> &known) {
  if (steps.size() != known.size()) return false;
  for (size_t i = 0; i < steps.size(); ++i) {
    // The match is exact to the microsecond: a known step of 250 ms needs a difference of 250 *
    // 1000 = 250000 us. The ull suffix makes the product 64 bits wide.
    if (steps[i].on != known[i].on || steps[i].end_us - steps[i].start_us != known[i].ms * 1000ull) {
      return false;
    }
  }
  return true;
}

using sim::EventKind;
using sim::Trace;
using sim::TraceEvent;

bool IsWait(const TraceEvent &event) {
  return event.kind() == EventKind::kStall || event.kind() == EventKind::kPulse;
}

// What may stand between the steps of a pattern: its waits, and the pulse PPI located
// for each pulse step.
bool InPattern(const TraceEvent &event) {
  return IsLssbWrite(event) || IsWait(event) || event.kind() == EventKind::kLocatePpi;
}

// Reads the run that starts at `first` into `run`, in the room it holds.
void ReadRun(const Trace &events, size_t first, PatternRun &run) {
  run.first = run.last = first;
  run.steps.clear();
  run.index.reset();
  for (size_t i = first; i < events.size() && InPattern(events[i]); ++i) {
    // A located PPI does not move `last`, so one that follows the final wait stays outside the
    // run.
    if (events[i].kind() != EventKind::kLocatePpi) run.last = i;
  }
  run.start_us = events[first].t_us();
  run.end_us = events[run.last].t_us();
  for (size_t i = first; i <= run.last; ++i) {
    const TraceEvent event = events[i];
    if (IsLssbWrite(event)) {
      if (!run.steps.empty()) run.steps.back().end_us = event.t_us();
      // A new step lasts to the end of the run until the next write shortens it. Writes at 0 and
      // 300000 us with a last wait at 500000 give steps 0 to 300000 and 300000 to 500000.
      run.steps.push_back({LightOn(event.data()), false, event.t_us(), run.end_us});
    } else if (event.kind() == EventKind::kPulse) {
      // A step exists by now, because FindPatterns starts a run at an "LSSB" write only.
      run.steps.back().pulse = true;
    }
  }
  const auto &known = IndicatorPatterns();
  for (unsigned index = 0; index < known.size(); ++index) {
    if (Matches(run.steps, known[index].steps)) run.index = index;
  }
}

}  // namespace

std::string PatternRun::Name() const {
  if (!index) return "an unknown pattern";
  return "pattern " + std::to_string(*index) + " (" + IndicatorPatterns()[*index].look + ")";
}

bool IsLssbWrite(const TraceEvent &event) {
  return event.kind() == EventKind::kKeyWrite && event.key_code() == sim::KeyCode(sim::oracle::kIndicatorKey);
}

bool LightOn(std::span<const uint8_t> lssb) {
  // Missing bytes count as 0, so empty data is off; the bytes 00 01 make 0x100, which is on.
  const unsigned value = (lssb.size() > 0 ? lssb[0] : 0) | (lssb.size() > 1 ? lssb[1] << 8 : 0);
  return value != 0;
}

std::vector<PatternRun> FindPatterns(const Trace &events) {
  std::vector<PatternRun> runs;
  FindPatterns(events, runs);
  return runs;
}

void FindPatterns(const Trace &events, std::vector<PatternRun> &runs) {
  size_t found = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (!IsLssbWrite(events[i])) continue;
    if (found == runs.size()) runs.emplace_back();
    ReadRun(events, i, runs[found]);
    // The search resumes after the run's last event, so its writes do not start runs of their own.
    i = runs[found++].last;
  }
  runs.resize(found);
}

std::vector<LightChange> LightChanges(const Trace &events) {
  std::vector<LightChange> changes;
  for (const TraceEvent event : events) {
    if (IsLssbWrite(event) && !event.failed()) changes.push_back({event.t_us(), LightOn(event.data())});
  }
  return changes;
}

std::vector<Interval> Pulses(const Trace &events) {
  std::vector<Interval> pulses;
  for (const TraceEvent event : events) {
    if (event.kind() != EventKind::kPulse) continue;
    const uint64_t end = event.t_us();
    const uint64_t length = static_cast<uint64_t>(event.number(1)) * 1000;
    // The event carries the end of the pulse, so the start is counted back. The min stops the
    // unsigned subtraction from wrapping: an end of 300 with a length of 1000 gives 0 to 300.
    pulses.push_back({end - std::min(end, length), end});
  }
  return pulses;
}

uint64_t BootLength(const Trace &events) {
  if (const sim::BootEndState *end = events.boot_end()) return end->t_us();
  return events.empty() ? 0 : events.back().t_us();
}

}  // namespace peisim
