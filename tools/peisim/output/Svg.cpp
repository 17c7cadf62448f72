/*
 * Draws the boots of a run as stacked lanes that share one time scale. AddBoot reduces a boot to
 * its length, ending, light changes, pulses and patterns and spills them, keeping in memory only
 * the boot count and the longest length. Finish derives the scale and height from those two, so
 * every AddBoot has to come before it. It then reads the lanes back one at a time and hands each
 * to the callback as text. The spill has no markers, so the two methods must agree on the order of
 * the fields.
 */
#include "tools/peisim/output/Svg.h"

#include <algorithm>
#include <cstdio>

#include "tools/peisim/support/Names.h"
#include "tools/peisim/run/Patterns.h"

namespace peisim {
namespace {

// What a boot's lane shows, as the spill keeps it.
struct LaneData {
  uint64_t length_us = 0;
  std::string how;
  bool light_on = false;  // at the boot's start
  std::vector<LightChange> changes;
  std::vector<Interval> pulses;
  std::vector<std::pair<uint64_t, std::string>> patterns;  // where each starts, its name
};

constexpr double kWidth = 960;
constexpr double kLeft = 110;  // the boot labels
constexpr double kRight = 30;
// 820 units wide: time 0 falls at x = 110 and the end of the axis at x = 930.
constexpr double kPlot = kWidth - kLeft - kRight;
constexpr double kTop = 50;
constexpr double kLane = 100;

constexpr const char *kLightColour = "#f5b400";
constexpr const char *kPulseColour = "#d9480f";

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Text for XML: control characters and bytes that are not UTF-8 (which XML cannot hold)
// escaped as the report shows them, then the XML specials.
std::string XmlEscaped(const std::string &raw) {
  // The entities are added in a second pass into a separate string, so the ampersand of one is not
  // escaped again.
  const std::string text = Escaped(raw);
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Only `text` is escaped. `attributes` goes in as it stands, so it must be valid markup and begin
// with a space.
std::string Text(double x, double y, const std::string &text, const std::string &attributes = "") {
  return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\"" + attributes + ">" + XmlEscaped(text) +
         "</text>\n";
}

std::string Rect(double x, double y, double w, double h, const std::string &fill) {
  // A width under 0.5 is raised to 0.5, so that a very short pulse on a long axis still leaves a
  // visible mark instead of rounding to 0.0.
  return "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(std::max(w, 0.5)) +
         "\" height=\"" + Number(h) + "\" fill=\"" + fill + "\"/>\n";
}

std::string Line(double x1, double y1, double x2, double y2, const std::string &attributes) {
  return "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" + Number(x2) + "\" y2=\"" +
         Number(y2) + "\"" + attributes + "/>\n";
}

// The time axis: its length and its tick step, both in microseconds, at most ten ticks.
struct Axis {
  uint64_t span_us;
  uint64_t tick_us;
  double X(uint64_t t_us) const {
    return kLeft + kPlot * static_cast<double>(t_us) / static_cast<double>(span_us);
  }
};

// Takes the smallest tick that covers the longest boot in ten steps, then rounds the span up to a
// whole number of ticks. For 3.2 s, ticks of 0.1 and 0.2 s reach only 1 and 2 s; 0.5 s reaches 5
// s, and the span becomes 3.5 s with seven steps. The floor of one second keeps the span above
// zero even with no boots, and X divides by it.
Axis AxisFor(uint64_t longest_boot_us) {
  const uint64_t longest = std::max<uint64_t>(1000000, longest_boot_us);
  for (uint64_t decade = 100000;; decade *= 10) {
    for (const uint64_t tick : {decade, 2 * decade, 5 * decade}) {  // 0.1, 0.2, 0.5, 1, 2, 5 s ...
      if (longest <= tick * 10) return {(longest + tick - 1) / tick * tick, tick};
    }
  }
}

std::string SecondsLabel(uint64_t us) {
  char text[32];
  // One decimal is enough because the smallest tick is 0.1 s: 500000 gives "0.5 s" and 2000000
  // gives "2 s".
  std::snprintf(text, sizeof text, us % 1000000 == 0 ? "%.0f s" : "%.1f s", static_cast<double>(us) / 1e6);
  return text;
}

std::string Lane(uint64_t number, const LaneData &boot, const Axis &axis) {
  // `number` counts from 1, so lane 1 starts at y = 50 and lane 2 at y = 150. Within lane 1 the
  // bar covers 72 to 100, the axis lies at 110 and its labels at 126, which leaves the rest as a
  // gap.
  const double top = kTop + static_cast<double>(number - 1) * kLane;
  const double bar = top + 22, bar_height = 28;
  const uint64_t length = boot.length_us;
  std::string out = Text(12, top + 36, "Boot " + std::to_string(number), " font-weight=\"bold\"");
  out += Text(12, top + 52, boot.how, " font-size=\"11\" fill=\"#555\"");
  out += Rect(axis.X(0), bar, axis.X(length) - axis.X(0), bar_height, "#eeeeee");

  // The light: on from a write of 1 to the next write of 0, or to the end of the boot.
  bool on = boot.light_on;
  // Stays 0 for a light already on when the boot starts, so its first period begins at the left
  // edge.
  uint64_t since = 0;
  for (const LightChange &change : boot.changes) {
    if (on && !change.on)
      out += Rect(axis.X(since), bar, axis.X(change.t_us) - axis.X(since), bar_height, kLightColour);
    // Moves only when the light goes from off to on; a repeated write of 1 must not shorten the
    // period already running. Starting on, with off at 300 and on at 500, draws 0 to 300 and then
    // 500 to the end.
    if (!on && change.on) since = change.t_us;
    on = change.on;
  }
  if (on) out += Rect(axis.X(since), bar, axis.X(length) - axis.X(since), bar_height, kLightColour);
  // SVG paints later shapes over earlier ones, so the pulses have to follow the light's periods to
  // show on top of them.
  for (const Interval &p : boot.pulses) {
    out += Rect(axis.X(p.start_us), bar, axis.X(p.end_us) - axis.X(p.start_us), bar_height, kPulseColour);
  }
  for (const auto &[start_us, name] : boot.patterns) {
    out += Line(axis.X(start_us), top + 16, axis.X(start_us), bar, " stroke=\"#333\"");
    out += Text(axis.X(start_us) + 3, top + 14, name, " font-size=\"12\"");
  }
  out += Line(axis.X(length), bar - 4, axis.X(length), bar + bar_height + 4,
              " stroke=\"#333\" stroke-dasharray=\"3,2\"");

  const double axis_y = bar + bar_height + 10;
  out += Line(axis.X(0), axis_y, axis.X(axis.span_us), axis_y, " stroke=\"#333\"");
  // The span is a multiple of the tick, so the last pass lands exactly on the end of the axis and
  // labels it.
  for (uint64_t t = 0; t <= axis.span_us; t += axis.tick_us) {
    out += Line(axis.X(t), axis_y, axis.X(t), axis_y + 4, " stroke=\"#333\"");
    out += Text(axis.X(t), axis_y + 16, SecondsLabel(t), " font-size=\"11\" text-anchor=\"middle\"");
  }
  return out;
}

std::string Legend() {
  const double y = 22;
  return Rect(kWidth - 250, y, 14, 10, kLightColour) +
         Text(kWidth - 230, y + 10, "light on", " font-size=\"12\"") +
         Rect(kWidth - 160, y, 14, 10, kPulseColour) +
         Text(kWidth - 140, y + 10, "pulse step", " font-size=\"12\"");
}

}  // namespace

SvgWriter::SvgWriter(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {}

SvgWriter::~SvgWriter() = default;

void SvgWriter::AddBoot(const BootRecord &boot) {
  ++boots_;
  const uint64_t length = BootLength(boot.events);
  longest_us_ = std::max(longest_us_, length);
  spill_.Put(length);
  // A trace without a boot_end event has no ending to name, so the lane says "stopped".
  spill_.Put(std::string(boot.events.boot_end() ? sim::BootHowName(boot.events.back().how()) : "stopped"));
  const auto lssb = boot.before.keys.find("LSSB");
  // A missing key counts as off. The bool is stored as a number, 0 or 1, and read back by
  // comparing with 0.
  spill_.Put(lssb != boot.before.keys.end() && LightOn(lssb->second));
  const std::vector<LightChange> changes = LightChanges(boot.events);
  // Each list is preceded by its count, which is all that tells Finish where the list stops.
  spill_.Put(changes.size());
  for (const LightChange &change : changes) {
    spill_.Put(change.t_us);
    spill_.Put(change.on);
  }
  const std::vector<Interval> pulses = Pulses(boot.events);
  spill_.Put(pulses.size());
  for (const Interval &p : pulses) {
    spill_.Put(p.start_us);
    spill_.Put(p.end_us);
  }
  const std::vector<PatternRun> patterns = FindPatterns(boot.events);
  spill_.Put(patterns.size());
  for (const PatternRun &run : patterns) {
    spill_.Put(run.start_us);
    spill_.Put(run.Name());
  }
}

void SvgWriter::Finish(const std::function<void(const std::string &)> &write) {
  const Axis axis = AxisFor(longest_us_);
  // The room above the lanes, 100 for each boot and a margin of 10: two boots make a picture 260
  // high.
  const double height = kTop + kLane * static_cast<double>(boots_) + 10;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" +
         Number(height) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(height) +
         "\" font-family=\"sans-serif\">\n";
  out += Rect(0, 0, kWidth, height, "white");
  std::string title = name_.empty() ? "scenario" : name_;
  if (!description_.empty()) title += ": " + description_;
  out += "<title>" + XmlEscaped(title) + "</title>\n";
  out += Text(12, 24, name_.empty() ? "scenario" : name_, " font-size=\"16\" font-weight=\"bold\"");
  out += Legend();
  write(out);

  spill_.Rewind();
  for (uint64_t number = 1; number <= boots_; ++number) {
    LaneData lane;
    lane.length_us = spill_.Number();
    lane.how = spill_.Text();
    lane.light_on = spill_.Number() != 0;
    for (uint64_t n = spill_.Number(); n > 0; --n) {
      // The time is read in a statement of its own because it was spilled ahead of the state;
      // reading them the other way round would swap the two.
      const uint64_t t = spill_.Number();
      lane.changes.push_back({t, spill_.Number() != 0});
    }
    for (uint64_t n = spill_.Number(); n > 0; --n) {
      const uint64_t start = spill_.Number();
      lane.pulses.push_back({start, spill_.Number()});
    }
    for (uint64_t n = spill_.Number(); n > 0; --n) {
      const uint64_t start = spill_.Number();
      lane.patterns.emplace_back(start, spill_.Text());
    }
    write(Lane(number, lane, axis));
  }
  write("</svg>\n");
}

}  // namespace peisim
