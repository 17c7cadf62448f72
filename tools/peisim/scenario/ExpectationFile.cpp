#include <algorithm>
#include <map>
#include <set>

#include "sim/trace/GuidNames.h"
#include "tools/peisim/scenario/Expectation.h"
#include "tools/peisim/scenario/FileReader.h"
#include "tools/peisim/support/Names.h"

namespace peisim {
namespace {


constexpr unsigned kPatternCount = 6;

// The events of the trace, which a partial event of `calls` or `not_calls` must name.
const std::vector<std::string> &TraceEvents() {
  static const std::vector<std::string> events = {
      "boot_start", "entry",     "entry_return", "notify",    "notify_return", "InstallPpi", "LocatePpi",
      "NotifyPpi",  "GetBootMode", "SetBootMode", "GetHobList", "CreateHob",   "cmos.read",  "cmos.write",
      "key.read",   "key.write", "var.get",      "var.set",   "stall",         "pulse",      "power_action",
      "mmio.read",  "mmio.write", "io.write",    "boot_end"};
  return events;
}

std::vector<Expectation::CmosBytes> ReadCmosBytes(const At &at) {
  std::map<uint32_t, uint8_t> bytes;
  ReadCmos(at, bytes);  // checks offsets, values and overlaps
  std::vector<Expectation::CmosBytes> wanted;
  for (const auto &[given, value] : at->items()) {
    const auto offset = static_cast<uint32_t>(*ParseCNumber(given));
    Expectation::CmosBytes entry{given, offset, {}};
    const size_t length = value.is_string() && value.get<std::string>().rfind("0x", 0) != 0 &&
                                  value.get<std::string>().rfind("0X", 0) != 0
                              ? value.get<std::string>().size() / 2
                              : 1;
    for (size_t i = 0; i < length; ++i) entry.bytes.push_back(bytes.at(offset + static_cast<uint32_t>(i)));
    wanted.push_back(std::move(entry));
  }
  return wanted;
}

std::optional<sim::Bytes> BytesOrAbsent(const At &at, const char *absent) {
  if (at->is_null()) return std::nullopt;
  Expect(at, at->is_string(), std::string("a hex byte string, or null ") + absent);
  return ByteString(at);
}

std::vector<Expectation::Key> ReadKeys(const At &at) {
  Expect(at, at->is_object(), "an object of keys");
  std::vector<Expectation::Key> keys;
  for (const auto &[key, value] : at->items()) {
    const At entry(value, at.Join(key));
    CheckKeyName(entry, key);
    keys.push_back({key, BytesOrAbsent(entry, "for a key that must be absent")});
  }
  return keys;
}

std::vector<Expectation::Variable> ReadVariables(const At &at) {
  Expect(at, at->is_object(), "an object of variable names");
  std::vector<Expectation::Variable> variables;
  for (const auto &[name, value] : at->items()) {
    const At entry(value, at.Join(name));
    if (name.empty()) entry.Fail("a variable has a name");
    Expectation::Variable variable{name, std::nullopt, std::nullopt, std::nullopt};
    if (value.is_object()) {
      CheckFields(entry, {"guid", "attributes", "data"});
      IfField(entry, "guid", [&](const At &v) { variable.guid = Guid(v); });
      IfField(entry, "attributes", [&](const At &v) { variable.attributes = Number(v, UINT32_MAX); });
      variable.data = BytesOrAbsent(Required(entry, "data"), "for a variable that must be absent");
    } else {
      Expect(entry, value.is_string() || value.is_null(),
             "a hex byte string, null, or an object of guid, attributes and data");
      variable.data = BytesOrAbsent(entry, "");
    }
    variables.push_back(std::move(variable));
  }
  return variables;
}

std::vector<EFI_GUID> GuidList(const At &at, const char *what) {
  Expect(at, at->is_array(), std::string("an array of ") + what);
  std::vector<EFI_GUID> guids;
  for (size_t i = 0; i < at->size(); ++i) guids.push_back(Guid(at.Item(i)));
  return guids;
}

void ReadHobs(const At &at, Expectation &expectation) {
  if (at->is_array()) {
    expectation.hob_list = GuidList(at, "GUIDs");
    return;
  }
  Expect(at, at->is_object(), "an object of GUIDs to data, or an array of GUIDs");
  for (const auto &[given, value] : at->items()) {
    const At entry(value, at.Join(given));
    const std::optional<EFI_GUID> guid = sim::ParseGuid(given);
    if (!guid) {
      entry.Fail("unknown GUID \"" + given + "\" (a name such as gBootFlagHobGuid, or 8-4-4-4-12 hex digits)");
    }
    expectation.hobs.push_back({given, *guid, BytesOrAbsent(entry, "for a HOB that must be absent")});
  }
}

std::vector<unsigned> ReadPatterns(const At &at) {
  Expect(at, at->is_array(), "an array of pattern numbers");
  std::vector<unsigned> patterns;
  for (size_t i = 0; i < at->size(); ++i) {
    patterns.push_back(static_cast<unsigned>(Number(at.Item(i), kPatternCount - 1)));
  }
  return patterns;
}

// A partial event: `ev` and any of the event's other fields, compared as the trace writes
// them; a `status` may be given by name.
std::vector<Json> ReadEvents(const At &at) {
  Expect(at, at->is_array(), "an array of partial trace events");
  std::vector<Json> events;
  for (size_t i = 0; i < at->size(); ++i) {
    const At item = at.Item(i);
    Expect(item, item->is_object(), "a partial trace event such as {\"ev\": \"key.write\", \"key\": \"AUPO\"}");
    const At ev = Required(item, "ev");
    const std::string name = String(ev);
    const auto &known = TraceEvents();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      ev.Fail("unknown event \"" + name + "\" (see docs/trace.md)");
    }
    for (const char *never : {"seq", "boot"}) {
      if (item->contains(never)) item.Field(never).Fail(std::string(never) + " differs from run to run: leave it out");
    }
    Json event = *item;
    if (item->contains("status") && (*item)["status"].is_string()) {
      const std::string status = (*item)["status"].get<std::string>();
      if (const auto value = StatusByName(status)) {
        event["status"] = *value;
      } else {
        event["status"] = Number(item.Field("status"), UINT32_MAX);
      }
    }
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace

const std::vector<std::string> &ExpectationFields() {
  static const std::vector<std::string> fields = {"how",  "boot_mode", "t_us",         "cmos",     "keys",
                                                  "variables", "hobs", "installed", "power_action", "patterns",
                                                  "calls", "not_calls"};
  return fields;
}

Expectation ReadExpectation(const At &at) {
  CheckFields(at, ExpectationFields());
  Expectation expectation;
  IfField(at, "how", [&](const At &v) {
    const std::string how = String(v);
    if (how != "completed" && how != "reset" && how != "fault") v.Fail("expected completed, reset or fault");
    expectation.how = how;
  });
  IfField(at, "boot_mode", [&](const At &v) { expectation.boot_mode = BootMode(v); });
  IfField(at, "t_us", [&](const At &v) { expectation.t_us = Number(v, UINT64_MAX); });
  IfField(at, "cmos", [&](const At &v) { expectation.cmos = ReadCmosBytes(v); });
  IfField(at, "keys", [&](const At &v) { expectation.keys = ReadKeys(v); });
  IfField(at, "variables", [&](const At &v) { expectation.variables = ReadVariables(v); });
  IfField(at, "hobs", [&](const At &v) { ReadHobs(v, expectation); });
  IfField(at, "installed", [&](const At &v) { expectation.installed = GuidList(v, "PPI GUIDs"); });
  IfField(at, "power_action", [&](const At &v) {
    expectation.power_action =
        v->is_null() ? std::optional<uint32_t>() : std::optional<uint32_t>(static_cast<uint32_t>(Number(v, UINT32_MAX)));
  });
  IfField(at, "patterns", [&](const At &v) { expectation.patterns = ReadPatterns(v); });
  IfField(at, "calls", [&](const At &v) { expectation.calls = ReadEvents(v); });
  IfField(at, "not_calls", [&](const At &v) { expectation.not_calls = ReadEvents(v); });
  return expectation;
}

}  // namespace peisim
