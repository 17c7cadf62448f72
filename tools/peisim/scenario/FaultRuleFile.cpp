#include "tools/peisim/scenario/FaultRuleFile.h"

#include "sim/state/MachineState.h"
#include "tools/peisim/scenario/FileReader.h"

namespace peisim {
namespace {

// The calls a rule may fail, and what can narrow each.
// `fills`: the call has outputs that a failed call can fill.
struct Failable {
  const char *call;
  bool offset, key, name, guid, fills;
};

constexpr Failable kFailable[] = {
    {"cmos.read", true, false, false, false, true},  {"cmos.write", true, false, false, false, false},
    {"key.read", false, true, false, false, true},   {"key.write", false, true, false, false, false},
    {"var.get", false, false, true, true, true},     {"var.set", false, false, true, true, false},
    {"InstallPpi", false, false, false, true, false}, {"NotifyPpi", false, false, false, true, false},
    {"CreateHob", false, false, false, false, true}, {"GetBootMode", false, false, false, false, true},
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

}  // namespace

sim::FaultRule ReadFailRule(const At &at) {
  CheckFields(at, {"call", "offset", "key", "name", "guid", "nth", "status", "fill"});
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
  IfField(at, "fill", [&](const At &v) {
    if (!failable->fills) v.Fail(rule.call + " hands back nothing to fill");
    if (!EFI_ERROR(rule.status)) v.Fail("a warning lets the call run: fill needs an error status");
    rule.fill = static_cast<uint8_t>(Number(v, 0xFF));
  });
  return rule;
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
