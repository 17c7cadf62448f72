// The persistent machine: what carries from one boot to the next (CMOS, the system
// controller's keys, non-volatile variables, PCH straps and registers).
#ifndef SIM_STATE_MACHINESTATE_H_
#define SIM_STATE_MACHINESTATE_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pi/PiGuid.h"
#include "sim/state/KeyStore.h"
#include "sim/state/VariableList.h"
#include "sim/support/Bytes.h"

namespace sim {

constexpr size_t kCmosSize = 256;
constexpr uint32_t kVariableNonVolatile = 1;

struct MachineState {
  std::array<uint8_t, kCmosSize> cmos{};
  KeyStore keys;                      // four-character key to its bytes
  VariableList variables;            // in creation order
  bool rtc_power_lost = false;
  uint8_t gen_pmcon_2 = 0;
  uint16_t device_id = 0x9C43;
  uint16_t hsfs = 0x2000;
  uint32_t rcba = 0xFED1C001;
  uint8_t buc = 0;
  bool top_swap_locked = false;
  uint16_t gpiobase = 0x1C01;
};

// Changes other software makes to the machine before a boot: only what is given changes.
struct MachinePatch {
  std::map<uint32_t, uint8_t> cmos;                  // byte by byte
  std::map<std::string, std::optional<Bytes>> keys;  // nullopt removes the key
  struct VariableChange {
    std::u16string name;
    EFI_GUID guid{};
    std::optional<uint32_t> attributes;
    std::optional<Bytes> data;  // nullopt removes the variable
  };
  std::vector<VariableChange> variables;
  std::optional<bool> rtc_power_lost;
  std::optional<uint8_t> gen_pmcon_2;
  std::optional<uint16_t> device_id;
  std::optional<uint16_t> hsfs;
  std::optional<uint32_t> rcba;
  std::optional<uint8_t> buc;
  std::optional<bool> top_swap_locked;
  std::optional<uint16_t> gpiobase;
};

void ApplyPatch(MachineState &state, const MachinePatch &patch);

// The variable with that name and GUID, or nullptr.
Variable *FindVariable(VariableList &variables, const std::u16string &name,
                       const EFI_GUID &guid);

// Drops the variables that live only until their boot ends.
void DropVolatileVariables(MachineState &state);

// The machine as the next boot finds it: the last boot's volatile variables gone and
// other software's changes made.
void PrepareForBoot(MachineState &state, const MachinePatch &changes);

}  // namespace sim

#endif  // SIM_STATE_MACHINESTATE_H_
