/*
 * Turns one JSON object of a boot's fault rules into a sim::FaultRule, throwing an InputError at
 * the first mistake. The call is settled first, because the checks on the narrowing fields and on
 * the fill byte depend on it. The names accepted for it and the names listed in its error message
 * come from the same sim::IsFailable test.
 */
#include "tools/peisim/scenario/FaultRuleFile.h"

#include "sim/state/MachineState.h"
#include "sim/trace/Events.h"
#include "tools/peisim/scenario/FileReader.h"

namespace peisim {
namespace {

// Rejects a narrowing field that the rule's call never carries: such a rule could not fire.
void CheckNarrows(const At &rule, const char *field, sim::Narrowing by, sim::EventKind call) {
  if (!rule->contains(field) || sim::Narrows(call, by)) return;
  // The calls that do carry the field are gathered just for the message, so that it can say where
  // the field would fit.
  std::vector<std::string> calls;
  for (size_t i = 0; i < sim::kEventKinds; ++i) {
    if (sim::Narrows(sim::KindAt(i), by)) calls.emplace_back(sim::EventName(sim::KindAt(i)));
  }
  rule.Field(field).Fail(std::string(field) + " does not narrow " + sim::EventName(call) + " (only " +
                         JoinNames(calls) + ")");
}

}  // namespace

sim::FaultRule ReadFailRule(const At &at) {
  CheckFields(at, {"call", "offset", "key", "name", "guid", "nth", "status", "fill"});
  sim::FaultRule rule;
  const At call = Required(at, "call");
  const std::string name = String(call);
  const std::optional<sim::EventKind> kind = sim::EventByName(name);
  if (!kind || !sim::IsFailable(*kind)) {
    call.Fail("unknown call \"" + name + "\" (expected " + JoinNames(FailableCalls()) + ")");
  }
  rule.call = *kind;
  // These run before the values are parsed, so a misplaced field is reported as misplaced even
  // when its value is malformed too.
  CheckNarrows(at, "offset", sim::Narrowing::kOffset, rule.call);
  CheckNarrows(at, "key", sim::Narrowing::kKey, rule.call);
  CheckNarrows(at, "name", sim::Narrowing::kName, rule.call);
  CheckNarrows(at, "guid", sim::Narrowing::kGuid, rule.call);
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
  // Read after status, because an error status is a condition for a fill: a call that merely warns
  // still runs and gives its own result.
  IfField(at, "fill", [&](const At &v) {
    if (!sim::Fills(rule.call)) v.Fail(name + " hands back nothing to fill");
    if (!EFI_ERROR(rule.status)) v.Fail("a warning lets the call run: fill needs an error status");
    rule.fill = static_cast<uint8_t>(Number(v, 0xFF));
  });
  return rule;
}

// Built once, on the first call, in sim::KindAt order; the reference stays valid for later
// callers.
const std::vector<std::string> &FailableCalls() {
  static const std::vector<std::string> calls = [] {
    std::vector<std::string> names;
    for (size_t i = 0; i < sim::kEventKinds; ++i) {
      if (sim::IsFailable(sim::KindAt(i))) names.emplace_back(sim::EventName(sim::KindAt(i)));
    }
    return names;
  }();
  return calls;
}

}  // namespace peisim
