/*
 * Expands the `vary` entries of a scenario into lists of values and applies any combination of
 * them to a copy of the base scenario. ParseExploration takes vary and fail_each out of the
 * document, parses the rest as the base, then gives each path a target, its values and one setter
 * per value. A setter comes from parsing a tiny scenario that holds just that value. A point is a
 * mixed-radix number with one digit per path: Decode and Step produce the digits, and Apply,
 * Describe and PointDocument use them as indices into each path's values.
 */
#include "tools/peisim/scenario/Vary.h"

#include <algorithm>
#include <map>

#include "tools/peisim/support/Names.h"

namespace peisim {
namespace {


// The largest number of values one path may take.
// A value takes some 200 bytes to hold (its label, the value as given, how it is set): a
// path of a million values is 200 MB.
constexpr uint64_t kMostValues = uint64_t{1} << 20;

// Where a varied value lands in the scenario.
struct Target {
  std::optional<size_t> boot;  // boots[i]; machine otherwise
  std::string field;           // of the machine, of the boot, or of the boot's set
  std::string name;            // the offset or key under cmos or keys
  bool in_set = false;         // boots[i].set.FIELD
};

[[noreturn]] void Fail(const std::string &where, const std::string &what) { throw InputError(where, what); }

// "cmos.0xAC" -> field cmos, name 0xAC; "hsfs" -> field hsfs.
void SplitField(const std::string &rest, Target &target) {
  // Only the first dot splits, so "keys.a.b" gives the field keys and the name "a.b".
  const size_t dot = rest.find('.');
  target.field = rest.substr(0, dot);
  if (dot != std::string::npos) target.name = rest.substr(dot + 1);
}

// Checks the form of the path and the boot's index; whether the field can take the value is left
// to Setter.
Target ParseTarget(const std::string &path, size_t boots, const std::string &where) {
  Target target;
  const std::string kMachine = "machine.";
  if (path.rfind(kMachine, 0) == 0) {
    SplitField(path.substr(kMachine.size()), target);
  } else if (path.rfind("boots[", 0) == 0) {
    // In "boots[2].fail" the bracket closes at 7, so the index is the one character from 6 and the
    // field starts at 9. ParseCNumber also takes boots[0x2].
    const size_t close = path.find(']');
    const std::optional<uint64_t> index =
        close == std::string::npos ? std::nullopt : ParseCNumber(path.substr(6, close - 6));
    if (!index || close + 1 >= path.size() || path[close + 1] != '.') {
      Fail(where, "\"" + path + "\" is not a path such as boots[0].boot_mode");
    }
    // The setters use this index on boots() without testing it again, so the bound has to be
    // enforced here.
    if (*index >= boots) {
      Fail(where, "the scenario has " + std::to_string(boots) + (boots == 1 ? " boot" : " boots") +
                      ", so there is no boots[" + std::to_string(*index) + "]");
    }
    target.boot = static_cast<size_t>(*index);
    const std::string rest = path.substr(close + 2);
    if (rest.rfind("set.", 0) == 0) {
      target.in_set = true;
      SplitField(rest.substr(4), target);
    } else {
      target.field = rest;
    }
  } else {
    Fail(where, "\"" + path + "\" is not a path in the scenario (machine.FIELD or boots[N].FIELD)");
  }
  if (target.field.empty()) Fail(where, "\"" + path + "\" names no field");
  // Both fields are maps, so a value needs an entry to land on.
  if ((target.field == "cmos" || target.field == "keys") && (target.in_set || !target.boot) &&
      target.name.empty()) {
    Fail(where, "\"" + path + "\" names no " + (target.field == "cmos" ? "offset" : "key") + " (as in " +
                    (target.field == "cmos" ? "machine.cmos.0xAC" : "machine.keys.zDBG") + ")");
  }
  return target;
}

// The scenario document that holds `value` at the target and nothing else: machine values
// are read as a boot's set, which changes only what it names.
Json DocumentWith(const Target &target, const Json &value) {
  // machine.hsfs with 5 becomes {"boots":[{"set":{"hsfs":5}}]}; boots[1].set.cmos.0xAC with 2
  // becomes {"boots":[{},{"set":{"cmos":{"0xAC":2}}}]}.
  Json inner = value;
  if (!target.name.empty()) inner = Json::object({{target.name, value}});
  Json field = Json::object({{target.field, inner}});
  Json boot = target.boot && !target.in_set ? field : Json::object({{"set", field}});
  Json boots = Json::array();
  // Empty boots stand in for the earlier ones, which puts the target's boot last, where Setter
  // picks it up.
  for (size_t i = 0; i < target.boot.value_or(0); ++i) boots.push_back(Json::object());
  boots.push_back(boot);
  return Json::object({{"boots", boots}});
}

// For cmos, keys and the single fields the later patch wins. Variable changes are appended
// instead, so merging the same patch twice is not the same as merging it once.
void MergePatch(sim::MachinePatch &into, const sim::MachinePatch &patch) {
  for (const auto &[offset, byte] : patch.cmos) into.cmos[offset] = byte;
  for (const auto &[key, bytes] : patch.keys) into.keys[key] = bytes;
  for (const auto &change : patch.variables) into.variables.push_back(change);
  // Skips what the patch leaves unset, so that patches for different fields add up on one boot.
  auto take = [](auto &to, const auto &from) {
    if (from) to = from;
  };
  take(into.rtc_power_lost, patch.rtc_power_lost);
  take(into.gen_pmcon_2, patch.gen_pmcon_2);
  take(into.device_id, patch.device_id);
  take(into.hsfs, patch.hsfs);
  take(into.rcba, patch.rcba);
  take(into.buc, patch.buc);
  take(into.top_swap_locked, patch.top_swap_locked);
  take(into.gpiobase, patch.gpiobase);
}

using PlanField = void (*)(sim::BootPlan &to, const sim::BootPlan &from);

// The fields of a boot that can be varied. Each entry copies its own field alone: copying the
// whole plan would undo what other paths had set on the same boot.
const std::map<std::string, PlanField> &PlanFields() {
  static const std::map<std::string, PlanField> fields = {
      {"boot_mode", [](sim::BootPlan &to, const sim::BootPlan &from) { to.boot_mode = from.boot_mode; }},
      {"sequence", [](sim::BootPlan &to, const sim::BootPlan &from) { to.sequence = from.sequence; }},
      {"absent", [](sim::BootPlan &to, const sim::BootPlan &from) { to.absent = from.absent; }},
      {"hobs", [](sim::BootPlan &to, const sim::BootPlan &from) { to.hobs = from.hobs; }},
      {"settings_field",
       [](sim::BootPlan &to, const sim::BootPlan &from) { to.settings_field = from.settings_field; }},
      {"power_action",
       [](sim::BootPlan &to, const sim::BootPlan &from) { to.power_action = from.power_action; }},
      {"fail", [](sim::BootPlan &to, const sim::BootPlan &from) { to.fail = from.fail; }},
  };
  return fields;
}

// The setter of one value, checked by the scenario parser as if it stood at its path.
std::function<void(Scenario &)> Setter(const Target &target, const Json &value, const std::string &where) {
  Scenario parsed;
  try {
    parsed = ParseScenario(DocumentWith(target, value).dump());
  } catch (const InputError &e) {
    // The parser's own location refers to the tiny document, so the message is raised again at the
    // place in vary.
    Fail(where, e.message());
  }
  const sim::BootPlan &plan = parsed.boots().back();
  if (!target.boot) {
    // The closures hold copies of what they need, because `parsed` is gone when they run. A
    // machine value changes the machine itself, while a value under set joins the patch of its
    // boot.
    return [patch = plan.set](Scenario &s) { sim::ApplyPatch(s.machine, patch); };
  }
  const size_t boot = *target.boot;
  if (target.in_set) {
    return [patch = plan.set, boot](Scenario &s) { MergePatch(s.boots()[boot].set, patch); };
  }
  const auto field = PlanFields().find(target.field);
  // Reached by a field that the parser accepts but the table lacks, such as a whole boots[0].set.
  if (field == PlanFields().end()) Fail(where, "boots[N]." + target.field + " cannot be varied");
  return [from = plan, copy = field->second, boot](Scenario &s) { copy(s.boots()[boot], from); };
}

// Where the target's value stands in the scenario document.
Json::json_pointer PointerOf(const Target &target) {
  // machine.cmos.0xAC gives /machine/cmos/0xAC. Adding one step at a time keeps a name that
  // contains a slash in one piece.
  Json::json_pointer pointer;
  if (target.boot) {
    pointer = pointer / "boots" / *target.boot;
    if (target.in_set) pointer /= "set";
  } else {
    pointer /= "machine";
  }
  pointer /= target.field;
  if (!target.name.empty()) pointer /= target.name;
  return pointer;
}

// A string here is data, not a number: reading "02" as 2 would change its label and make it a
// duplicate of "0x2".
bool TakesBytes(const Target &target) { return target.field == "keys" || target.field == "variables"; }

// "0..255" as its two ends, when the text is a range.
std::optional<std::pair<uint64_t, uint64_t>> Range(const Json &value) {
  // Text counts as a range only when both ends parse as numbers; anything else stays an ordinary
  // value. The order of the ends is tested by ListedValues.
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  const size_t dots = text.find("..");
  if (dots == std::string::npos) return std::nullopt;
  const auto low = ParseCNumber(text.substr(0, dots));
  const auto high = ParseCNumber(text.substr(dots + 2));
  if (!low || !high) return std::nullopt;
  return std::make_pair(*low, *high);
}

// Strings appear without the quotes that dump would add.
std::string Label(const Json &value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// The values one entry of vary lists, ranges expanded, in order.
std::vector<Json> ListedValues(const Json &given, const std::string &where) {
  std::vector<Json> items;
  if (given.is_array()) {
    items.assign(given.begin(), given.end());
  } else if (Range(given)) {
    // A lone range becomes a list of one, so the loop below serves both forms.
    items.push_back(given);
  } else {
    Fail(where, "expected a list of values or a range such as \"0..255\", found " + given.dump());
  }
  // A path without values would make the number of points zero, and Decode would divide by it.
  if (items.empty()) Fail(where, "an empty list of values: give at least one");
  std::vector<Json> values;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string at = given.is_array() ? where + "[" + std::to_string(i) + "]" : where;
    const auto range = Range(items[i]);
    if (!range) {
      values.push_back(items[i]);
      continue;
    }
    if (range->first > range->second) Fail(at, "the range " + items[i].get<std::string>() + " runs backwards");
    // The difference is one less than the number of values, hence >=: with nothing listed yet,
    // 0..1048575 fits and 0..1048576 does not. Adding one first would wrap to 0 for the full
    // 64-bit range.
    if (range->second - range->first >= kMostValues - values.size()) {
      Fail(at, "the range " + items[i].get<std::string>() + " has too many values (at most " +
                   std::to_string(kMostValues) + " a path)");
    }
    // The end is tested after the push, because v <= high would always hold for a range ending at
    // the largest 64-bit number.
    for (uint64_t v = range->first;; ++v) {
      values.push_back(v);
      if (v == range->second) break;
    }
  }
  return values;
}

VariedPath ReadPath(const std::string &path, const Json &given, const Scenario &base) {
  const std::string where = "vary." + path;
  const Target target = ParseTarget(path, base.BootCount(), where);
  // The full path is the label unless a shorter one follows for the machine. Variables do not
  // overwrite, as their changes pile up in order.
  VariedPath varied{path, path, PointerOf(target), {}, target.field != "variables"};
  if (!target.boot) varied.label = target.field;
  if (!target.boot && target.field == "cmos") varied.label = target.name;
  if (!target.boot && target.field == "keys") varied.label = "\"" + target.name + "\"";
  const std::vector<Json> values = ListedValues(given, where);
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < values.size(); ++i) {
    // Every item yields at least one value, so equal sizes mean that value i came from item i.
    // Once a range has widened the list, the index would point at the wrong item and is left out.
    const std::string at = given.is_array() && values.size() == given.size() ? where + "[" + std::to_string(i) + "]"
                                                                             : where;
    VaryValue value;
    value.label = Label(values[i]);
    if (!TakesBytes(target)) {
      if (values[i].is_number_unsigned()) value.number = values[i].get<uint64_t>();
      if (values[i].is_string()) value.number = ParseCNumber(values[i].get<std::string>());
    }
    // Labels of numbers are rebuilt from the number, so 175, "0xAF" and "0257" all become "0xAF"
    // and are caught below as the same value.
    if (value.number) value.label = ValueLabel(*value.number);
    const auto [earlier, fresh] = seen.emplace(value.label, i);
    if (!fresh) Fail(at, "the value " + value.label + " is listed twice");
    value.given = values[i];
    value.apply = Setter(target, values[i], at);
    varied.values.push_back(std::move(value));
  }
  return varied;
}

}  // namespace

std::string ValueLabel(uint64_t value) { return value < 10 ? std::to_string(value) : Hex(value, 0); }

uint64_t Exploration::points() const {
  uint64_t n = 1;
  // Cannot overflow for a parsed exploration, since ParseExploration stops at kMostPoints.
  for (const VariedPath &path : paths) n *= path.values.size();
  return n;
}

// With paths of 3 and 4 values, point 7 gives 7 % 4 = 3 for the last path and 7 / 4 = 1 for the
// first: {1, 3}.
void Exploration::Decode(uint64_t point, std::vector<uint32_t> &values) const {
  values.resize(paths.size());
  for (size_t i = paths.size(); i-- > 0;) {
    const uint64_t n = paths[i].values.size();
    values[i] = static_cast<uint32_t>(point % n);
    point /= n;
  }
}

// Counts like an odometer: with 3 and 4 values, {1, 3} wraps the last path to 0, moves the first
// to 2 and returns 0. Paths before the returned one keep their values, which is what ApplyFrom
// requires.
size_t Exploration::Step(std::vector<uint32_t> &values) const {
  for (size_t i = paths.size(); i-- > 0;) {
    if (++values[i] < paths[i].values.size()) return i;
    values[i] = 0;
  }
  return paths.size();
}

void Exploration::Apply(const std::vector<uint32_t> &values, Scenario &scenario) const {
  ApplyFrom(0, values, scenario);
}

// Setters run in the order of the paths, so where two touch the same place the later path wins.
// `values` needs an index within range for every path.
void Exploration::ApplyFrom(size_t first, const std::vector<uint32_t> &values, Scenario &scenario) const {
  for (size_t i = first; i < paths.size(); ++i) paths[i].values[values[i]].apply(scenario);
}

// Clamped so that a `first` past the end, such as Step's result after the last point, gives an
// empty range and true.
bool Exploration::Overwrites(size_t first) const {
  return std::all_of(paths.begin() + static_cast<std::ptrdiff_t>(std::min(first, paths.size())), paths.end(),
                     [](const VariedPath &path) { return path.overwrites; });
}

std::string Exploration::Describe(const std::vector<uint32_t> &values) const {
  std::string text;
  for (size_t i = 0; i < paths.size(); ++i) {
    text += (i ? ", " : "") + paths[i].label + " " + paths[i].values[values[i]].label;
  }
  return text;
}

Json Exploration::PointDocument(const std::vector<uint32_t> &values) const {
  Json point = document;
  // Steps that the document lacks are created by the assignment, so a path may vary a field the
  // file never mentions.
  for (size_t i = 0; i < paths.size(); ++i) point[paths[i].pointer] = paths[i].values[values[i]].given;
  return point;
}

Exploration ParseExploration(std::string_view text, const std::string &path) {
  // Parsed without a boot handler, so the boots stay in the document for PointDocument.
  Json root = ParseJsonText(text);
  Exploration exploration;
  Json vary;
  if (root.is_object()) {
    if (root.contains("vary")) {
      vary = root["vary"];
      root.erase("vary");
      if (!vary.is_object()) Fail("vary", "expected an object from a path to its values, found " + vary.dump());
    }
    if (root.contains("fail_each")) {
      if (!root["fail_each"].is_boolean()) Fail("fail_each", "expected true or false");
      exploration.fail_each = root["fail_each"].get<bool>();
      root.erase("fail_each");
    }
  }
  // Must come before the paths are read: ReadPath checks boot indices against the base.
  exploration.base = ParseScenario(root.dump(), path);
  exploration.document = root;
  if (vary.is_null()) return exploration;
  uint64_t points = 1;
  for (const auto &[path, given] : vary.items()) {
    exploration.paths.push_back(ReadPath(path, given, exploration.base));
    points *= exploration.paths.back().values.size();
    // Tested after each path, while the product is at most 2^32 times one path's count and still
    // fits in 64 bits.
    if (points > Exploration::kMostPoints) {
      Fail("vary." + path, "too many points: more than " + std::to_string(Exploration::kMostPoints));
    }
  }
  return exploration;
}

}  // namespace peisim
