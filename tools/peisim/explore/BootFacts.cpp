#include "tools/peisim/explore/BootFacts.h"

#include <cstring>

#include "pi/PiBootMode.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/run/Patterns.h"
#include "tools/peisim/explore/Ranges.h"

namespace peisim::explore {
namespace {

// What the module may write in CMOS: each entry of its byte map that it writes, whole.
struct MapEntry {
  uint32_t offset;
  uint32_t size;
};
constexpr MapEntry kWritableMap[] = {
    {0x80, 4},   // hibernation signature
    {0xAC, 1},   // boot request
    {0xAF, 1},   // attempt count
    {0xB0, 4},   // boot-progress code
    {0xD0, 32},  // copy of the key "HBKP"
    {0xF0, 1},   // mark of the copy
};

bool InsideByteMap(uint64_t offset, uint64_t size) {
  for (const MapEntry &entry : kWritableMap) {
    if (offset >= entry.offset && offset + size <= entry.offset + entry.size) return true;
  }
  return false;
}

bool IsModuleBootMode(uint32_t mode) {
  return mode == BOOT_WITH_FULL_CONFIGURATION || mode == BOOT_ON_FLASH_UPDATE || mode == BOOT_IN_RECOVERY_MODE;
}

constexpr const char kOutsideHardware[] = "access outside the modelled hardware";

void CheckEvents(const BootRun &run, std::vector<Violation> &violations) {
  std::optional<uint32_t> found_mode;
  for (const sim::TraceEvent event : *run.trace) {
    switch (event.kind()) {
      case sim::EventKind::kCmosWrite:
        if (!InsideByteMap(event.offset(), event.size())) {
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

// Sets the bit of every byte that differs. A boot changes a few bytes of CMOS at most:
// eight bytes are compared at a time, and only a word that differs is looked at byte by byte.
void MarkChangedBytes(const std::array<uint8_t, sim::kCmosSize> &before,
                      const std::array<uint8_t, sim::kCmosSize> &after, std::bitset<sim::kCmosSize> &changed) {
  for (size_t word = 0; word < sim::kCmosSize; word += sizeof(uint64_t)) {
    uint64_t a, b;
    std::memcpy(&a, before.data() + word, sizeof a);
    std::memcpy(&b, after.data() + word, sizeof b);
    if (a == b) continue;
    for (size_t i = word; i < word + sizeof(uint64_t); ++i) {
      if (before[i] != after[i]) changed.set(i);
    }
  }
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

std::string OffsetList(const std::bitset<sim::kCmosSize> &offsets) {
  std::vector<uint64_t> numbers;
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i]) numbers.push_back(i);
  }
  return CompressNumbers(numbers, [](uint64_t offset) { return Hex(offset, 2); });
}

std::string BootFacts::Describe() const {
  std::string text = std::string(sim::BootHowName(how)) + ", " + BootModeName(mode_left);
  if (!patterns.empty()) {
    text += ", pattern";
    for (size_t i = 0; i < patterns.size(); ++i) {
      text += (i ? "," : " ") + (patterns[i] < 0 ? std::string("?") : std::to_string(patterns[i]));
    }
  }
  if (power_action) text += ", power action " + std::to_string(*power_action);
  text += cmos_changed.any() ? ", CMOS " + OffsetList(cmos_changed) : ", CMOS unchanged";
  if (keys_changed.empty()) return text + ", keys unchanged";
  text += ", keys";
  for (size_t i = 0; i < keys_changed.size(); ++i) text += (i ? ", \"" : " \"") + keys_changed[i] + "\"";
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
  add(cmos_changed);
  for (const std::string &name : keys_changed) key.append(name).push_back('\0');
  key.push_back('\n');
}

BootFacts ReadBootFacts(const BootRun &run, std::vector<Violation> &violations) {
  BootFacts facts;
  facts.how = run.outcome.how;
  facts.mode_left = run.mode_left();
  for (const PatternRun &pattern : FindPatterns(*run.trace)) {
    facts.patterns.push_back(pattern.index ? static_cast<int>(*pattern.index) : -1);
  }
  for (const sim::TraceEvent event : *run.trace) {
    if (event.kind() == sim::EventKind::kPowerAction) facts.power_action = event.value();
  }
  MarkChangedBytes(run.before->cmos, run.after->cmos, facts.cmos_changed);
  facts.keys_changed = ChangedKeys(*run.before, *run.after);

  if (run.outcome.how == sim::BootOutcome::How::kFault) {
    const bool outside = run.outcome.error.rfind(kOutsideHardware, 0) == 0;
    violations.push_back({outside ? Invariant::kModelledHardware : Invariant::kNoFault, run.number, run.outcome.error});
  }
  CheckEvents(run, violations);
  return facts;
}

}  // namespace peisim::explore
