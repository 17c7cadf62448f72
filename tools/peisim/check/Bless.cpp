#include "tools/peisim/check/Bless.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "pi/PiStatus.h"
#include "sim/support/Bytes.h"
#include "tools/peisim/check/Outcome.h"
#include "tools/peisim/run/Patterns.h"
#include "tools/peisim/support/Names.h"

namespace peisim {
namespace {

// The CMOS bytes the boot wrote with their final values, a byte string for each write
// (writes over the same bytes merged).
Json WrittenCmos(const BootRecord &boot, const Outcome &outcome) {
  std::map<uint32_t, uint32_t> runs;  // first offset to one past the last
  for (const sim::TraceEvent event : boot.events) {
    if (event.kind() != sim::EventKind::kCmosWrite || event.failed()) continue;
    uint32_t first = event.offset();
    uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + event.size(), sim::kCmosSize));
    auto run = runs.upper_bound(first);
    if (run != runs.begin() && std::prev(run)->second > first) --run;
    while (run != runs.end() && run->first < end) {
      first = std::min(first, run->first);
      end = std::max(end, run->second);
      run = runs.erase(run);
    }
    runs[first] = end;
  }
  const auto &after = outcome.after().cmos;
  Json cmos = Json::object();
  for (const auto &[first, end] : runs) {
    cmos[Hex(first, 2)] = end - first == 1 ? Json(Hex(after[first], 2))
                                           : Json(sim::ToHex(after.data() + first, end - first));
  }
  return cmos;
}

// The keys, or variable names, that calls of `kind` wrote with success.
std::set<std::string> Written(const BootRecord &boot, sim::EventKind kind) {
  std::set<std::string> names;
  for (const sim::TraceEvent event : boot.events) {
    if (event.kind() != kind || EFI_ERROR(event.status())) continue;
    names.insert(kind == sim::EventKind::kKeyWrite ? event.key() : std::string(event.name()));
  }
  return names;
}

// The keys the boot wrote, with their bytes after it, and those it removed as null; a key
// it only read is the machine's, not the module's doing.
Json KeysAfter(const BootRecord &boot, const Outcome &outcome) {
  const std::set<std::string> written = Written(boot, sim::EventKind::kKeyWrite);
  const auto &after = outcome.after().keys;
  Json keys = Json::object();
  for (const auto &[key, bytes] : after) {
    if (written.count(key) || !boot.before.keys.count(key)) keys[key] = sim::ToHex(bytes);
  }
  for (const auto &[key, data] : boot.before.keys) {
    if (!after.count(key)) keys[key] = nullptr;
  }
  return keys;
}

// The variables the boot set, as they are after it, and those it removed as null.
Json VariablesAfter(const BootRecord &boot, const Outcome &outcome) {
  const std::set<std::string> set = Written(boot, sim::EventKind::kVarSet);
  std::set<std::string> before;
  for (const sim::Variable &variable : boot.before.variables) before.insert(sim::Utf16ToUtf8(variable.name));
  std::set<std::string> after;
  Json variables = Json::object();
  for (const sim::Variable &variable : outcome.after().variables) {
    const std::string name = sim::Utf16ToUtf8(variable.name);
    after.insert(name);
    if (!set.count(name) && before.count(name)) continue;
    variables[name] = {
        {"guid", sim::GuidName(variable.guid)}, {"attributes", variable.attributes}, {"data", sim::ToHex(variable.data)}};
  }
  for (const std::string &name : before) {
    if (!after.count(name)) variables[name] = nullptr;
  }
  return variables;
}

// The module's HOBs by GUID with the bytes it wrote; the list of every GUID HOB when it
// wrote none (the list then says there are no more) or two of one GUID (only the order
// tells them apart).
Json ModuleHobs(const Outcome &outcome) {
  Json by_guid = Json::object();
  size_t own = 0;
  for (const ModuleHob &hob : outcome.summary().module_hobs) {
    if (!hob.left) continue;
    ++own;
    const std::string guid = sim::GuidName(hob.guid);
    if (by_guid.contains(guid)) break;
    by_guid[guid] = sim::ToHex(hob.data.data(), hob.data.size());
  }
  if (own != 0 && by_guid.size() == own) return by_guid;
  return GuidNames(outcome.HobGuids());
}

}  // namespace

Json Observed(const BootRecord &boot, const Json &keep) {
  const Outcome outcome(boot);
  Json expect = Json::object();
  if (!outcome.ended()) return expect;
  const BootSummary &summary = outcome.summary();
  expect["how"] = sim::BootHowName(summary.how);
  expect["boot_mode"] = BootModeName(summary.mode_left);
  expect["t_us"] = outcome.end().t_us();
  expect["cmos"] = WrittenCmos(boot, outcome);
  expect["keys"] = KeysAfter(boot, outcome);
  expect["variables"] = VariablesAfter(boot, outcome);
  expect["hobs"] = ModuleHobs(outcome);
  expect["installed"] = GuidNames(outcome.Installed());
  expect["power_action"] = summary.power_action ? Json(*summary.power_action) : Json(nullptr);
  Json patterns = Json::array();
  for (const PatternRun &run : summary.patterns) {
    if (run.index) patterns.push_back(*run.index);
  }
  expect["patterns"] = patterns;
  for (const char *field : {"calls", "not_calls"}) {
    if (keep.is_object() && keep.contains(field)) expect[field] = keep[field];
  }
  for (const char *field : {"cmos", "keys", "variables"}) {
    if (expect[field].empty()) expect.erase(field);
  }
  return expect;
}

namespace {

// The bytes a CMOS expectation covers: from its offset, one for a number, one per two hex
// digits for a byte string.
std::pair<uint64_t, uint64_t> CmosSpan(const std::string &offset, const Json &value) {
  const uint64_t first = ParseCNumber(offset).value_or(0);
  const uint64_t size = value.is_string() && !ParseCNumber(value.get<std::string>()) ? value.get<std::string>().size() / 2 : 1;
  return {first, first + size};
}

bool Overlaps(const std::pair<uint64_t, uint64_t> &a, const std::pair<uint64_t, uint64_t> &b) {
  return a.first < b.second && b.first < a.second;
}

class Merge {
 public:
  Merge(const std::vector<Failure> &failures, size_t index, bool update)
      : failures_(failures), prefix_("boots[" + std::to_string(index) + "].expect."), update_(update) {}

  // `written`'s fields as they are where they hold, the run's where they do not and
  // `update` says so, then what bless writes that `written` does not say.
  Json Fields(const Json &written, const Json &observed) {
    Json merged = Json::object();
    for (const auto &[field, value] : written.items()) {
      if (value.is_object() && observed.contains(field) && observed[field].is_object()) {
        merged[field] = Entries(field, value, observed[field]);
      } else if (value.is_object() && field != "hobs" && !observed.contains(field)) {
        merged[field] = Entries(field, value, Json::object());  // the run wrote none of them
      } else if (update_ && Fails(field) && field != "calls" && field != "not_calls") {
        if (observed.contains(field)) merged[field] = observed[field];
      } else {
        merged[field] = value;
      }
    }
    for (const auto &[field, value] : observed.items()) {
      if (!merged.contains(field)) merged[field] = value;
    }
    return merged;
  }

 private:
  Json Entries(const std::string &field, const Json &written, const Json &observed) {
    Json merged = Json::object();
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const auto &[key, value] : written.items()) {
      if (field == "cmos") spans.push_back(CmosSpan(key, value));
      if (!(update_ && Fails(field + "." + key))) {
        merged[key] = value;
      } else if (observed.contains(key)) {
        merged[key] = observed[key];
      }
    }
    for (const auto &[key, value] : observed.items()) {
      bool covered = false;
      if (field == "cmos") {
        const auto own = CmosSpan(key, value);
        covered = std::any_of(spans.begin(), spans.end(), [&own](const auto &span) { return Overlaps(span, own); });
      }
      if (!merged.contains(key) && !written.contains(key) && !(field == "cmos" && covered)) merged[key] = value;
    }
    return merged;
  }

  // Whether an expectation at `path` under the boot's expect, or under it, failed.
  bool Fails(const std::string &path) const {
    const std::string full = prefix_ + path;
    return std::any_of(failures_.begin(), failures_.end(), [&](const Failure &failure) {
      return failure.path == full ||
             (failure.path.rfind(full, 0) == 0 && (failure.path[full.size()] == '.' || failure.path[full.size()] == '['));
    });
  }

  const std::vector<Failure> &failures_;
  std::string prefix_;
  bool update_;
};

}  // namespace

BlessedBoot BlessBoot(const BootRecord &boot, size_t index, const Json &written, bool update) {
  BlessedBoot blessed;
  const Json observed = Observed(boot, written);
  if (!boot.expect || !written.is_object() || written.empty()) {
    blessed.expect = observed;
    return blessed;
  }
  blessed.no_longer_hold = CheckBoot(*boot.expect, boot, index);
  blessed.expect = observed.empty() ? written : Merge(blessed.no_longer_hold, index, update).Fields(written, observed);
  return blessed;
}

}  // namespace peisim
