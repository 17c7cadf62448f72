// What a boot left, read from its events: how it ended, the machine after it, its power
// action, patterns, installed PPIs and the module's own HOBs.
#ifndef TOOLS_PEISIM_CHECK_OUTCOME_H_
#define TOOLS_PEISIM_CHECK_OUTCOME_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pi/PiStatus.h"
#include "sim/support/Bytes.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/run/Patterns.h"
#include "tools/peisim/output/TraceWriter.h"
#include "tools/peisim/run/Run.h"

namespace peisim {

class Outcome {
 public:
  static constexpr size_t kGuidHobHeader = 24;  // generic header and GUID before a GUID HOB's data
  static constexpr unsigned kGuidHobType = 4;

  explicit Outcome(const BootRecord &boot) : trace_(boot.events) {
    if (const sim::BootEndState *end = trace_.boot_end(); end && !trace_.empty()) {
      ended_ = true;
      how_ = sim::BootHowName(trace_.back().how());
      state_ = TraceEventJson(trace_.back())["state"];
    }
  }

  bool ended() const { return ended_; }
  const std::string &how() const { return how_; }
  const Json &state() const { return state_; }
  // The events as the trace file writes them, made when first asked for.
  const std::vector<Json> &events() const {
    if (!events_) events_ = TraceJson(trace_);
    return *events_;
  }

  sim::Bytes Cmos() const { return *sim::FromHex(state()["cmos"].get<std::string>()); }

  std::optional<uint32_t> PowerAction() const {
    std::optional<uint32_t> value;
    for (const Json &event : events()) {
      if (event["ev"] == "power_action") value = event["value"].get<uint32_t>();
    }
    return value;
  }

  std::vector<std::string> Patterns() const {
    std::vector<std::string> patterns;
    for (const PatternRun &run : FindPatterns(trace_)) {
      patterns.push_back(run.index ? std::to_string(*run.index) : "unknown");
    }
    return patterns;
  }

  std::vector<std::string> Installed() const {
    std::vector<std::string> names;
    for (const Json &guid : state()["installed"]) names.push_back(guid.get<std::string>());
    return names;
  }

  // The module's own GUID HOBs: the last ones of the list, one per GUID HOB it created,
  // each with the bytes it asked for.
  std::vector<std::pair<std::string, sim::Bytes>> ModuleHobs() const {
    size_t created = 0;
    std::vector<size_t> lengths;
    for (const Json &event : events()) {
      if (event["ev"] == "CreateHob" && event["type"] == kGuidHobType && !EFI_ERROR(event["status"].get<uint32_t>())) {
        ++created;
        lengths.push_back(event["length"].get<size_t>());
      }
    }
    const Json &hobs = state()["hobs"];
    std::vector<std::pair<std::string, sim::Bytes>> own;
    for (size_t i = hobs.size() - std::min(created, hobs.size()), n = 0; i < hobs.size(); ++i, ++n) {
      sim::Bytes data = *sim::FromHex(hobs[i]["data"].get<std::string>());
      const size_t written = lengths[n] > kGuidHobHeader ? lengths[n] - kGuidHobHeader : 0;
      data.resize(std::min(data.size(), written));
      own.emplace_back(hobs[i]["guid"].get<std::string>(), std::move(data));
    }
    return own;
  }

  const sim::Trace &trace() const { return trace_; }

 private:
  const sim::Trace &trace_;
  bool ended_ = false;
  std::string how_;
  Json state_;
  mutable std::optional<std::vector<Json>> events_;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_CHECK_OUTCOME_H_
