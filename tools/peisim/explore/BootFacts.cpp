/*
 * Reduces one boot's record to the facts that exploration compares, and prints them. ReadBootFacts
 * copies the ending from the summary, compares the controller keys of the two machine states and
 * then walks the events once; on that walk CmosReplay learns which CMOS fields changed, and its
 * Finish, after the last event, writes their histories. Facts leave in two forms: ToJson, from
 * which BootText makes the one line that Describe returns, and AppendKey, a byte string by which
 * outcomes can be compared. Broken invariants are appended to the caller's list on the way.
 */
#include "tools/peisim/explore/BootFacts.h"

#include <algorithm>
#include <array>
#include <bit>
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

// ReadBootFacts tells the two fault invariants apart by this prefix of the error text, so it has
// to match the start of that text exactly; otherwise the fault counts as kNoFault.
constexpr const char kOutsideHardware[] = "access outside the modelled hardware";

// Walks both key maps side by side, which relies on both running in name order, and so the names
// come out in that order too. With A=1, B=2 before and B=3, C=4 after, it appends A (gone), B
// (another value) and C (new).
void ChangedKeys(const sim::MachineState &before, const sim::MachineState &after, std::vector<std::string> &changed) {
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
}

// A run of CMOS bytes that a boot's history shows as one value.
struct MapEntry {
  uint32_t offset;
  uint32_t size;
};

// For each CMOS byte, the field the module writes that holds it, or the byte alone outside
// them (the first such field of the map, should two overlap).
constexpr std::array<MapEntry, sim::kCmosSize> kFieldOf = [] {
  std::array<MapEntry, sim::kCmosSize> fields{};
  for (uint32_t at = 0; at < sim::kCmosSize; ++at) fields[at] = {at, 1};
  // Runs from the last field to the first, so that where two overlap the earlier one is written
  // last and wins. Fields the module does not write are passed over and leave their bytes as
  // entries of size 1.
  for (size_t i = std::size(sim::oracle::kCmosMap); i-- > 0;) {
    const sim::oracle::CmosField &field = sim::oracle::kCmosMap[i];
    if (!field.written) continue;
    for (uint32_t at = field.offset; at < field.offset + field.size; ++at) fields[at] = {field.offset, field.size};
  }
  return fields;
}();

constexpr uint32_t kWidestField = [] {
  uint32_t widest = 1;
  for (const MapEntry &field : kFieldOf) widest = std::max(widest, field.size);
  return widest;
}();

// A CMOS write that reached the bytes: where, and the bytes it gave them.
struct CmosWrite {
  uint32_t offset = 0;
  std::span<const uint8_t> data;
};

// Gives nothing for a failed write or one that starts past CMOS, and cuts off the tail of one that
// runs over the end: 4 bytes that start 2 before the end yield 2. The span views the event's data
// without copying it.
std::optional<CmosWrite> ReachedCmos(const sim::TraceEvent &event) {
  if (event.failed() || event.offset() >= sim::kCmosSize) return std::nullopt;
  const uint32_t offset = static_cast<uint32_t>(event.offset());
  const std::span<const uint8_t> data = event.data();
  return CmosWrite{offset, data.first(std::min<size_t>(data.size(), sim::kCmosSize - offset))};
}

// The CMOS fields a boot's writes, or what it left, gave another value, each with the
// values it went through. The writes, replayed in order over the machine the boot found,
// show which fields changed (a bit at the offset of each) and which writes changed them;
// each such field then follows those writes, so that its values lie together.
class CmosReplay {
 public:
  explicit CmosReplay(const BootRecord &run) : run_(run), now_(run.before.cmos) {}

  // The write of event `index`.
  void Write(size_t index, const sim::TraceEvent &event) {
    const std::optional<CmosWrite> write = ReachedCmos(event);
    if (!write) return;
    bool changes = false;
    for (size_t k = 0; k < write->data.size(); ++k) {
      uint8_t &byte = now_[write->offset + k];
      if (byte == write->data[k]) continue;
      byte = write->data[k];
      Mark(static_cast<uint32_t>(write->offset + k));
      changes = true;
    }
    if (!changes) return;
    // The count goes on past kWritesHeld while nothing more is stored; that is how EachWrite knows
    // that held_ is incomplete and that it must read the events from first_ to last_.
    if (writes_ < kWritesHeld) held_[writes_] = *write;
    if (writes_++ == 0) first_ = index;
    last_ = index;
  }

  // Every field that changed, in offset order, with its values.
  void Finish(BootFacts &facts) {
    // What the boot left, where its writes do not tell it all (a write cut short by a power loss).
    if (now_ != run_.after.cmos) {
      for (uint32_t at = 0; at < sim::kCmosSize; ++at) {
        if (now_[at] != run_.after.cmos[at]) Mark(at);
      }
    }
    // Words from low to high, and in each the lowest set bit first (bits & (bits - 1) clears it),
    // give the fields in offset order: 0b1010 in word 1 stands for offsets 65 and 67.
    for (size_t word = 0; word < std::size(changed_); ++word) {
      for (uint64_t bits = changed_[word]; bits != 0; bits &= bits - 1) {
        Follow(kFieldOf[word * 64 + static_cast<size_t>(std::countr_zero(bits))], facts);
      }
    }
  }

 private:
  // A boot makes a few writes that change CMOS; past these many, the events are read again
  // from the first such write to the last.
  static constexpr size_t kWritesHeld = 16;

  // Sets the bit of the field's offset, not the byte's, so a field with several changed bytes is
  // followed once. Offset 70 is bit 6 of word 1.
  void Mark(uint32_t at) {
    const uint32_t field = kFieldOf[at].offset;
    changed_[field / 64] |= uint64_t{1} << (field % 64);
  }

  template <typename Visit>
  void EachWrite(const Visit &visit) const {
    if (writes_ <= kWritesHeld) {
      std::for_each(held_, held_ + writes_, visit);
      return;
    }
    // This path also visits writes that changed nothing; Follow drops them, as they equal the
    // value it holds.
    for (size_t i = first_; i <= last_; ++i) {
      const sim::TraceEvent event = run_.events[i];
      if (event.kind() != sim::EventKind::kCmosWrite) continue;
      if (const std::optional<CmosWrite> write = ReachedCmos(event)) visit(*write);
    }
  }

  // Rebuilds one field's history: the bytes the boot found, then a value for each write that
  // altered them, then what the boot left if that still differs. A repeated value is kept when
  // another lay between, as in 00->01->00.
  void Follow(const MapEntry &entry, BootFacts &facts) const {
    CmosField field{entry.offset, entry.size, 0, static_cast<uint32_t>(facts.cmos_values.size())};
    uint8_t value[kWidestField];
    const auto note = [&] {
      const size_t at = facts.cmos_values.size();
      facts.cmos_values.resize(at + entry.size);
      std::copy_n(value, entry.size, facts.cmos_values.data() + at);
      ++field.count;
    };
    std::copy_n(run_.before.cmos.begin() + entry.offset, entry.size, value);
    note();
    EachWrite([&](const CmosWrite &write) {
      // Only the part of the write that falls in this field counts. For a field of 2 bytes at 0x10
      // and a write of 3 at 0x11, from is 0x11 and to is 0x12, so the write's first byte goes to
      // value[1].
      const uint32_t from = std::max(write.offset, entry.offset);
      const uint32_t to =
          std::min<uint32_t>(write.offset + static_cast<uint32_t>(write.data.size()), entry.offset + entry.size);
      if (from >= to) return;
      const uint8_t *bytes = write.data.data() + (from - write.offset);
      if (std::equal(bytes, bytes + (to - from), value + (from - entry.offset))) return;
      std::copy(bytes, bytes + (to - from), value + (from - entry.offset));
      note();
    });
    const uint8_t *left = run_.after.cmos.data() + entry.offset;
    if (!std::equal(left, left + entry.size, value)) {
      std::copy_n(left, entry.size, value);
      note();
    }
    facts.cmos.push_back(field);
  }

  const BootRecord &run_;
  std::array<uint8_t, sim::kCmosSize> now_;
  uint64_t changed_[sim::kCmosSize / 64] = {};
  CmosWrite held_[kWritesHeld];
  size_t writes_ = 0;
  size_t first_ = 0, last_ = 0;  // the events of the first and the last write that changed a byte
};

// Reads the boot's events once: what its CMOS writes changed, and the invariants they break.
void ReadEvents(const BootRecord &run, BootFacts &facts, std::vector<Violation> &violations) {
  CmosReplay cmos(run);
  std::optional<uint32_t> found_mode;
  for (size_t i = 0; i < run.events.size(); ++i) {
    const sim::TraceEvent event = run.events[i];
    switch (event.kind()) {
      case sim::EventKind::kCmosWrite:
        // Tested on the event as recorded, before Write drops failed writes and those beyond CMOS,
        // so these can break the rule as well.
        if (!sim::oracle::InsideWrittenField(event.offset(), event.size())) {
          violations.push_back({Invariant::kCmosInByteMap, run.number,
                                "cmos.write of " + std::to_string(event.size()) +
                                    (event.size() == 1 ? " byte" : " bytes") + " at " + Hex(event.offset(), 2)});
        }
        cmos.Write(i, event);
        break;
      case sim::EventKind::kGetBootMode:
        if (event.has(sim::TraceField::kValue)) found_mode = event.value();  // a failed call delivers none
        break;
      case sim::EventKind::kSetBootMode:
        // An empty found_mode equals no mode, so before any GetBootMode has delivered a value only
        // the three module modes pass. The latest delivered mode is the one that counts.
        if (!IsModuleBootMode(event.value()) && event.value() != found_mode) {
          violations.push_back({Invariant::kBootModeAllowed, run.number,
                                "SetBootMode " + BootModeName(event.value()) + " after GetBootMode " +
                                    (found_mode ? BootModeName(*found_mode) : "was never called")});
        }
        break;
      default: break;
    }
  }
  cmos.Finish(facts);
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
    // More than 8 hex digits, 4 bytes, are cut to the first 8 and "..", so longer values that
    // differ only further on look alike here.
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

std::string BootFacts::Describe() const { return BootText(ToJson()); }

Json BootFacts::ToJson() const {
  Json boot = {{"how", sim::BootHowName(how)}, {"boot_mode", BootModeName(mode_left)}};
  if (!patterns.empty()) boot["patterns"] = patterns;
  if (power_action) boot["power_action"] = *power_action;
  Json fields = Json::array();
  for (const CmosField &field : cmos) {
    const std::span<const uint8_t> history = History(field);
    Json values = Json::array();
    for (size_t at = 0; at < history.size(); at += field.size) values.push_back(sim::ToHex(&history[at], field.size));
    fields.push_back({{"offset", Hex(field.offset, 2)}, {"size", field.size}, {"values", values}});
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

// Flags and counts go in front of what they describe, so that a missing power action differs from
// action 0 and no list of numbers runs into the next. Values are added as their raw bytes in
// memory, which makes keys comparable only between programs that lay these types out alike. Of a
// CMOS field only the offset goes in.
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
  ReadBootFacts(run, facts, violations);
  return facts;
}

// Clears the lists without giving up their room, but only ever appends to `violations`, which may
// hold other boots' already.
void ReadBootFacts(const BootRecord &run, BootFacts &facts, std::vector<Violation> &violations) {
  const BootSummary &summary = run.summary;
  facts.how = summary.how;
  facts.mode_left = summary.mode_left;
  facts.patterns.clear();
  for (const PatternRun &pattern : summary.patterns) {
    facts.patterns.push_back(pattern.index ? static_cast<int>(*pattern.index) : -1);
  }
  facts.power_action = summary.power_action;
  facts.cmos.clear();
  facts.cmos_values.clear();
  facts.keys_changed.clear();
  ChangedKeys(run.before, run.after, facts.keys_changed);

  // A fault breaks just one of the two rules, chosen by the error text; the events are read all
  // the same, so the boot may add further violations.
  if (summary.how == sim::BootHow::kFault) {
    const bool outside = summary.error.starts_with(kOutsideHardware);
    violations.push_back({outside ? Invariant::kModelledHardware : Invariant::kNoFault, run.number,
                          std::string(summary.error)});
  }
  ReadEvents(run, facts, violations);
}

}  // namespace peisim::explore
