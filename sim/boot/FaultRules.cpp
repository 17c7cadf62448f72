/*
 * Chooses what to inject into a call by testing it against the boot's rules in list order. Reset
 * must come first, because rules_ starts null.
 */
#include "sim/boot/FaultRules.h"

#include "sim/trace/GuidNames.h"

namespace sim {
namespace {

bool Narrows(const FaultRule &rule, const CallFacts &call) {
  if (rule.call != call.call) return false;
  // A call without an offset compares unequal to a rule that has one, so it does not match.
  if (rule.offset && rule.offset != call.offset) return false;
  if (rule.key && (!call.key || *rule.key != *call.key)) return false;
  if (rule.name && (!call.name || *rule.name != *call.name)) return false;
  if (rule.guid) {
    bool held = false;
    for (const EFI_GUID &guid : call.guids) held = held || guid == *rule.guid;
    if (!held) return false;
  }
  return true;
}

}  // namespace

void FaultRules::Reset(const std::vector<FaultRule> &rules) {
  rules_ = &rules;
  matches_.assign(rules.size(), 0);
}

std::optional<Injection> FaultRules::DecideByRules(const CallFacts &call) {
  std::optional<Injection> decided;
  const std::vector<FaultRule> &rules = *rules_;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (!Narrows(rules[i], call)) continue;
    // Counted even when an earlier rule has decided, so a later rule with nth 2 still fires on its
    // own second match.
    const unsigned seen = ++matches_[i];
    const bool fires = !rules[i].nth || *rules[i].nth == seen;
    if (fires && !decided) decided = Injection{rules[i].status, rules[i].fill};
  }
  return decided;
}

}  // namespace sim
