// The four-character keys of the system controller's key store, as the machine state
// holds them and the trace, the scenario and the state file write them.
#ifndef SIM_STATE_KEYNAME_H_
#define SIM_STATE_KEYNAME_H_

#include <cstdint>
#include <string>

namespace sim {

// "LSSB" for 0x4C535342.
std::string KeyName(uint32_t key);

// A key the machine can hold: four printable ASCII characters, as the scenario and the
// state file write them.
bool IsKeyName(uint32_t key);

// The key as the trace shows it: its name, or for a key that is not a name "0x00FF4142"
// (ten characters, so never taken for a name).
std::string KeyText(uint32_t key);

}  // namespace sim

#endif  // SIM_STATE_KEYNAME_H_
