/*
 * Reads one boot of a scenario file into a BootPlan and an optional Expectation. ReadBootEntry is
 * the way in: it calls ReadBoot, which checks the field names and hands each field that is present
 * to a reader of its own, and then reads `expect`. A field left out keeps the default the BootPlan
 * was built with. A mistake is reported through the At of the value concerned, so that the message
 * can name its path.
 */
#include "tools/peisim/scenario/BootEntry.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/pei/HobList.h"
#include "sim/platform/PlatformPpis.h"
#include "tools/peisim/scenario/FaultRuleFile.h"
#include "tools/peisim/scenario/MachineFormat.h"

namespace peisim {
namespace {

using Kind = sim::SequenceItem::Kind;

std::vector<sim::SequenceItem> ReadSequence(const At &list) {
  static const std::map<std::string, Kind> kSteps = {{"dispatch", Kind::kDispatch},
                                                     {"early_handoff", Kind::kEarlyHandoff},
                                                     {"memory_discovered", Kind::kMemoryDiscovered},
                                                     {"finalize", Kind::kFinalize}};
  Expect(list, list->is_array(), "an array of steps");
  std::vector<sim::SequenceItem> sequence;
  // Index of the dispatch step once one was seen; it refuses a second one and lets the message
  // point back at the first.
  std::optional<size_t> dispatched_at;
  for (size_t i = 0; i < list->size(); ++i) {
    const At item = list.Item(i);
    if (item->is_object()) {
      CheckFields(item, {"boot_mode"});
      // An object step sets the boot mode at that point of the sequence and may be used
      // repeatedly, unlike dispatch.
      sequence.push_back({Kind::kSetBootMode, BootMode(Required(item, "boot_mode"))});
      continue;
    }
    // Anything that is not a string is sent to end() without being read as one, so a wrong type
    // and an unknown name share the message below.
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
  // The names are kept in the order of kPlatformPpis, because the position of a name found here is
  // used below as an index into that table.
  for (const sim::PlatformPpiInfo &ppi : sim::kPlatformPpis) names.emplace_back(ppi.name);
  std::set<sim::PlatformPpi> absent;
  for (size_t i = 0; i < list->size(); ++i) {
    const At item = list.Item(i);
    const std::string name = String(item);
    const auto known = std::find(names.begin(), names.end(), name);
    if (known == names.end()) item.Fail("unknown PPI \"" + name + "\" (expected " + JoinNames(names) + ")");
    // The set's insert reports false in `second` when the PPI is already there, which is how a
    // duplicate is noticed.
    if (!absent.insert(sim::kPlatformPpis[known - names.begin()].id).second)
      item.Fail(name + " is listed twice");
  }
  return absent;
}

// The HOBs must fit the boot's HOB list, which the module still needs room in.
std::vector<sim::InputHob> ReadHobs(const At &list) {
  using sim::HobList;
  Expect(list, list->is_array(), "an array of HOBs");
  std::vector<sim::InputHob> hobs;
  // Running total of list space. With room for 100 bytes and HOBs that take 40 each, the totals
  // are 40, 80 and 120, so the third is the one reported.
  size_t taken = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    const At item = list.Item(i);
    CheckFields(item, {"guid", "data"});
    const At data = Required(item, "data");
    hobs.push_back({Guid(Required(item, "guid")), ByteString(data)});
    const size_t size = hobs.back().data.size();
    // The limit of a single HOB is checked before its size is added to the total, so an oversized
    // one gets the message about its own data.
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

// {"write": N, "bytes": B}: power lost at the boot's Nth persistent write, with B of its
// bytes written first (0: before it); without bytes, right after it.
sim::PowerCut ReadPowerCut(const At &at) {
  CheckFields(at, {"write", "bytes"});
  Expect(at, at->contains("write"), "an object with \"write\", the persistent write the power is lost at (from 1)");
  sim::PowerCut cut;
  cut.write = static_cast<uint32_t>(Number(at.Field("write"), UINT32_MAX));
  if (cut.write == 0) at.Field("write").Fail("the writes count from 1");
  // Set before `bytes` is looked for: {"write": 3} leaves write 3 with kWhole, while an explicit
  // "bytes": 0 replaces it.
  cut.bytes = sim::PowerCut::kWhole;
  IfField(at, "bytes", [&](const At &v) { cut.bytes = static_cast<uint32_t>(Number(v, UINT32_MAX - 1)); });
  return cut;
}

sim::BootPlan ReadBoot(const At &at) {
  // `expect` is accepted here so that it does not count as an unknown field, but it is left for
  // ReadBootEntry to read. A new boot field needs both its name in this list and an IfField below.
  CheckFields(at, {"boot_mode", "sequence", "absent", "hobs", "settings_field", "power_action", "power_cut", "fail",
                   "set", "expect"});
  sim::BootPlan plan;
  IfField(at, "boot_mode", [&](const At &v) { plan.boot_mode = BootMode(v); });
  IfField(at, "sequence", [&](const At &v) { plan.sequence = ReadSequence(v); });
  IfField(at, "absent", [&](const At &v) { plan.absent = ReadAbsent(v); });
  IfField(at, "hobs", [&](const At &v) { plan.hobs = ReadHobs(v); });
  IfField(at, "settings_field", [&](const At &v) { plan.settings_field = Number(v, UINT32_MAX); });
  IfField(at, "power_action", [&](const At &v) {
    const std::string behaviour = String(v);
    // With other words refused here, the choice below can take whatever is not "returns" to be
    // "resets".
    if (behaviour != "returns" && behaviour != "resets") v.Fail("expected \"returns\" or \"resets\"");
    plan.power_action =
        behaviour == "returns" ? sim::PowerActionBehaviour::kReturns : sim::PowerActionBehaviour::kResets;
  });
  IfField(at, "power_cut", [&](const At &v) { plan.power_cut = ReadPowerCut(v); });
  IfField(at, "fail", [&](const At &v) {
    Expect(v, v->is_array(), "an array of rules");
    // The rules keep the order the file gives them.
    for (size_t i = 0; i < v->size(); ++i) plan.fail.push_back(ReadFailRule(v.Item(i)));
  });
  IfField(at, "set", [&](const At &v) { plan.set = ReadMachine(v, true); });
  return plan;
}

}  // namespace

// Both outputs are replaced, so the caller can pass the same objects for boot after boot. The
// reset matters for a boot without `expect`, which would otherwise keep the expectation of the
// boot before. If ReadBoot throws, neither output has changed; if ReadExpectation throws, the plan
// is already the new one and `expect` is empty.
void ReadBootEntry(const At &boot, sim::BootPlan &plan, std::optional<Expectation> &expect) {
  plan = ReadBoot(boot);
  expect.reset();
  IfField(boot, "expect", [&](const At &v) { expect = ReadExpectation(v); });
}

At BootAt(const Json &boot, size_t index) { return At(boot, "boots[" + std::to_string(index) + "]"); }

}  // namespace peisim
