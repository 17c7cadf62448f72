/*
 * Reads the `expect` object of a boot into an Expectation and builds the JSON Schema for the
 * partial events in it. ReadExpectation checks the field names against ExpectationFields() and
 * passes each field present to its reader. For `calls` and `not_calls`, ReadEvents looks up the
 * event kind and lets ReadField read each value by the type the events table gives it.
 * PartialEventSchema walks the same table through PartialFields and FieldSchema, so a change to
 * how a type is read has to be made in both ReadField and FieldSchema.
 */
#include <algorithm>
#include <map>
#include <set>

#include "sim/trace/GuidNames.h"
#include "tools/peisim/scenario/Expectation.h"
#include "tools/peisim/scenario/FileReader.h"
#include "tools/peisim/support/Names.h"

namespace peisim {
namespace {


// Bounds the numbers ReadPatterns accepts to 0 through 5. The count is written out here rather
// than taken from the list of patterns, so it has to follow when that list grows or shrinks.
constexpr unsigned kPatternCount = 6;

// Works in two passes: ReadCmos fills one map of offset to byte for the whole object, then the
// loop cuts that map up again into one entry per field, since a failure is reported under the name
// the file gave.
std::vector<Expectation::CmosBytes> ReadCmosBytes(const At &at) {
  std::map<uint32_t, uint8_t> bytes;
  ReadCmos(at, bytes);  // checks offsets, values and overlaps
  std::vector<Expectation::CmosBytes> wanted;
  for (const auto &[given, value] : at->items()) {
    // The dereference relies on ReadCmos having refused an offset that does not parse, so the call
    // above must stay first.
    const auto offset = static_cast<uint32_t>(*ParseCNumber(given));
    Expectation::CmosBytes entry{given, offset, {}};
    // A string without a 0x prefix is a run of bytes, two digits each; a number or a 0x string is
    // one byte. "A1B2C3" at offset 0x10 has length 6 / 2 = 3 and takes the bytes at 0x10, 0x11 and
    // 0x12, while "0x1F" takes just one.
    const size_t length = value.is_string() && value.get<std::string>().rfind("0x", 0) != 0 &&
                                  value.get<std::string>().rfind("0X", 0) != 0
                              ? value.get<std::string>().size() / 2
                              : 1;
    for (size_t i = 0; i < length; ++i) entry.bytes.push_back(bytes.at(offset + static_cast<uint32_t>(i)));
    wanted.push_back(std::move(entry));
  }
  return wanted;
}

// Keeps null apart from data: null becomes nullopt, the demand that the thing be absent. `absent`
// only completes the error message with what null means for the caller.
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
    // The long form, which can also ask for a GUID and attributes; either stays nullopt when left
    // out. `data` is required here, so absence has to be written as an explicit null and cannot
    // come from a forgotten field.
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

// Takes the whole Expectation because the two forms of `hobs` fill different members. An array
// sets hob_list even when it is empty, so [] is not the same as leaving `hobs` out; an object adds
// one entry to `hobs` for each GUID.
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

// The outcomes a partial event may name, shared by ReadField and FieldSchema so that both accept
// the same ones. ReadExpectation allows fewer for the boot's own `how`.
constexpr sim::BootHow kBootHows[] = {sim::BootHow::kCompleted, sim::BootHow::kReset, sim::BootHow::kFault,
                                      sim::BootHow::kInternal, sim::BootHow::kPowerLost};

// The fields a partial event of `kind` may give: ev, t_us and the event's own, but its state.
std::vector<std::string> PartialFields(sim::EventKind kind) {
  // These two come first because they are not looked up in the table: `ev` selects the kind, and
  // t_us is handled on its own by both callers.
  std::vector<std::string> names = {"ev", "t_us"};
  for (const sim::FieldUse &use : sim::Info(kind).fields()) {
    if (sim::Info(use.field).type != sim::FieldType::kState) names.emplace_back(sim::FieldName(use.field));
  }
  return names;
}

// A controller key as the trace writes it: four characters, or 0x and eight hex digits for
// a number that is not four printable characters.
std::string TraceKey(const At &at) {
  const std::string key = String(at);
  // Ten characters are "0x" and eight digits, and the digits must be upper case: "0x0000001F"
  // passes as a number, while "0x0000001f" goes on to CheckKeyName as if it were a name.
  const bool number = key.size() == 10 && key.rfind("0x", 0) == 0 &&
                      key.find_first_not_of("0123456789ABCDEF", 2) == std::string::npos;
  if (!number) CheckKeyName(at, key);
  return key;
}

// A status by name or number; success too, which a partial event may well want.
uint64_t AnyStatus(const At &at) {
  if (at->is_string()) {
    // A string that names no status falls through to Number below, like any other value.
    if (const auto value = StatusByName(at->get<std::string>())) return *value;
  }
  return Number(at, UINT32_MAX);
}

// Fills the one member of `field` that belongs to `type` and leaves the others at their defaults,
// so whoever uses the field has to go by its type to know which member counts.
void ReadField(const At &at, sim::FieldType type, PartialEvent::Field &field) {
  using Type = sim::FieldType;
  switch (type) {
    case Type::kNumber: field.number = Number(at, UINT32_MAX); break;
    case Type::kStatus: field.number = AnyStatus(at); break;
    case Type::kGuid:
      // "NULL" is recognised before Guid is called and leaves the list empty, which is how a null
      // GUID is told from a given one.
      if (!(at->is_string() && at->get<std::string>() == "NULL")) field.guids = {Guid(at)};
      break;
    case Type::kGuidList:
      Expect(at, at->is_array(), "an array of GUIDs");
      for (size_t i = 0; i < at->size(); ++i) field.guids.push_back(Guid(at.Item(i)));
      break;
    case Type::kBytes: field.bytes = ByteString(at); break;
    case Type::kKey: field.text = TraceKey(at); break;
    case Type::kText: field.text = String(at); break;
    case Type::kNumbers:
      Expect(at, at->is_array() && at->size() == 3, "an array of the three numbers");
      for (size_t i = 0; i < at->size(); ++i) field.numbers.push_back(static_cast<uint32_t>(Number(at.Item(i), UINT32_MAX)));
      break;
    case Type::kHow: {
      const std::string how = String(at);
      std::vector<std::string> names;
      // The loop runs on after a match because `names` also serves the check and the message
      // below. The check goes by name, since a number still at 0 would not tell a miss from an
      // outcome whose value is 0.
      for (const sim::BootHow each : kBootHows) {
        names.emplace_back(sim::BootHowName(each));
        if (how == names.back()) field.number = static_cast<uint64_t>(each);
      }
      if (std::find(names.begin(), names.end(), how) == names.end()) at.Fail("expected " + JoinNames(names));
      break;
    }
    case Type::kState: break;  // never among a partial event's fields
  }
}

// A partial event: `ev` and any of that event's fields (docs/checking.md), each read as the
// events table types it, so that a misspelt field or a value of the wrong type is a bad file
// rather than an event that never matches.
std::vector<PartialEvent> ReadEvents(const At &at) {
  Expect(at, at->is_array(), "an array of partial trace events");
  std::vector<PartialEvent> events;
  for (size_t i = 0; i < at->size(); ++i) {
    const At item = at.Item(i);
    Expect(item, item->is_object(), "a partial trace event such as {\"ev\": \"key.write\", \"key\": \"AUPO\"}");
    const At ev = Required(item, "ev");
    const std::string name = String(ev);
    const std::optional<sim::EventKind> kind = sim::EventByName(name);
    if (!kind) ev.Fail("unknown event \"" + name + "\" (see docs/trace.md)");
    // Tested ahead of the general check for unknown fields, so that the message gives the reason
    // these two cannot be used.
    for (const char *never : {"seq", "boot"}) {
      if (item->contains(never)) item.Field(never).Fail(std::string(never) + " differs from run to run: leave it out");
    }
    const std::vector<std::string> known = PartialFields(*kind);
    PartialEvent event{*kind, {}, *item};
    for (const auto &[field_name, value] : item->items()) {
      if (field_name == "ev") continue;
      const At field_at(value, item.Join(field_name));
      if (std::find(known.begin(), known.end(), field_name) == known.end()) {
        field_at.Fail("unknown field of " + name + " (expected " + JoinNames(known) + ")");
      }
      PartialEvent::Field field;
      if (field_name == "t_us") {
        // field.field stays nullopt here, which marks the entry as t_us; the full 64-bit range is
        // allowed, unlike for the table's number fields.
        field.number = Number(field_at, UINT64_MAX);
      } else {
        // The search is sure to find the field: its name is in `known` and is neither ev nor t_us,
        // so PartialFields took it from this same table. The dereference after the loop depends on
        // that.
        for (const sim::FieldUse &use : sim::Info(*kind).fields()) {
          if (field_name == sim::FieldName(use.field)) field.field = use.field;
        }
        ReadField(field_at, sim::Info(*field.field).type, field);
      }
      event.fields.push_back(std::move(field));
    }
    events.push_back(std::move(event));
  }
  return events;
}


// Ref("guid") gives {"$ref": "#/$defs/guid"}, which resolves only inside a schema document that
// defines that name under $defs.
Json Ref(const char *def) { return Json{{"$ref", std::string("#/$defs/") + def}}; }

// How a partial event gives a field of that type.
Json FieldSchema(sim::FieldType type) {
  using Type = sim::FieldType;
  switch (type) {
    case Type::kNumber: return Ref("number");
    case Type::kStatus: {
      Json schema = Json::object();
      schema["description"] = "a UEFI status by name (EFI_NOT_FOUND) or number";
      schema["anyOf"] = Json::array({Json{{"type", "string"}, {"pattern", "^EFI_[A-Z_]+$"}}, Ref("number")});
      return schema;
    }
    case Type::kGuid: return Ref("guid");
    case Type::kGuidList: return Json{{"type", "array"}, {"items", Ref("guid")}};
    case Type::kBytes: return Ref("hex");
    case Type::kKey: {
      Json schema = Json::object();
      schema["type"] = "string";
      // The same rule as in TraceKey, eight upper-case digits after 0x; the two have to change
      // together.
      schema["anyOf"] = Json::array({Ref("key"), Json{{"pattern", "^0x[0-9A-F]{8}$"}}});
      return schema;
    }
    case Type::kText: return Json{{"type", "string"}};
    case Type::kNumbers: {
      Json schema = Json::object();
      schema["type"] = "array";
      schema["items"] = Ref("number");
      schema["minItems"] = 3;
      schema["maxItems"] = 3;
      return schema;
    }
    case Type::kHow: {
      Json names = Json::array();
      for (const sim::BootHow how : kBootHows) names.push_back(sim::BootHowName(how));
      return Json{{"enum", names}};
    }
    case Type::kState: break;
  }
  // An empty schema accepts any value. PartialEventSchema does not get here for a state, because
  // PartialFields leaves those out.
  return Json::object();
}

}  // namespace

// Builds one if/then pair per event kind and joins them with allOf. For a given event only the
// pair whose `ev` matches restricts the fields; the others pass because their `if` does not hold.
Json PartialEventSchema() {
  Json names = Json::array();
  Json each = Json::array();
  for (size_t i = 0; i < sim::kEventKinds; ++i) {
    const sim::EventKind kind = sim::KindAt(i);
    names.push_back(sim::EventName(kind));
    Json properties = Json::object();
    for (const std::string &field : PartialFields(kind)) {
      if (field == "ev") {
        properties[field] = Json{{"const", sim::EventName(kind)}};
      } else if (field == "t_us") {
        properties[field] = Ref("number");
      } else {
        for (const sim::FieldUse &use : sim::Info(kind).fields()) {
          if (field == sim::FieldName(use.field)) properties[field] = FieldSchema(sim::Info(use.field).type);
        }
      }
    }
    Json when = Json::object();
    when["if"] = Json{{"properties", Json{{"ev", Json{{"const", sim::EventName(kind)}}}}}};
    // Since additionalProperties is false, `properties` must list ev and t_us as well as the
    // event's own fields, or a valid event would be refused for carrying its own `ev`.
    when["then"] = Json{{"properties", properties}, {"additionalProperties", false}};
    each.push_back(std::move(when));
  }
  Json schema = Json::object();
  schema["type"] = "object";
  schema["description"] =
      "ev and any other fields of that trace event (docs/trace.md), t_us too; seq, boot and state are left out";
  // `ev` has to be required here, because an `if` on a property that is missing holds, and every
  // branch would then apply at once.
  schema["required"] = Json::array({"ev"});
  schema["properties"] = Json{{"ev", Json{{"enum", names}}}};
  schema["allOf"] = std::move(each);
  return schema;
}

// ReadExpectation takes this list as the names it allows. A field added here also needs an IfField
// there; without one it would be accepted and then silently dropped.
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
    const std::optional<sim::BootHow> how = sim::BootHowNamed(String(v));
    // An unknown name gives nullopt, which differs from all three values, so this one test refuses
    // it together with kInternal and kPowerLost.
    if (how != sim::BootHow::kCompleted && how != sim::BootHow::kReset && how != sim::BootHow::kFault) {
      v.Fail("expected completed, reset or fault");
    }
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
    // Three cases have to stay apart: no field leaves the outer optional empty, null sets it to an
    // empty inner one, and a number fills both. The null case therefore assigns an empty
    // std::optional<uint32_t>; a plain std::nullopt would clear the outer one and drop the check.
    expectation.power_action =
        v->is_null() ? std::optional<uint32_t>() : std::optional<uint32_t>(static_cast<uint32_t>(Number(v, UINT32_MAX)));
  });
  IfField(at, "patterns", [&](const At &v) { expectation.patterns = ReadPatterns(v); });
  IfField(at, "calls", [&](const At &v) { expectation.calls = ReadEvents(v); });
  IfField(at, "not_calls", [&](const At &v) { expectation.not_calls = ReadEvents(v); });
  return expectation;
}

}  // namespace peisim
