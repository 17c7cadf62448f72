#include "tools/peisim/scenario/ScenarioFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "sim/support/FileRead.h"
#include "sim/trace/GuidNames.h"
#include "sim/pei/HobList.h"
#include "tools/peisim/scenario/BootSplitter.h"
#include "tools/peisim/scenario/FileReader.h"
#include "tools/peisim/support/Names.h"

namespace peisim {

using sim::Json;
using Kind = sim::SequenceItem::Kind;

std::string TypeName(const Json &value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

void Expect(const At &at, bool ok, const std::string &expected) {
  if (!ok) at.Fail("expected " + expected + ", found " + TypeName(*at));
}

std::string JoinNames(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// An object whose fields are all among `known`.
void CheckFields(const At &at, const std::vector<std::string> &known) {
  Expect(at, at->is_object(), "an object");
  for (const auto &[name, value] : at->items()) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      At(value, at.Join(name)).Fail("unknown field (expected " + JoinNames(known) + ")");
    }
  }
}

At Required(const At &object, const char *name) {
  if (!object->contains(name)) throw InputError(object.Join(name), "required, but missing");
  return object.Field(name);
}

std::string String(const At &at) {
  Expect(at, at->is_string(), "a string");
  return at->get<std::string>();
}

bool Boolean(const At &at) {
  Expect(at, at->is_boolean(), "true or false");
  return at->get<bool>();
}

namespace {

int HexDigits(uint64_t max) {
  int digits = 1;
  while (max >> (4 * digits)) ++digits;
  return digits;
}

}  // namespace

uint64_t Number(const At &at, uint64_t max) {
  uint64_t value = 0;
  if (at->is_number_unsigned()) {
    value = at->get<uint64_t>();
  } else if (at->is_number_integer()) {
    at.Fail("must not be negative");
  } else if (at->is_number_float()) {
    at.Fail("expected a whole number, found " + at->dump());
  } else if (at->is_string()) {
    const std::string text = at->get<std::string>();
    const std::optional<uint64_t> parsed = ParseCNumber(text);
    if (!parsed) at.Fail("\"" + text + "\" is not a number (write 172, \"172\" or \"0xAC\")");
    value = *parsed;
  } else {
    at.Fail("expected a number, found " + TypeName(*at));
  }
  if (value > max) at.Fail("out of range: " + Hex(value, 0) + " is above " + Hex(max, HexDigits(max)));
  return value;
}

sim::Bytes ByteString(const At &at) {
  const std::string text = String(at);
  std::optional<sim::Bytes> bytes = sim::FromHex(text);
  if (!bytes) {
    at.Fail(text.size() % 2 ? "odd number of hex digits (two digits a byte)"
                            : "not a hex byte string (two hex digits a byte, as in \"5a4f5641\")");
  }
  return *bytes;
}

EFI_GUID Guid(const At &at) {
  const std::string text = String(at);
  const std::optional<EFI_GUID> guid = sim::ParseGuid(text);
  if (!guid) {
    at.Fail("unknown GUID \"" + text + "\" (a name such as gCmosAccessPpiGuid, or 8-4-4-4-12 hex digits)");
  }
  return *guid;
}

void CheckKeyName(const At &at, const std::string &key) {
  bool printable = key.size() == 4;
  for (char c : key) printable = printable && c >= 0x20 && c <= 0x7E;
  if (!printable) {
    at.Fail("a controller key is four characters (\"SIP \" keeps its space), not \"" + key + "\"");
  }
}

uint32_t BootMode(const At &at) {
  if (at->is_string()) {
    const std::string text = at->get<std::string>();
    if (const auto mode = BootModeByName(text)) return *mode;
    if (!ParseCNumber(text)) {
      at.Fail("unknown boot mode \"" + text + "\" (a number or a PI name such as BOOT_ON_S3_RESUME)");
    }
  }
  return static_cast<uint32_t>(Number(at, UINT32_MAX));
}

uint32_t Status(const At &at) {
  std::optional<uint32_t> status;
  if (at->is_string()) status = StatusByName(at->get<std::string>());
  if (!status) status = static_cast<uint32_t>(Number(at, UINT32_MAX));
  if (*status == 0) at.Fail("0 is success: a rule fails the call with an error or a warning");
  return *status;
}

// A CMOS value: one byte (a number or "0x.."), or a byte string stored from its offset on.
sim::Bytes CmosValue(const At &at) {
  if (at->is_number()) return {static_cast<uint8_t>(Number(at, 0xFF))};
  Expect(at, at->is_string(), "a byte or a hex byte string");
  const std::string text = at->get<std::string>();
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
    return {static_cast<uint8_t>(Number(at, 0xFF))};
  }
  sim::Bytes bytes = ByteString(at);
  if (bytes.empty()) at.Fail("empty byte string");
  return bytes;
}

void ReadCmos(const At &cmos, std::map<uint32_t, uint8_t> &bytes) {
  Expect(cmos, cmos->is_object(), "an object of offsets");
  std::map<uint32_t, std::string> given_by;
  for (const auto &[key, value] : cmos->items()) {
    const At entry(value, cmos.Join(key));
    const std::optional<uint64_t> offset = ParseCNumber(key);
    if (!offset) entry.Fail("\"" + key + "\" is not a CMOS offset (a number from 0 to 0xFF)");
    if (*offset >= sim::kCmosSize) entry.Fail("out of range: offset " + Hex(*offset, 0) + " is above 0xFF");
    const sim::Bytes data = CmosValue(entry);
    if (*offset + data.size() > sim::kCmosSize) {
      entry.Fail(std::to_string(data.size()) + " bytes from " + Hex(*offset, 2) +
                 " run past the last CMOS byte, 0xFF");
    }
    for (size_t i = 0; i < data.size(); ++i) {
      const auto byte = static_cast<uint32_t>(*offset + i);
      const auto [earlier, fresh] = given_by.emplace(byte, key);
      if (!fresh) entry.Fail("byte " + Hex(byte, 2) + " is already given by \"" + earlier->second + "\"");
      bytes[byte] = data[i];
    }
  }
}

namespace {

void ReadKeys(const At &keys, bool is_set, std::map<std::string, std::optional<sim::Bytes>> &out) {
  Expect(keys, keys->is_object(), "an object of keys");
  for (const auto &[key, value] : keys->items()) {
    const At entry(value, keys.Join(key));
    CheckKeyName(entry, key);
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
    for (size_t j = 0; j < out.size(); ++j) {
      if (out[j].name == change.name && sim::operator==(out[j].guid, change.guid)) {
        item.Fail("this variable is already given at " + list.Item(j).path());
      }
    }
    out.push_back(std::move(change));
  }
}

// The machine, or in `set` the changes to it (there null removes a key or a variable).
sim::MachinePatch ReadMachine(const At &at, bool is_set) {
  CheckFields(at, {"cmos", "cmos_file", "keys", "variables", "rtc_power_lost", "gen_pmcon_2", "device_id", "hsfs",
                   "rcba", "buc", "top_swap_locked", "gpiobase"});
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
  if (path.is_relative() && !scenario_path.empty() && scenario_path != "-") {
    path = std::filesystem::path(scenario_path).parent_path() / path;
  }
  std::string contents, error;
  constexpr size_t kLargest = sim::kCmosSize;
  if (!sim::ReadWholeFile(path.string(), kLargest, "a CMOS dump", contents, error)) {
    at.Fail(path.string() + ": " + error);
  }
  if (contents.size() != 128 && contents.size() != kLargest) {
    at.Fail(path.string() + " holds " + std::to_string(contents.size()) +
            " bytes: a CMOS dump is 128 or 256 raw bytes");
  }
  return {contents.begin(), contents.end()};
}

// The scenario's machine: its CMOS from the dump when there is one, the fields on top.
sim::MachineState ScenarioMachine(const At &at, const std::string &scenario_path) {
  if (!at->is_object() || !at->contains("cmos_file")) return MachineFrom(at);
  const std::vector<uint8_t> dump = ReadCmosDump(at.Field("cmos_file"), scenario_path);
  sim::Json rest = *at;
  rest.erase("cmos_file");
  sim::MachineState state;
  std::copy(dump.begin(), dump.end(), state.cmos.begin());
  sim::ApplyPatch(state, ReadMachine(At(rest, at.path()), false));
  return state;
}

std::vector<sim::SequenceItem> ReadSequence(const At &list) {
  static const std::map<std::string, Kind> kSteps = {{"dispatch", Kind::kDispatch},
                                                     {"early_handoff", Kind::kEarlyHandoff},
                                                     {"memory_discovered", Kind::kMemoryDiscovered},
                                                     {"finalize", Kind::kFinalize}};
  Expect(list, list->is_array(), "an array of steps");
  std::vector<sim::SequenceItem> sequence;
  std::optional<size_t> dispatched_at;
  for (size_t i = 0; i < list->size(); ++i) {
    const At item = list.Item(i);
    if (item->is_object()) {
      CheckFields(item, {"boot_mode"});
      sequence.push_back({Kind::kSetBootMode, BootMode(Required(item, "boot_mode"))});
      continue;
    }
    const auto step = item->is_string() ? kSteps.find(item->get<std::string>()) : kSteps.end();
    if (step == kSteps.end()) {
      item.Fail("expected dispatch, early_handoff, memory_discovered, finalize or {\"boot_mode\": MODE}");
    }
    if (step->second == Kind::kDispatch) {
      if (dispatched_at) {
        item.Fail("dispatch is already at " + list.Item(*dispatched_at).path() +
                  ": the module is dispatched once");
      }
      dispatched_at = i;
    }
    sequence.push_back({step->second});
  }
  return sequence;
}

std::set<sim::PlatformPpi> ReadAbsent(const At &list) {
  Expect(list, list->is_array(), "an array of PPI names");
  std::vector<std::string> names;
  for (sim::PlatformPpi ppi : sim::kPlatformPpis) names.emplace_back(sim::PlatformPpiName(ppi));
  std::set<sim::PlatformPpi> absent;
  for (size_t i = 0; i < list->size(); ++i) {
    const At item = list.Item(i);
    const std::string name = String(item);
    const auto known = std::find(names.begin(), names.end(), name);
    if (known == names.end()) item.Fail("unknown PPI \"" + name + "\" (expected " + JoinNames(names) + ")");
    if (!absent.insert(sim::kPlatformPpis[known - names.begin()]).second)
      item.Fail(name + " is listed twice");
  }
  return absent;
}

// The HOBs must fit the boot's HOB list, which the module still needs room in.
std::vector<sim::InputHob> ReadHobs(const At &list) {
  using sim::HobList;
  Expect(list, list->is_array(), "an array of HOBs");
  std::vector<sim::InputHob> hobs;
  size_t taken = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    const At item = list.Item(i);
    CheckFields(item, {"guid", "data"});
    const At data = Required(item, "data");
    hobs.push_back({Guid(Required(item, "guid")), ByteString(data)});
    const size_t size = hobs.back().data.size();
    if (size > HobList::kLargestGuidData) {
      data.Fail(std::to_string(size) + " bytes: a GUID HOB holds at most " +
                std::to_string(HobList::kLargestGuidData) + " bytes of data");
    }
    taken += HobList::GuidHobSize(size);
    if (taken > HobList::RoomForHobs()) {
      data.Fail("the HOBs up to this one take " + std::to_string(taken) + " bytes of the HOB list, which has " +
                std::to_string(HobList::RoomForHobs()) + " for them");
    }
  }
  return hobs;
}

// The calls a rule may fail, and what can narrow each.
struct Failable {
  const char *call;
  bool offset, key, name, guid;
};

constexpr Failable kFailable[] = {
    {"cmos.read", true, false, false, false},  {"cmos.write", true, false, false, false},
    {"key.read", false, true, false, false},   {"key.write", false, true, false, false},
    {"var.get", false, false, true, true},     {"var.set", false, false, true, true},
    {"InstallPpi", false, false, false, true}, {"NotifyPpi", false, false, false, true},
    {"CreateHob", false, false, false, false}, {"GetBootMode", false, false, false, false},
};

// Rejects a narrowing field that the rule's call never carries: such a rule could not fire.
void CheckNarrows(const At &rule, const char *field, bool Failable::*narrows, const Failable &call) {
  if (!rule->contains(field) || call.*narrows) return;
  std::vector<std::string> calls;
  for (const Failable &f : kFailable) {
    if (f.*narrows) calls.emplace_back(f.call);
  }
  rule.Field(field).Fail(std::string(field) + " does not narrow " + call.call + " (only " + JoinNames(calls) +
                         ")");
}

sim::FaultRule ReadFailRule(const At &at) {
  CheckFields(at, {"call", "offset", "key", "name", "guid", "nth", "status"});
  sim::FaultRule rule;
  const At call = Required(at, "call");
  rule.call = String(call);
  const Failable *failable = nullptr;
  for (const Failable &f : kFailable) {
    if (rule.call == f.call) failable = &f;
  }
  if (!failable)
    call.Fail("unknown call \"" + rule.call + "\" (expected " + JoinNames(FailableCalls()) + ")");
  CheckNarrows(at, "offset", &Failable::offset, *failable);
  CheckNarrows(at, "key", &Failable::key, *failable);
  CheckNarrows(at, "name", &Failable::name, *failable);
  CheckNarrows(at, "guid", &Failable::guid, *failable);
  IfField(at, "offset", [&](const At &v) { rule.offset = Number(v, sim::kCmosSize - 1); });
  IfField(at, "key", [&](const At &v) {
    rule.key = String(v);
    CheckKeyName(v, *rule.key);
  });
  IfField(at, "name", [&](const At &v) { rule.name = String(v); });
  IfField(at, "guid", [&](const At &v) { rule.guid = Guid(v); });
  IfField(at, "nth", [&](const At &v) {
    rule.nth = Number(v, UINT32_MAX);
    if (*rule.nth == 0) v.Fail("nth counts from 1");
  });
  IfField(at, "status", [&](const At &v) { rule.status = Status(v); });
  return rule;
}

sim::BootPlan ReadBoot(const At &at) {
  CheckFields(at,
              {"boot_mode", "sequence", "absent", "hobs", "settings_field", "power_action", "fail", "set", "expect"});
  sim::BootPlan plan;
  IfField(at, "boot_mode", [&](const At &v) { plan.boot_mode = BootMode(v); });
  IfField(at, "sequence", [&](const At &v) { plan.sequence = ReadSequence(v); });
  IfField(at, "absent", [&](const At &v) { plan.absent = ReadAbsent(v); });
  IfField(at, "hobs", [&](const At &v) { plan.hobs = ReadHobs(v); });
  IfField(at, "settings_field", [&](const At &v) { plan.settings_field = Number(v, UINT32_MAX); });
  IfField(at, "power_action", [&](const At &v) {
    const std::string behaviour = String(v);
    if (behaviour != "returns" && behaviour != "resets") v.Fail("expected \"returns\" or \"resets\"");
    plan.power_action =
        behaviour == "returns" ? sim::PowerActionBehaviour::kReturns : sim::PowerActionBehaviour::kResets;
  });
  IfField(at, "fail", [&](const At &v) {
    Expect(v, v->is_array(), "an array of rules");
    for (size_t i = 0; i < v->size(); ++i) plan.fail.push_back(ReadFailRule(v.Item(i)));
  });
  IfField(at, "set", [&](const At &v) { plan.set = ReadMachine(v, true); });
  return plan;
}

// A scenario needs a few levels of objects and arrays; files nested deeper are not
// scenarios, and the parser's values would copy themselves recursively on them.
constexpr size_t kDeepestNesting = 32;
// A boot parsed on its own stands below the top level and its "boots".
constexpr size_t kDeepestInABoot = kDeepestNesting - 2;

// Builds the document as the parser reads it and watches for a field given twice in one
// object, which JSON parsers would otherwise settle silently by keeping one of them, and
// for nesting beyond `deepest` levels. (The parser's callback form would do the same, but
// it looks through an array's elements at the end of each object in it: a scenario of a
// million boots would take hours.)
//
// With an `on_boot`, each element of the top level's "boots" is built as a document of its
// own, handed to it as soon as it is complete and dropped, and the scenario's document
// keeps an empty "boots": a scenario of a million boots is never held whole.
class CheckingParser {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  CheckingParser(Json &root, const BootHandler *on_boot, size_t deepest)
      : dom_(root), on_boot_(on_boot), deepest_(deepest) {}

  bool null() { return Value([](Dom &d) { return d.null(); }); }
  bool boolean(bool value) { return Value([&](Dom &d) { return d.boolean(value); }); }
  bool number_integer(Json::number_integer_t value) {
    return Value([&](Dom &d) { return d.number_integer(value); });
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return Value([&](Dom &d) { return d.number_unsigned(value); });
  }
  bool number_float(Json::number_float_t value, const std::string &text) {
    return Value([&](Dom &d) { return d.number_float(value, text); });
  }
  bool string(std::string &value) { return Value([&](Dom &d) { return d.string(value); }); }
  bool binary(Json::binary_t &value) { return Value([&](Dom &d) { return d.binary(value); }); }
  bool start_object(size_t elements) {
    return Open(true) && Send([&](Dom &d) { return d.start_object(elements); });
  }
  bool start_array(size_t elements) {
    return Open(false) && Send([&](Dom &d) { return d.start_array(elements); });
  }
  bool key(std::string &name) {
    Level &level = levels_.back();
    level.key = name;
    if (!level.keys.insert(level.key).second) throw InputError(Path(), "given twice");
    return Send([&](Dom &d) { return d.key(name); });
  }
  bool end_object() { return Close([](Dom &d) { return d.end_object(); }); }
  bool end_array() { return Close([](Dom &d) { return d.end_array(); }); }
  template <typename Exception>  // the parser's own type, which the DOM parser throws
  bool parse_error(size_t position, const std::string &token, const Exception &error) {
    error_position_ = position;
    return dom_.parse_error(position, token, error);
  }
  // Where the parser gave up: a number too large for any type carries no position itself.
  size_t error_position() const { return error_position_; }

 private:
  struct Level {
    bool object;
    std::set<std::string> keys;
    std::string key;  // the field being read
    long index;       // the element being read
  };

  // The events of a boot go to its own document, all others to the scenario's.
  template <typename Event>
  bool Send(Event event) {
    return boot_dom_ ? event(*boot_dom_) : event(dom_);
  }

  // Directly inside the top level's "boots", where each value is a boot.
  bool AtBoot() const { return in_boots_ && levels_.size() == 2 && !boot_dom_; }

  void BeginBoot() {
    boot_ = Json();
    boot_dom_.emplace(boot_);
  }

  // Hands the boot over once its last event is in; false when the handler wants no more.
  bool EndBootIfComplete() {
    if (!boot_dom_ || levels_.size() != 2) return true;
    boot_dom_.reset();
    const bool more = (*on_boot_)(boot_);
    boot_ = Json();
    return more;
  }

  template <typename Event>
  bool Value(Event event) {
    CountElement();
    if (AtBoot()) BeginBoot();
    return Send(event) && EndBootIfComplete();
  }

  bool Open(bool object) {
    CountElement();
    if (levels_.size() == deepest_) {
      throw InputError(Path(), "nested deeper than " + std::to_string(deepest_) + " levels");
    }
    if (AtBoot()) BeginBoot();
    levels_.push_back({object, {}, {}, -1});
    if (on_boot_ && !object && levels_.size() == 2 && levels_[0].object && levels_[0].key == "boots") {
      in_boots_ = true;
    }
    return true;
  }

  template <typename Event>
  bool Close(Event event) {
    levels_.pop_back();
    if (levels_.size() == 1) in_boots_ = false;
    return Send(event) && EndBootIfComplete();
  }

  void CountElement() {
    if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
  }

  std::string Path() const {
    std::string path;
    for (const Level &level : levels_) {
      if (level.object) {
        path += (path.empty() ? "" : ".") + PathName(level.key);
      } else {
        path += "[" + std::to_string(level.index) + "]";
      }
    }
    return path;
  }

  Dom dom_;
  const BootHandler *on_boot_;
  size_t deepest_;
  bool in_boots_ = false;  // between the top level's "boots" [ and ]
  Json boot_;
  std::optional<Dom> boot_dom_;
  size_t error_position_ = 0;
  std::vector<Level> levels_;
};

// "line L, column C" of the character before byte `end` (the parser's count: from 1).
std::string Position(std::string_view text, size_t end) {
  end = std::min(end, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(std::max<size_t>(end - line_start, 1));
}

// "line L, column C" as the parser counts them (the character it stopped at).
std::string LineAndColumn(std::string_view text, const Json::parse_error &error) {
  const std::string what = error.what();
  const size_t from = what.find("line ");
  const size_t to = what.find(": ", from);
  if (from != std::string::npos && to != std::string::npos) return what.substr(from, to - from);
  return Position(text, error.byte);
}

// The parser's explanation without its prefixes: "unexpected '}'; expected string literal".
std::string Explanation(std::string what) {
  for (const char *prefix : {"] ", ": ", " - "}) {
    const size_t at = what.find(prefix);
    if (at != std::string::npos) what.erase(0, at + std::strlen(prefix));
  }
  return what;
}

Json ParseJson(std::string_view text, const BootHandler *on_boot, size_t deepest) {
  // The parser takes a NUL for the end of the text and would ignore what follows it.
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) throw InputError(Position(text, nul + 1), "not valid JSON: a NUL byte");
  Json root;
  CheckingParser parser(root, on_boot, deepest);
  try {
    Json::sax_parse(text.begin(), text.end(), &parser);
    return root;
  } catch (const Json::parse_error &e) {
    throw InputError(LineAndColumn(text, e), "not valid JSON: " + Explanation(e.what()));
  } catch (const Json::out_of_range &e) {
    throw InputError(Position(text, parser.error_position()), "not valid JSON: " + Explanation(e.what()));
  }
}

}  // namespace

Json ParseJsonText(std::string_view text, const BootHandler *on_boot) {
  return ParseJson(text, on_boot, kDeepestNesting);
}

namespace {

// One element of a scenario's boots.
void ReadBootEntry(const At &boot, sim::BootPlan &plan, std::optional<Expectation> &expect) {
  plan = ReadBoot(boot);
  expect.reset();
  IfField(boot, "expect", [&](const At &v) { expect = ReadExpectation(v); });
}

At BootAt(const Json &boot, size_t index) { return At(boot, "boots[" + std::to_string(index) + "]"); }

// The scenario's fields, in the order they are checked; `read_boots` reads the array of
// boots (which a streamed document holds empty) and says how many there are.
Scenario ReadScenario(const Json &root, const std::string &path,
                      const std::function<size_t(const At &boots)> &read_boots) {
  const At top(root, "");
  for (const char *field : {"vary", "fail_each"}) {
    IfField(top, field, [](const At &v) { v.Fail("explores many runs: give the file to peisim explore (or diff)"); });
  }
  CheckFields(top, {"name", "description", "machine", "boots", "expect_exit"});
  Scenario scenario;
  IfField(top, "name", [&](const At &v) { scenario.name = String(v); });
  IfField(top, "description", [&](const At &v) { scenario.description = String(v); });
  IfField(top, "machine", [&](const At &v) { scenario.machine = ScenarioMachine(v, path); });
  const At boots = Required(top, "boots");
  Expect(boots, boots->is_array(), "an array of boots");
  if (read_boots(boots) == 0) boots.Fail("a scenario boots the machine at least once: give {} for one default boot");
  IfField(top, "expect_exit", [&](const At &v) {
    const uint64_t code = Number(v, UINT32_MAX);
    if (code > 1) v.Fail("expected 0 (every boot ran) or 1 (a boot ended in a module fault)");
    scenario.expect_exit = static_cast<int>(code);
  });
  return scenario;
}

}  // namespace

Scenario ParseScenario(std::string_view text, const std::string &path) {
  const Json root = ParseJsonText(text);
  std::vector<sim::BootPlan> plans;
  std::vector<std::optional<Expectation>> expect;
  Scenario scenario = ReadScenario(root, path, [&](const At &boots) {
    plans.resize(boots->size());
    expect.resize(boots->size());
    for (size_t i = 0; i < boots->size(); ++i) ReadBootEntry(boots.Item(i), plans[i], expect[i]);
    return boots->size();
  });
  scenario.boots = std::move(plans);
  scenario.expect = std::move(expect);
  return scenario;
}

namespace {

// The first reading of a streamed scenario, fast: each boot cut out of the text, parsed
// and read on its own, then the rest of the document. Empty at the first doubt: when the
// text is not laid out as a valid scenario's, or a piece of it is refused.
std::optional<Scenario> ReadSplit(const std::shared_ptr<const ScenarioSource> &source, const std::string &path) {
  Scenario::Streamed streamed{source, 0, false, true};
  sim::BootPlan plan;
  std::optional<Expectation> expect;
  const auto check = [&](std::string_view text) {
    try {
      const Json boot = ParseJson(text, nullptr, kDeepestInABoot);
      ReadBootEntry(BootAt(boot, streamed.boots), plan, expect);
    } catch (const InputError &) {
      return false;
    }
    ++streamed.boots;
    streamed.expectations = streamed.expectations || expect.has_value();
    return true;
  };
  std::string skeleton;
  if (SplitBoots(*source, check, &skeleton) != Split::kDone) return std::nullopt;
  try {
    const Json root = ParseJsonText(skeleton);
    Scenario scenario = ReadScenario(root, path, [&](const At &) { return streamed.boots; });
    scenario.streamed = std::move(streamed);
    return scenario;
  } catch (const InputError &) {
    return std::nullopt;
  }
}

// The first reading as one document, which reports the first mistake as ParseScenario
// does. Every boot is read once, and the first mistake kept, to be reported where the
// whole document would report it: after the fields before "boots" and any mistake of
// JSON later in the text.
Scenario ReadWhole(const std::shared_ptr<const ScenarioSource> &source, const std::string &path) {
  Scenario::Streamed streamed{source, 0, false, false};
  std::optional<InputError> first_mistake;
  const BootHandler check = [&](const Json &boot) {
    const size_t index = streamed.boots++;
    if (first_mistake) return true;
    try {
      sim::BootPlan plan;
      std::optional<Expectation> expect;
      ReadBootEntry(BootAt(boot, index), plan, expect);
      streamed.expectations = streamed.expectations || expect.has_value();
    } catch (const InputError &e) {
      first_mistake = e;
    }
    return true;
  };
  const Json root = ParseJsonText(source->Whole(), &check);
  Scenario scenario = ReadScenario(root, path, [&](const At &) {
    if (first_mistake) throw *first_mistake;
    return streamed.boots;
  });
  scenario.streamed = std::move(streamed);
  return scenario;
}

}  // namespace

Scenario ParseScenarioStreamed(const std::shared_ptr<const ScenarioSource> &source, const std::string &path) {
  std::optional<Scenario> scenario = ReadSplit(source, path);
  return scenario ? std::move(*scenario) : ReadWhole(source, path);
}

Scenario ParseScenarioStreamed(std::string text, const std::string &path) {
  return ParseScenarioStreamed(ScenarioSource::Of(std::move(text)), path);
}

bool Scenario::HasExpectations() const {
  if (streamed) return expect_exit || streamed->expectations;
  return expect_exit || std::any_of(expect.begin(), expect.end(), [](const auto &e) { return e.has_value(); });
}

size_t Scenario::BootCount() const { return streamed ? streamed->boots : boots.size(); }

void Scenario::ForEachBoot(const BootVisitor &visit) const {
  if (!streamed) {
    const std::optional<Expectation> none;
    for (size_t i = 0; i < boots.size(); ++i) {
      if (!visit(i, boots[i], i < expect.size() ? expect[i] : none)) return;
    }
    return;
  }
  size_t index = 0;
  sim::BootPlan plan;
  std::optional<Expectation> expect_here;
  const BootHandler read = [&](const Json &boot) {
    ReadBootEntry(BootAt(boot, index), plan, expect_here);
    return visit(index++, plan, expect_here);
  };
  if (!streamed->split) {
    ParseJsonText(streamed->source->Whole(), &read);
    return;
  }
  // The source is what the first reading split, so it splits the same way again.
  const Split split = SplitBoots(
      *streamed->source, [&](std::string_view text) { return read(ParseJson(text, nullptr, kDeepestInABoot)); },
      nullptr);
  if (split == Split::kUnsure) throw std::runtime_error("the scenario's boots cannot be read again");
}

sim::MachineState ParseMachineFile(std::string_view text) {
  const Json root = ParseJsonText(text);
  return MachineFrom(At(root, ""));
}

const std::vector<std::string> &FailableCalls() {
  static const std::vector<std::string> calls = [] {
    std::vector<std::string> names;
    for (const Failable &f : kFailable) names.emplace_back(f.call);
    return names;
  }();
  return calls;
}

}  // namespace peisim
