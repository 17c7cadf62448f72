/*
 * Converts between the JSON form of a machine and sim::MachineState. Reading goes through a
 * sim::MachinePatch: ReadMachine checks the fields and records those that are given, then
 * sim::ApplyPatch lays them over a default state, or over one already filled from a CMOS dump. The
 * is_set flag tells a patch that may remove keys and variables from the description of a whole
 * machine, where null is refused. MachineJson goes the other way and writes the field names that
 * ReadMachine accepts.
 */
#include "tools/peisim/scenario/MachineFormat.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "sim/support/FileRead.h"
#include "sim/trace/GuidNames.h"
#include "tools/peisim/scenario/FileReader.h"
#include "tools/peisim/scenario/StrictJson.h"
#include "tools/peisim/support/Names.h"

namespace peisim {


namespace {

void ReadKeys(const At &keys, bool is_set, std::map<std::string, std::optional<sim::Bytes>> &out) {
  Expect(keys, keys->is_object(), "an object of keys");
  for (const auto &[key, value] : keys->items()) {
    const At entry(value, keys.Join(key));
    CheckKeyName(entry, key);
    // Removal is stored as an entry holding nullopt, which keeps it distinct from a key the patch
    // does not mention. Without is_set, null falls through to the type check below and fails
    // there.
    if (value.is_null() && is_set) {
      out[key] = std::nullopt;
    } else {
      Expect(entry, value.is_string(),
             is_set ? "a hex byte string, or null to remove the key" : "a hex byte string");
      out[key] = ByteString(entry);
    }
  }
}

void ReadVariables(const At &list, bool is_set, std::vector<sim::MachinePatch::VariableChange> &out) {
  Expect(list, list->is_array(), "an array of variables");
  for (size_t i = 0; i < list->size(); ++i) {
    const At item = list.Item(i);
    CheckFields(item, {"name", "guid", "attributes", "data"});
    sim::MachinePatch::VariableChange change;
    const At name = Required(item, "name");
    if (String(name).empty()) name.Fail("a variable has a name");
    change.name = sim::Utf8ToUtf16(String(name));
    change.guid = Guid(Required(item, "guid"));
    IfField(item, "attributes", [&](const At &v) { change.attributes = Number(v, UINT32_MAX); });
    const At data = Required(item, "data");
    if (data->is_null() && is_set) {
      change.data = std::nullopt;
    } else {
      Expect(data, data->is_string(),
             is_set ? "a hex byte string, or null to remove the variable" : "a hex byte string");
      change.data = ByteString(data);
    }
    // A variable is identified by name and GUID together, so the same name under another GUID is
    // allowed. The comparison uses the parsed GUID, so a GUID given once by name and once by
    // digits still counts as the same. Index j serves both out and list because each item adds one
    // entry, which requires out to be empty on entry.
    for (size_t j = 0; j < out.size(); ++j) {
      if (out[j].name == change.name && sim::operator==(out[j].guid, change.guid)) {
        item.Fail("this variable is already given at " + list.Item(j).path());
      }
    }
    out.push_back(std::move(change));
  }
}

}  // namespace

sim::MachinePatch ReadMachine(const At &at, bool is_set) {
  CheckFields(at, {"cmos", "cmos_file", "keys", "variables", "rtc_power_lost", "gen_pmcon_2", "device_id", "hsfs",
                   "rcba", "buc", "top_swap_locked", "gpiobase"});
  // The field is listed as known above so that it gets this message and not the one for an unknown
  // field. ScenarioMachine removes it before calling here.
  IfField(at, "cmos_file", [](const At &v) { v.Fail("only a scenario's machine starts from a CMOS dump"); });
  sim::MachinePatch patch;
  IfField(at, "cmos", [&](const At &v) { ReadCmos(v, patch.cmos); });
  IfField(at, "keys", [&](const At &v) { ReadKeys(v, is_set, patch.keys); });
  IfField(at, "variables", [&](const At &v) { ReadVariables(v, is_set, patch.variables); });
  IfField(at, "rtc_power_lost", [&](const At &v) { patch.rtc_power_lost = Boolean(v); });
  IfField(at, "gen_pmcon_2", [&](const At &v) { patch.gen_pmcon_2 = Number(v, 0xFF); });
  IfField(at, "device_id", [&](const At &v) { patch.device_id = Number(v, 0xFFFF); });
  IfField(at, "hsfs", [&](const At &v) { patch.hsfs = Number(v, 0xFFFF); });
  IfField(at, "rcba", [&](const At &v) { patch.rcba = Number(v, UINT32_MAX); });
  IfField(at, "buc", [&](const At &v) { patch.buc = Number(v, 0xFF); });
  IfField(at, "top_swap_locked", [&](const At &v) { patch.top_swap_locked = Boolean(v); });
  IfField(at, "gpiobase", [&](const At &v) { patch.gpiobase = Number(v, 0xFFFF); });
  return patch;
}

namespace {

// Starts from a default state, so there is nothing to remove and null values are refused.
sim::MachineState MachineFrom(const At &at) {
  sim::MachineState state;
  sim::ApplyPatch(state, ReadMachine(at, false));
  return state;
}

// A raw CMOS dump of 128 or 256 bytes, named relative to the scenario file's directory.
std::vector<uint8_t> ReadCmosDump(const At &at, const std::string &scenario_path) {
  const std::string name = String(at);
  if (name.empty()) at.Fail("a CMOS dump needs a file name");
  std::filesystem::path path(name);
  // With the scenario at runs/a.json, the name dump.bin becomes runs/dump.bin. A scenario from
  // standard input has no directory, so the name is then left relative to the working directory.
  if (path.is_relative() && !scenario_path.empty() && scenario_path != "-") {
    path = std::filesystem::path(scenario_path).parent_path() / path;
  }
  std::string contents, error;
  constexpr size_t kLargest = sim::kCmosSize;
  if (!sim::ReadWholeFile(path.string(), kLargest, "a CMOS dump", contents, error)) {
    at.Fail(path.string() + ": " + error);
  }
  // The read limit covers the upper end; this refuses the sizes below it that are not a whole
  // dump, such as 0 or 200 bytes.
  if (contents.size() != 128 && contents.size() != kLargest) {
    at.Fail(path.string() + " holds " + std::to_string(contents.size()) +
            " bytes: a CMOS dump is 128 or 256 raw bytes");
  }
  return {contents.begin(), contents.end()};
}

}  // namespace

// Lays the dump down first and the other fields second, so that single bytes under "cmos" can
// override the dump. A value that is not an object takes the plain route, where ReadMachine
// reports its type.
sim::MachineState ScenarioMachine(const At &at, const std::string &scenario_path) {
  if (!at->is_object() || !at->contains("cmos_file")) return MachineFrom(at);
  const std::vector<uint8_t> dump = ReadCmosDump(at.Field("cmos_file"), scenario_path);
  // Works on a copy because ReadMachine refuses cmos_file. The copy must outlive the At built on
  // it, which holds a reference, and it keeps the original path so that errors still point into
  // the scenario.
  Json rest = *at;
  rest.erase("cmos_file");
  sim::MachineState state;
  // A 128-byte dump sets offsets 0x00 to 0x7F and leaves the upper half at the state's defaults.
  std::copy(dump.begin(), dump.end(), state.cmos.begin());
  sim::ApplyPatch(state, ReadMachine(At(rest, at.path()), false));
  return state;
}

sim::MachineState ParseMachineFile(std::string_view text) {
  const Json root = ParseJsonText(text);
  // The empty path makes field paths start without a dot, and Fail shows it as "top level".
  return MachineFrom(At(root, ""));
}

Json MachineJson(const sim::MachineState &state) {
  // Created explicitly as an object, and the variables below as an array, so that an empty machine
  // writes an empty container: a default Json value is null, which the readers refuse.
  Json keys = Json::object();
  for (const auto &[key, bytes] : state.keys) keys[key] = sim::ToHex(bytes);
  Json variables = Json::array();
  for (const sim::Variable &v : state.variables) {
    Json variable = Json::object();
    variable["name"] = sim::Utf16ToUtf8(v.name);
    variable["guid"] = sim::GuidName(v.guid);
    variable["attributes"] = v.attributes;
    variable["data"] = sim::ToHex(v.data);
    variables.push_back(std::move(variable));
  }
  Json machine = Json::object();
  // The whole CMOS goes out as one byte string from offset 0, which ReadCmos spreads back over the
  // single bytes.
  machine["cmos"] = Json::object({{"0x00", sim::ToHex(state.cmos.data(), state.cmos.size())}});
  machine["keys"] = std::move(keys);
  machine["variables"] = std::move(variables);
  machine["rtc_power_lost"] = state.rtc_power_lost;
  // Register values are written as hex strings padded to the register's width, two digits for a
  // byte and eight for 32 bits; Number reads such strings back.
  machine["gen_pmcon_2"] = Hex(state.gen_pmcon_2, 2);
  machine["device_id"] = Hex(state.device_id, 4);
  machine["hsfs"] = Hex(state.hsfs, 4);
  machine["rcba"] = Hex(state.rcba, 8);
  machine["buc"] = Hex(state.buc, 2);
  machine["top_swap_locked"] = state.top_swap_locked;
  machine["gpiobase"] = Hex(state.gpiobase, 4);
  return machine;
}

}  // namespace peisim
