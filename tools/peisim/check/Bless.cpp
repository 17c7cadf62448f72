#include "tools/peisim/check/Bless.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#include "pi/PiStatus.h"
#include "sim/support/Bytes.h"
#include "tools/peisim/check/Outcome.h"
#include "tools/peisim/run/Patterns.h"
#include "tools/peisim/support/Names.h"

namespace peisim {
namespace {

using sim::Json;

// The CMOS bytes the boot wrote with their final values, a byte string for each write
// (writes over the same bytes merged).
Json WrittenCmos(const Outcome &outcome) {
  std::map<uint32_t, uint32_t> runs;  // first offset to one past the last
  for (const Json &event : outcome.events()) {
    if (event["ev"] != "cmos.write" || EFI_ERROR(event["status"].get<uint32_t>())) continue;
    uint32_t first = event["offset"].get<uint32_t>();
    uint32_t end = std::min<uint32_t>(first + event["size"].get<uint32_t>(), sim::kCmosSize);
    auto run = runs.upper_bound(first);
    if (run != runs.begin() && std::prev(run)->second > first) --run;
    while (run != runs.end() && run->first < end) {
      first = std::min(first, run->first);
      end = std::max(end, run->second);
      run = runs.erase(run);
    }
    runs[first] = end;
  }
  const sim::Bytes after = outcome.Cmos();
  Json cmos = Json::object();
  for (const auto &[first, end] : runs) {
    cmos[Hex(first, 2)] = end - first == 1 ? Json(Hex(after[first], 2))
                                           : Json(sim::ToHex(after.data() + first, end - first));
  }
  return cmos;
}

Json KeysAfter(const BootRecord &boot, const Outcome &outcome) {
  Json keys = outcome.state()["keys"];
  for (const auto &[key, data] : boot.before.keys) {
    if (!keys.contains(key)) keys[key] = nullptr;
  }
  return keys;
}

Json VariablesAfter(const BootRecord &boot, const Outcome &outcome) {
  Json variables = Json::object();
  for (const Json &variable : outcome.state()["variables"]) {
    variables[variable["name"].get<std::string>()] = {
        {"guid", variable["guid"]}, {"attributes", variable["attributes"]}, {"data", variable["data"]}};
  }
  for (const sim::Variable &variable : boot.before.variables) {
    const std::string name = sim::Utf16ToUtf8(variable.name);
    if (!variables.contains(name)) variables[name] = nullptr;
  }
  return variables;
}

// The module's HOBs by GUID with the bytes it wrote; the list of every GUID HOB when it
// wrote none (the list then says there are no more) or two of one GUID (only the order
// tells them apart).
Json ModuleHobs(const Outcome &outcome) {
  const auto hobs = outcome.ModuleHobs();
  Json by_guid = Json::object();
  for (const auto &[guid, data] : hobs) {
    if (by_guid.contains(guid)) break;
    by_guid[guid] = sim::ToHex(data);
  }
  if (!hobs.empty() && by_guid.size() == hobs.size()) return by_guid;
  Json list = Json::array();
  for (const Json &hob : outcome.state()["hobs"]) list.push_back(hob["guid"]);
  return list;
}

}  // namespace

Json Observed(const BootRecord &boot, const Json &keep) {
  const Outcome outcome(boot);
  Json expect = Json::object();
  if (!outcome.ended()) return expect;
  const Json &state = outcome.state();
  expect["how"] = outcome.how();
  expect["boot_mode"] = BootModeName(state["boot_mode"].get<uint32_t>());
  expect["t_us"] = state["t_us"];
  expect["cmos"] = WrittenCmos(outcome);
  expect["keys"] = KeysAfter(boot, outcome);
  expect["variables"] = VariablesAfter(boot, outcome);
  expect["hobs"] = ModuleHobs(outcome);
  expect["installed"] = state["installed"];
  const std::optional<uint32_t> power_action = outcome.PowerAction();
  expect["power_action"] = power_action ? Json(*power_action) : Json(nullptr);
  Json patterns = Json::array();
  for (const PatternRun &run : FindPatterns(outcome.trace())) {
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

}  // namespace peisim
