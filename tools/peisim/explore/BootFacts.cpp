#include "tools/peisim/explore/BootFacts.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "pi/PiBootMode.h"
#include "sim/oracle/ModuleFacts.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/run/BootSummary.h"
#include "tools/peisim/explore/Ranges.h"

namespace peisim::explore {
namespace {

bool IsModuleBootMode(uint32_t mode) {
  return mode == BOOT_WITH_FULL_CONFIGURATION || mode == BOOT_ON_FLASH_UPDATE || mode == BOOT_IN_RECOVERY_MODE;
}

constexpr const char kOutsideHardware[] = "access outside the modelled hardware";

void CheckEvents(const BootRecord &run, std::vector<Violation> &violations) {
  std::optional<uint32_t> found_mode;
  for (const sim::TraceEvent event : run.events) {
    switch (event.kind()) {
      case sim::EventKind::kCmosWrite:
        if (!sim::oracle::InsideWrittenField(event.offset(), event.size())) {
          violations.push_back({Invariant::kCmosInByteMap, run.number,
                                "cmos.write of " + std::to_string(event.size()) +
                                    (event.size() == 1 ? " byte" : " bytes") + " at " + Hex(event.offset(), 2)});
        }
        break;
      case sim::EventKind::kGetBootMode:
        if (event.has(sim::TraceField::kValue)) found_mode = event.value();  // a failed call delivers none
        break;
      case sim::EventKind::kSetBootMode:
        if (!IsModuleBootMode(event.value()) && event.value() != found_mode) {
          violations.push_back({Invariant::kBootModeAllowed, run.number,
                                "SetBootMode " + BootModeName(event.value()) + " after GetBootMode " +
                                    (found_mode ? BootModeName(*found_mode) : "was never called")});
        }
        break;
      default: break;
    }
  }
}

std::vector<std::string> ChangedKeys(const sim::MachineState &before, const sim::MachineState &after) {
  std::vector<std::string> changed;
  auto b = before.keys.begin();
  auto a = after.keys.begin();
  while (b != before.keys.end() || a != after.keys.end()) {
    if (a == after.keys.end() || (b != before.keys.end() && b->first < a->first)) {
      changed.push_back((b++)->first);
    } else if (b == before.keys.end() || a->first < b->first) {
      changed.push_back((a++)->first);
    } else {
      if (a->second != b->second) changed.push_back(a->first);
      ++a;
      ++b;
    }
  }
  return changed;
}

static_assert(sim::kCmosSize % sizeof(uint64_t) == 0);

// A run of CMOS bytes that a boot's history shows as one value.
struct MapEntry {
  uint32_t offset;
  uint32_t size;
};

// The field the module writes that holds `offset`, or the byte alone outside them.
MapEntry FieldOf(uint32_t offset) {
  for (const sim::oracle::CmosField &field : sim::oracle::kCmosMap) {
    if (field.written && offset >= field.offset && offset < field.offset + field.size) return {field.offset, field.size};
  }
  return {offset, 1};
}

std::string FieldValue(const std::array<uint8_t, sim::kCmosSize> &cmos, const MapEntry &field) {
  return sim::ToHex(cmos.data() + field.offset, field.size);
}

// The CMOS fields a boot's writes gave another value, each with the values it went
// through, from the machine the boot found and its writes.
std::vector<CmosField> CmosHistory(const BootRecord &run) {
  std::vector<CmosField> fields;
  // The field's value in `cmos`, after the values it went through when it differs.
  const auto note = [&](const MapEntry &field, const std::array<uint8_t, sim::kCmosSize> &cmos) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](const CmosField &f) { return f.offset == field.offset; });
    if (it == fields.end()) {
      fields.push_back({field.offset, field.size, {FieldValue(run.before.cmos, field)}});
      it = fields.end() - 1;
    }
    std::string value = FieldValue(cmos, field);
    if (value != it->values.back()) it->values.push_back(std::move(value));
  };
  std::array<uint8_t, sim::kCmosSize> now = run.before.cmos;
  for (const sim::TraceEvent event : run.events) {
    if (event.kind() != sim::EventKind::kCmosWrite || event.failed()) continue;
    const uint64_t offset = event.offset();
    const auto &data = event.data();
    if (offset >= sim::kCmosSize) continue;
    const size_t size = std::min<size_t>(data.size(), sim::kCmosSize - offset);
    if (size == 0 || std::equal(data.begin(), data.begin() + size, now.begin() + offset)) continue;
    std::copy_n(data.begin(), size, now.begin() + offset);
    for (uint32_t at = static_cast<uint32_t>(offset); at < offset + size;) {
      const MapEntry field = FieldOf(at);
      note(field, now);
      at = field.offset + field.size;
    }
  }
  // What the boot left, where its writes do not tell it all (a write cut short by a power loss).
  if (now != run.after.cmos) {
    for (uint32_t at = 0; at < sim::kCmosSize;) {
      const MapEntry field = FieldOf(at);
      at = field.offset + field.size;
      if (!std::equal(now.begin() + field.offset, now.begin() + at, run.after.cmos.begin() + field.offset)) {
        note(field, run.after.cmos);
      }
    }
  }
  fields.erase(std::remove_if(fields.begin(), fields.end(), [](const CmosField &f) { return f.values.size() < 2; }),
               fields.end());
  std::sort(fields.begin(), fields.end(), [](const CmosField &a, const CmosField &b) { return a.offset < b.offset; });
  return fields;
}

std::string FieldName(const Json &field) {
  const uint64_t offset = ParseCNumber(field["offset"].get<std::string>()).value_or(0);
  const uint64_t size = field["size"].get<uint64_t>();
  return size == 1 ? Hex(offset, 2) : Hex(offset, 2) + ".." + Hex(offset + size - 1, 2);
}

std::string HistoryText(const Json &values) {
  std::string text;
  for (const Json &value : values) {
    std::string hex = value.get<std::string>();
    for (char &c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text += (text.empty() ? "" : "->") + (hex.size() > 8 ? hex.substr(0, 8) + ".." : hex);
  }
  return text;
}

}  // namespace

const char *InvariantText(Invariant invariant) {
  switch (invariant) {
    case Invariant::kNoFault: return "no module fault";
    case Invariant::kCmosInByteMap: return "CMOS written only inside the module's byte map";
    case Invariant::kModelledHardware: return "no access outside the modelled hardware";
    case Invariant::kBootModeAllowed: return "the boot mode left is one the module may set from the one it found";
  }
  return "?";
}

const char *InvariantName(Invariant invariant) {
  switch (invariant) {
    case Invariant::kNoFault: return "no-fault";
    case Invariant::kCmosInByteMap: return "cmos-byte-map";
    case Invariant::kModelledHardware: return "modelled-hardware";
    case Invariant::kBootModeAllowed: return "boot-mode";
  }
  return "?";
}

std::string CmosField::History() const {
  return HistoryText(Json(values));
}

std::string BootFacts::Describe() const { return BootText(ToJson()); }

Json BootFacts::ToJson() const {
  Json boot = {{"how", sim::BootHowName(how)}, {"boot_mode", BootModeName(mode_left)}};
  if (!patterns.empty()) boot["patterns"] = patterns;
  if (power_action) boot["power_action"] = *power_action;
  Json fields = Json::array();
  for (const CmosField &field : cmos) {
    fields.push_back({{"offset", Hex(field.offset, 2)}, {"size", field.size}, {"values", field.values}});
  }
  boot["cmos"] = fields;
  boot["keys"] = keys_changed;
  return boot;
}

std::string BootText(const Json &boot) {
  std::string text = boot["how"].get<std::string>() + ", " + boot["boot_mode"].get<std::string>();
  if (boot.contains("patterns")) {
    text += ", pattern";
    bool first = true;
    for (const Json &pattern : boot["patterns"]) {
      const int n = pattern.get<int>();
      text += (first ? " " : ",") + (n < 0 ? std::string("?") : std::to_string(n));
      first = false;
    }
  }
  if (boot.contains("power_action")) text += ", power action " + std::to_string(boot["power_action"].get<uint64_t>());
  std::string cmos;
  for (const Json &field : boot["cmos"]) {
    std::string histories;
    if (field.contains("values")) {
      histories = HistoryText(field["values"]);
    } else {
      for (const Json &history : field["histories"]) {
        histories += (histories.empty() ? "" : " or ") + HistoryText(history);
      }
      if (field.value("more", false)) histories += " or others";
    }
    cmos += (cmos.empty() ? "" : ", ") + FieldName(field) + " " + histories;
  }
  text += cmos.empty() ? ", CMOS unchanged" : ", CMOS " + cmos;
  if (boot["keys"].empty()) return text + ", keys unchanged";
  text += ", keys";
  bool first = true;
  for (const Json &key : boot["keys"]) {
    text += (first ? " \"" : ", \"") + key.get<std::string>() + "\"";
    first = false;
  }
  return text;
}

void BootFacts::AppendKey(std::string &key) const {
  auto add = [&](const auto &value) { key.append(reinterpret_cast<const char *>(&value), sizeof value); };
  add(how);
  add(mode_left);
  add(power_action.has_value());
  add(power_action.value_or(0));
  add(patterns.size());
  for (int pattern : patterns) add(pattern);
  add(cmos.size());
  for (const CmosField &field : cmos) add(field.offset);
  for (const std::string &name : keys_changed) key.append(name).push_back('\0');
  key.push_back('\n');
}

BootFacts ReadBootFacts(const BootRecord &run, std::vector<Violation> &violations) {
  BootFacts facts;
  const BootSummary &summary = run.summary;
  facts.how = summary.how;
  facts.mode_left = summary.mode_left;
  for (const PatternRun &pattern : summary.patterns) {
    facts.patterns.push_back(pattern.index ? static_cast<int>(*pattern.index) : -1);
  }
  facts.power_action = summary.power_action;
  facts.cmos = CmosHistory(run);
  facts.keys_changed = ChangedKeys(run.before, run.after);

  if (summary.how == sim::BootHow::kFault) {
    const bool outside = summary.error.starts_with(kOutsideHardware);
    violations.push_back({outside ? Invariant::kModelledHardware : Invariant::kNoFault, run.number,
                          std::string(summary.error)});
  }
  CheckEvents(run, violations);
  return facts;
}

}  // namespace peisim::explore
