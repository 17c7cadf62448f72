/*
 * Turns the machine that one boot left behind into the one the next boot starts from.
 * PrepareForBoot drops the volatile variables and then applies a patch, in which an absent
 * optional leaves a register or flag as it is but removes a key or variable that the patch lists.
 * The state is changed in place.
 */
#include "sim/state/MachineState.h"

#include <algorithm>

#include "sim/support/GuidEqual.h"

namespace sim {

Variable *FindVariable(VariableList &variables, const std::u16string &name,
                       const EFI_GUID &guid) {
  for (Variable &variable : variables) {
    if (variable.name == name && variable.guid == guid) return &variable;
  }
  return nullptr;
}

static void ApplyVariableChange(VariableList &variables,
                                const MachinePatch::VariableChange &change) {
  Variable *existing = FindVariable(variables, change.name, change.guid);
  if (!change.data) {
    if (existing) {
      variables.erase(existing);
    }
    return;
  }
  if (!existing) {
    existing = &variables.Append(change.name, change.guid, kDefaultVariableAttributes);
  }
  // Without given attributes, an existing variable keeps its own and a new one keeps the default
  // it was just appended with.
  if (change.attributes) existing->attributes = *change.attributes;
  existing->data = *change.data;
}

void ApplyPatch(MachineState &state, const MachinePatch &patch) {
  // at throws std::out_of_range for an offset of 256 or more, leaving the changes already made in
  // place.
  for (const auto &[offset, value] : patch.cmos) state.cmos.at(offset) = value;
  for (const auto &[key, bytes] : patch.keys) {
    if (bytes) {
      state.keys[key] = *bytes;
    } else {
      state.keys.erase(key);
    }
  }
  for (const auto &change : patch.variables) ApplyVariableChange(state.variables, change);
  if (patch.rtc_power_lost) state.rtc_power_lost = *patch.rtc_power_lost;
  if (patch.gen_pmcon_2) state.gen_pmcon_2 = *patch.gen_pmcon_2;
  if (patch.device_id) state.device_id = *patch.device_id;
  if (patch.hsfs) state.hsfs = *patch.hsfs;
  if (patch.rcba) state.rcba = *patch.rcba;
  if (patch.buc) state.buc = *patch.buc;
  if (patch.top_swap_locked) state.top_swap_locked = *patch.top_swap_locked;
  if (patch.gpiobase) state.gpiobase = *patch.gpiobase;
}

void DropVolatileVariables(MachineState &state) {
  state.variables.EraseIf([](const Variable &v) { return (v.attributes & kVariableNonVolatile) == 0; });
}

void PrepareForBoot(MachineState &state, const MachinePatch &changes) {
  // Dropping comes first so that a volatile variable set by the patch is still there during the
  // coming boot.
  DropVolatileVariables(state);
  ApplyPatch(state, changes);
}

}  // namespace sim
