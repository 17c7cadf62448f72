/*
 * Recognises blink patterns in a boot's events and extracts light changes, pulses and the boot's
 * length. FindPatterns looks for an LSSB write, ReadRun gathers the events that follow it into
 * timed steps, and Matches compares those with the table in KnownPatterns. Times are the events'
 * own, in microseconds, while the table is in milliseconds.
 */
#include "tools/peisim/Patterns.h"

#include "pi/PiStatus.h"

namespace peisim {
namespace {

using sim::Json;

struct Step {
  bool on;
  unsigned ms;
};

std::vector<Step> Repeat(unsigned times, std::vector<Step> steps) {
  std::vector<Step> out;
  for (unsigned i = 0; i < times; ++i) out.insert(out.end(), steps.begin(), steps.end());
  return out;
}

std::vector<Step> Then(std::vector<Step> a, const std::vector<Step> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr Step On(unsigned ms) { return {true, ms}; }
constexpr Step Off(unsigned ms) { return {false, ms}; }

struct KnownPattern {
  const char *look;
  std::vector<Step> steps;
};

// The module's six patterns as the controller sees them: the light's value and how long
// it stays (a pulse step is an on step).
const std::vector<KnownPattern> &KnownPatterns() {
  // A pattern's position here is its number in PatternRun::index and in Name, so reordering
  // renumbers the reports. Equal neighbours stay separate steps, because each LSSB write starts
  // one: the last pattern has 21 steps and ends with on for 100 ms, then on for 300 ms.
  static const std::vector<KnownPattern> patterns = {
      {"SOS", Then(Then(Then(Repeat(3, {Off(350), On(200)}), Repeat(3, {Off(350), On(500)})), {Off(350)}),
                   Repeat(3, {On(200), Off(350)}))},
      {"fast blink", Repeat(20, {Off(50), On(50)})},
      {"long pulse", {On(500), Off(4500)}},
      {"three pulses", Then(Repeat(3, {On(500), Off(300)}), {Off(2600)})},
      {"five blinks", Then({Off(300)}, Repeat(5, {On(500), Off(300)}))},
      {"ten blinks and a pulse", Then(Repeat(10, {Off(100), On(100)}), {On(300)})},
  };
  return patterns;
}

// The match is exact, with no tolerance: a 350 ms step must last 350000 us, and the step counts
// must agree.
bool Matches(const std::vector<IndicatorStep> &steps, const std::vector<Step> &known) {
  if (steps.size() != known.size()) return false;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].on != known[i].on || steps[i].end_us - steps[i].start_us != known[i].ms * 1000ull) {
      return false;
    }
  }
  return true;
}

// An event without a status counts as a success.
bool Succeeded(const Json &event) { return !EFI_ERROR(event.value("status", 0u)); }

bool IsWait(const Json &event) { return event["ev"] == "stall" || event["ev"] == "pulse"; }

// What may stand between the steps of a pattern: its waits, and the pulse PPI located
// for each pulse step.
bool InPattern(const Json &event) {
  return IsLssbWrite(event) || IsWait(event) || event["ev"] == "LocatePpi";
}

uint64_t TimeOf(const Json &event) { return event["t_us"].get<uint64_t>(); }

// events[first] must be an LSSB write, as FindPatterns ensures: it opens the first step, so a
// later pulse has a step to mark.
PatternRun ReadRun(const std::vector<Json> &events, size_t first) {
  PatternRun run;
  run.first = run.last = first;
  for (size_t i = first; i < events.size() && InPattern(events[i]); ++i) {
    // A LocatePpi belongs to the run only when a write or a wait follows it, so it never becomes
    // the last event by itself.
    if (!(events[i]["ev"] == "LocatePpi")) run.last = i;
  }
  run.start_us = TimeOf(events[first]);
  run.end_us = TimeOf(events[run.last]);
  for (size_t i = first; i <= run.last; ++i) {
    if (IsLssbWrite(events[i])) {
      // A write ends the step before it and opens one that lasts to the run's end unless another
      // write comes. Off at 0 and on at 350000 make the first step 350 ms long.
      if (!run.steps.empty()) run.steps.back().end_us = TimeOf(events[i]);
      const std::optional<sim::Bytes> data = sim::FromHex(events[i]["data"].get<std::string>());
      run.steps.push_back({LightOn(data.value_or(sim::Bytes{})), false, TimeOf(events[i]), run.end_us});
    } else if (events[i]["ev"] == "pulse") {
      run.steps.back().pulse = true;
    }
  }
  const auto &known = KnownPatterns();
  for (unsigned index = 0; index < known.size(); ++index) {
    if (Matches(run.steps, known[index].steps)) run.index = index;
  }
  return run;
}

}  // namespace

std::string PatternRun::Name() const {
  if (!index) return "an unknown pattern";
  return "pattern " + std::to_string(*index) + " (" + KnownPatterns()[*index].look + ")";
}

bool IsLssbWrite(const Json &event) { return event["ev"] == "key.write" && event["key"] == "LSSB"; }

bool LightOn(const sim::Bytes &lssb) {
  // The first two bytes form a little-endian number and missing ones count as 0: 00 01 gives 256,
  // so the light is on, and an empty value is off.
  const unsigned value = (lssb.size() > 0 ? lssb[0] : 0) | (lssb.size() > 1 ? lssb[1] << 8 : 0);
  return value != 0;
}

std::vector<PatternRun> FindPatterns(const std::vector<Json> &events) {
  std::vector<PatternRun> runs;
  for (size_t i = 0; i < events.size(); ++i) {
    if (!IsLssbWrite(events[i])) continue;
    runs.push_back(ReadRun(events, i));
    // The loop's own increment then steps past the run, so a write inside it does not start a
    // second one.
    i = runs.back().last;
  }
  return runs;
}

std::vector<LightChange> LightChanges(const std::vector<Json> &events) {
  std::vector<LightChange> changes;
  for (const Json &event : events) {
    // A failed write is taken to leave the light as it was. FindPatterns, in contrast, counts
    // writes whatever their status.
    if (!IsLssbWrite(event) || !Succeeded(event)) continue;
    const std::optional<sim::Bytes> data = sim::FromHex(event["data"].get<std::string>());
    changes.push_back({TimeOf(event), LightOn(data.value_or(sim::Bytes{}))});
  }
  return changes;
}

std::vector<Interval> Pulses(const std::vector<Json> &events) {
  std::vector<Interval> pulses;
  for (const Json &event : events) {
    if (event["ev"] != "pulse") continue;
    const uint64_t end = TimeOf(event);
    const uint64_t length = event["args"].at(1).get<uint64_t>() * 1000;
    // A pulse is stamped at its end, so the start is worked back: 500 ms ending at 700000 us began
    // at 200000. The min stops the unsigned subtraction from wrapping, giving 0 at the earliest.
    pulses.push_back({end - std::min(end, length), end});
  }
  return pulses;
}

const Json *BootEnd(const std::vector<Json> &events) {
  // The pointer leads into `events` and is good only while that vector is unchanged.
  return !events.empty() && events.back()["ev"] == "boot_end" ? &events.back() : nullptr;
}

uint64_t BootLength(const std::vector<Json> &events) {
  if (const Json *end = BootEnd(events)) return (*end)["state"]["t_us"].get<uint64_t>();
  return events.empty() ? 0 : TimeOf(events.back());
}

}  // namespace peisim
