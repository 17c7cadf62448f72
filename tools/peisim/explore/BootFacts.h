// What one boot of a point did, as exploration compares and checks it: how it ended, the
// boot mode it left, the patterns it showed, the power action, what it changed in CMOS and
// in the controller's keys, and what breaks the rules every boot must keep.
#ifndef TOOLS_PEISIM_EXPLORE_BOOT_FACTS_H_
#define TOOLS_PEISIM_EXPLORE_BOOT_FACTS_H_

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/Boot.h"
#include "sim/machine/MachineState.h"
#include "tools/peisim/explore/Boots.h"

namespace peisim::explore {

// The rules every boot of every point must keep.
enum class Invariant {
  kNoFault,            // no module fault
  kCmosInByteMap,      // CMOS written only inside the module's byte map
  kModelledHardware,   // no access outside the modelled hardware
  kBootModeAllowed,    // the boot mode left is one the module may set from the one it found
};
constexpr Invariant kInvariants[] = {Invariant::kNoFault, Invariant::kCmosInByteMap,
                                     Invariant::kModelledHardware, Invariant::kBootModeAllowed};
constexpr size_t kInvariantCount = std::size(kInvariants);

// "no module fault", ...
const char *InvariantText(Invariant invariant);
// "no-fault", ...: the name in --csv and --json.
const char *InvariantName(Invariant invariant);

struct Violation {
  Invariant invariant;
  unsigned boot;       // from 1
  std::string detail;  // "cmos.write of 1 byte at 0x40"
};

struct BootFacts {
  sim::BootOutcome::How how = sim::BootOutcome::How::kCompleted;
  uint32_t mode_left = 0;
  std::vector<int> patterns;  // the module's pattern numbers; -1 for a run it does not define
  std::optional<uint32_t> power_action;
  std::bitset<sim::kCmosSize> cmos_changed;
  std::vector<std::string> keys_changed;  // in name order

  // One line: equal lines are equal outcomes.
  std::string Describe() const;
  // The same as bytes, cheaper to make: equal keys are equal outcomes.
  void AppendKey(std::string &key) const;
};

// Reads the facts of a boot from the machine it found, its events and the machine it
// left; appends what breaks an invariant to `violations`.
BootFacts ReadBootFacts(const BootRun &run, std::vector<Violation> &violations);

// "0x80..0x83, 0xAF": a set of CMOS offsets as reports write it.
std::string OffsetList(const std::bitset<sim::kCmosSize> &offsets);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_BOOT_FACTS_H_
