// What one boot of a point did, as exploration compares and checks it: how it ended, the
// boot mode it left, the patterns it showed, the power action, what it changed in CMOS and
// in the controller's keys, and what breaks the rules every boot must keep.
#ifndef TOOLS_PEISIM_EXPLORE_BOOT_FACTS_H_
#define TOOLS_PEISIM_EXPLORE_BOOT_FACTS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/state/MachineState.h"
#include "tools/peisim/run/Booter.h"
#include "tools/peisim/support/Json.h"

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

// One field of the CMOS byte map that held another value at some time of a boot (a byte
// outside the map is a field of its own). Its values are kept with the boot's facts.
struct CmosField {
  uint32_t offset = 0;
  uint32_t size = 1;
  uint32_t count = 0;  // the values it went through: the one the boot found, then each write's that differs
  uint32_t at = 0;     // where they start in BootFacts::cmos_values
};

struct BootFacts {
  sim::BootHow how = sim::BootHow::kCompleted;
  uint32_t mode_left = 0;
  std::vector<int> patterns;  // the module's pattern numbers; -1 for a run it does not define
  std::optional<uint32_t> power_action;
  std::vector<CmosField> cmos;            // in offset order
  std::vector<uint8_t> cmos_values;       // the values of each field of `cmos` in turn, `size` bytes each
  std::vector<std::string> keys_changed;  // in name order

  // The values `field` went through, back to back.
  std::span<const uint8_t> History(const CmosField &field) const {
    return {cmos_values.data() + field.at, size_t{field.size} * field.count};
  }
  // One line: "completed, BOOT_IN_RECOVERY_MODE, power action 2, CMOS 0xAF 00->01->00, keys ..."
  std::string Describe() const;
  // The same for scripts: how, boot_mode, patterns, power_action, cmos (offset, size,
  // values as hex), keys.
  Json ToJson() const;
  // Equal keys are equal outcomes: everything but the values CMOS fields went through.
  void AppendKey(std::string &key) const;
};

// One line of a boot as ToJson gives it, where a CMOS field may have, in place of its
// `values`, `histories` (the distinct values gone through, each a list) and `more` (true
// when there were more than listed): "0xAF 00->01->00 or 01->02->01".
std::string BootText(const Json &boot);

// Reads the facts of a boot from the machine it found, its events and the machine it
// left; appends what breaks an invariant to `violations`.
BootFacts ReadBootFacts(const BootRecord &run, std::vector<Violation> &violations);
// The same into `facts`, in the room its lists already hold: facts reused boot after boot
// allocate nothing once they have held a boot's.
void ReadBootFacts(const BootRecord &run, BootFacts &facts, std::vector<Violation> &violations);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_BOOT_FACTS_H_
