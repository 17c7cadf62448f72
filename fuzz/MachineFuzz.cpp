// The machine: fuzz bytes become CMOS contents, controller keys of any size, variables,
// HOBs (up to a full HOB list), boot modes, sequences, missing PPIs, failing calls and other software's changes
// between boots, and the machine boots several times. On every boot:
//  - the module never faults and peisim never fails (a fault also stands for an access
//    outside the modelled hardware);
//  - the module writes CMOS only inside its byte map;
//  - every boot mode the module sets is the one it found or one it may decide on;
//  - with the debug gate shut and no finalisation lowering the count, a counted request
//    gives at most two recovery or flash-update boots in a row before a count drops it,
//    three when the stored count was 0xFF (it wraps to 0).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "module/handoff/Variables.h"
#include "sim/machine/Machine.h"
#include "sim/oracle/ModuleFacts.h"
#include "sim/platform/PlatformPpis.h"
#include "tools/peisim/output/TraceWriter.h"
#include "tools/peisim/scenario/FaultRuleFile.h"
#include "tools/peisim/scenario/ScenarioFile.h"

namespace {

using peisim::Json;
namespace oracle = sim::oracle;
using How = sim::BootOutcome::How;
using Kind = sim::SequenceItem::Kind;

constexpr size_t kMostBoots = 6;
constexpr EFI_BOOT_MODE kBootModes[] = {BOOT_WITH_FULL_CONFIGURATION, BOOT_WITH_MINIMAL_CONFIGURATION,
                                        BOOT_ON_S4_RESUME,            BOOT_ON_S3_RESUME,
                                        BOOT_ON_FLASH_UPDATE,         BOOT_IN_RECOVERY_MODE,
                                        0x81};
const char *const kKeys[] = {"LSSB", "LSOF", "SPDO", "SIP ", "SIPB", "BBAD", "zDBG", "HBKP", "AUPO"};
const EFI_GUID *const kHobGuids[] = {&oracle::kInputFlagHob, &oracle::kBootFlagHob, &oracle::kDescriptorOverrideHob};
struct KnownVariable {
  const CHAR16 *name;
  const EFI_GUID *guid;
};
const KnownVariable kVariables[] = {{HARDWARE_BOOT_MODE_NAME, &oracle::kPlatformVariable},
                                    {BOOT_UI_PREFIX_NAME, &oracle::kPlatformVariable},
                                    {HIBERNATE_VARIABLE_NAME, &oracle::kHibernateVariable}};
constexpr EFI_STATUS kStatuses[] = {EFI_DEVICE_ERROR,     EFI_NOT_FOUND,          EFI_UNSUPPORTED,
                                    EFI_BUFFER_TOO_SMALL, EFI_WARN_WRITE_FAILURE, EFI_WARN_STALE_DATA};

// Turns the fuzz bytes into a machine and its boots.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : in_(data, size) {}

  template <typename T, size_t N>
  const T &Pick(const T (&list)[N]) {
    return list[in_.ConsumeIntegralInRange<size_t>(0, N - 1)];
  }
  size_t Count(size_t most) { return in_.ConsumeIntegralInRange<size_t>(0, most); }
  bool Bool() { return in_.ConsumeBool(); }
  template <typename T>
  T Integer() {
    return in_.ConsumeIntegral<T>();
  }
  sim::Bytes Bytes(size_t most) { return in_.ConsumeBytes<uint8_t>(Count(most)); }

  // A request, a count or any byte at a place of the module's map, or anywhere.
  std::pair<uint32_t, uint8_t> CmosByte() {
    const oracle::CmosField &field = Pick(oracle::kCmosMap);
    const uint32_t offset = Bool() ? field.offset + Count(field.size - 1) : Integer<uint8_t>();
    const uint8_t value = Bool() ? Pick(oracle::kCountedRequests) : Integer<uint8_t>();
    return {offset, value};
  }
  std::string KeyName() {
    if (Bool()) return Pick(kKeys);
    std::string name(4, ' ');
    for (char &c : name) c = static_cast<char>(in_.ConsumeIntegralInRange<int>(0x20, 0x7E));
    return name;
  }
  EFI_GUID Guid(const EFI_GUID &known) {
    if (Bool()) return known;
    EFI_GUID guid{};
    const sim::Bytes bytes = in_.ConsumeBytes<uint8_t>(sizeof guid);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t *>(&guid));
    return guid;
  }
  // A HOB's data: a few bytes of the input, or up to the most one HOB holds, made from one
  // byte, so that short inputs fill the HOB list as a platform with many HOBs would.
  sim::Bytes HobData() {
    if (Bool()) return Bytes(12);
    const size_t size = in_.ConsumeIntegralInRange<size_t>(0, sim::HobList::kLargestGuidData);
    return sim::Bytes(size, Integer<uint8_t>());
  }
  EFI_BOOT_MODE BootMode() { return Bool() ? Pick(kBootModes) : Integer<EFI_BOOT_MODE>(); }
  sim::Variable Variable() {
    const KnownVariable &known = Pick(kVariables);
    sim::Variable v;
    v.name = Bool() ? std::u16string(known.name) : std::u16string(Count(3), u'A' + Integer<uint8_t>() % 26);
    v.guid = Guid(*known.guid);
    v.attributes = Bool() ? sim::kDefaultVariableAttributes : Integer<uint32_t>();
    v.data = Bytes(48);
    return v;
  }

  sim::MachineState Machine() {
    sim::MachineState state;
    for (size_t n = Count(24); n > 0; --n) {
      const auto [offset, value] = CmosByte();
      state.cmos[offset] = value;
    }
    for (size_t n = Count(6); n > 0; --n) {
      const std::string name = KeyName();
      state.keys[name] = Bytes(40);
    }
    for (size_t n = Count(3); n > 0; --n) state.variables.push_back(Variable());
    state.rtc_power_lost = Integer<uint8_t>() == 0xFF;
    state.gen_pmcon_2 = Integer<uint8_t>();
    state.hsfs = Bool() ? state.hsfs : Integer<uint16_t>();
    state.buc = Integer<uint8_t>();
    state.top_swap_locked = Bool();
    return state;
  }

  sim::BootPlan Plan(bool later_boot) {
    sim::BootPlan plan;
    plan.boot_mode = BootMode();
    if (!Bool()) {
      plan.sequence.clear();
      for (size_t n = Count(6); n > 0; --n) {
        const Kind kind = static_cast<Kind>(Count(4));
        plan.sequence.push_back({kind, kind == Kind::kSetBootMode ? BootMode() : BOOT_WITH_FULL_CONFIGURATION});
      }
    }
    const uint8_t absent = Integer<uint8_t>() & Integer<uint8_t>() & Integer<uint8_t>();
    for (size_t i = 0; i < std::size(sim::kPlatformPpis); ++i) {
      if (absent & (1u << i)) plan.absent.insert(sim::kPlatformPpis[i].id);
    }
    for (size_t n = Count(3); n > 0; --n) plan.hobs.push_back({Guid(*Pick(kHobGuids)), HobData()});
    if (Bool()) plan.settings_field = Integer<uint32_t>();
    plan.power_action = Bool() ? sim::PowerActionBehaviour::kReturns : sim::PowerActionBehaviour::kResets;
    const std::vector<std::string> &calls = peisim::FailableCalls();
    for (size_t n = Count(3); n > 0; --n) {
      sim::FaultRule rule;
      rule.call = *sim::EventByName(calls[Count(calls.size() - 1)]);
      if (sim::Narrows(rule.call, sim::Narrowing::kOffset) && Bool()) rule.offset = CmosByte().first;
      if (sim::Narrows(rule.call, sim::Narrowing::kKey) && Bool()) rule.key = KeyName();
      if (Bool()) rule.nth = 1 + Count(3);
      rule.status = Pick(kStatuses);
      plan.fail.push_back(rule);
    }
    if (later_boot) {
      for (size_t n = Count(4); n > 0; --n) {
        const auto [offset, value] = CmosByte();
        plan.set.cmos[offset] = value;
      }
      for (size_t n = Count(2); n > 0; --n) {
        const std::string name = KeyName();
        plan.set.keys[name] = Bool() ? std::optional<sim::Bytes>(Bytes(40)) : std::nullopt;
      }
      if (Integer<uint8_t>() == 0xFF) plan.set.rtc_power_lost = Bool();
    }
    return plan;
  }

 private:
  FuzzedDataProvider in_;
};

std::string Context(unsigned boot, const Json &event) {
  return "boot " + std::to_string(boot) + ", " + event.dump();
}

void CheckCmosWrite(unsigned boot, const Json &event) {
  const uint32_t offset = event["offset"], size = event["size"];
  if (oracle::InsideWrittenField(offset, size)) return;
  fuzz::Broken("CMOS written outside the module's byte map: " + Context(boot, event));
}

void CheckBootModeSet(unsigned boot, const Json &event, EFI_BOOT_MODE found) {
  const EFI_BOOT_MODE set = event["value"];
  fuzz::Check(set == found || set == BOOT_WITH_FULL_CONFIGURATION || set == BOOT_ON_FLASH_UPDATE ||
                  set == BOOT_IN_RECOVERY_MODE,
              "boot mode " + std::to_string(set) + " set where " + std::to_string(found) + " was found: " +
                  Context(boot, event));
}

// Recovery and flash-update boots granted by counted requests, in a row.
class CountedStreak {
 public:
  // Whether the boot can show the limit: the gate shut, no finalisation, and no boot
  // mode of recovery or flash update that others set.
  static bool Shows(const sim::MachineState &state, const sim::BootPlan &plan) {
    const auto gate = state.keys.find(oracle::kDebugGateKey);
    if (gate != state.keys.end() && !gate->second.empty() && gate->second[0] == oracle::kDebugGateOpen) return false;
    if (plan.set.cmos.count(oracle::kCmosAttemptCount) != 0) return false;
    auto others_decide = [](EFI_BOOT_MODE mode) {
      return mode == BOOT_IN_RECOVERY_MODE || mode == BOOT_ON_FLASH_UPDATE;
    };
    if (others_decide(plan.boot_mode)) return false;
    for (const sim::SequenceItem &item : plan.sequence) {
      if (item.kind == Kind::kFinalize) return false;
      if (item.kind == Kind::kSetBootMode && others_decide(item.boot_mode)) return false;
    }
    return true;
  }

  // `count_read`: the attempt count the module read, when it counted this boot.
  void Boot(unsigned boot, bool shows, const Json *count_read, bool granted) {
    if (!shows) {
      length_ = 0;
      return;
    }
    if (count_read == nullptr) return;  // not counted: the count stands as it was
    if (!granted) {
      length_ = 0;
      return;
    }
    if (length_ == 0) limit_ = count_read->value("data", "") == "ff" ? 3 : 2;
    ++length_;
    fuzz::Check(length_ <= limit_, std::to_string(length_) + " counted recovery or flash-update boots in a row: " +
                                       Context(boot, *count_read));
  }

 private:
  unsigned length_ = 0;
  unsigned limit_ = 2;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input input(data, size);
  sim::Machine machine(input.Machine());
  CountedStreak streak;
  const size_t boots = 1 + input.Count(kMostBoots - 1);
  for (unsigned boot = 1; boot <= boots; ++boot) {
    sim::BootPlan plan = input.Plan(boot > 1);
    // Other software's changes are made here, so that the check sees the machine the
    // boot finds.
    sim::PrepareForBoot(machine.state(), plan.set);
    const bool shows = CountedStreak::Shows(machine.state(), plan);
    plan.set = {};
    const sim::BootOutcome outcome = machine.RunBoot(plan);
    fuzz::Check(outcome.how == How::kCompleted || outcome.how == How::kReset,
                "boot " + std::to_string(boot) + " ended as " + sim::BootHowName(outcome.how) + ": " +
                    outcome.error);

    // The trace holds the last boot alone.
    std::vector<Json> events;
    for (const sim::TraceEvent event : machine.trace()) events.push_back(peisim::TraceEventJson(event));
    EFI_BOOT_MODE found = plan.boot_mode;
    std::optional<EFI_BOOT_MODE> set;
    const Json *count_read = nullptr;
    for (size_t i = 0; i < events.size(); ++i) {
      const Json &event = events[i];
      const sim::EventKind kind = machine.trace()[i].kind();
      if (kind == sim::EventKind::kCmosWrite) {
        CheckCmosWrite(boot, event);
      } else if (kind == sim::EventKind::kCmosRead && event["offset"] == oracle::kCmosAttemptCount) {
        count_read = &event;
      } else if (kind == sim::EventKind::kGetBootMode && event.contains("value")) {
        found = event["value"];
      } else if (kind == sim::EventKind::kSetBootMode) {
        CheckBootModeSet(boot, event, found);
        set = event["value"].get<EFI_BOOT_MODE>();
      }
    }
    streak.Boot(boot, shows, count_read,
                set && (*set == BOOT_IN_RECOVERY_MODE || *set == BOOT_ON_FLASH_UPDATE));
  }
  return 0;
}
