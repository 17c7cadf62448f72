// The state file (--state): any bytes are either a machine or one InputError, and a
// machine written back in the machine format reads back as the same machine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "tools/peisim/scenario/ScenarioFile.h"
#include "tools/peisim/scenario/MachineFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  sim::MachineState state;
  try {
    state = peisim::ParseMachineFile(text);
  } catch (const peisim::InputError &e) {
    fuzz::Check(!e.where().empty() && *e.what() != 0, "an input error that says neither where nor what");
    return 0;
  }
  const peisim::Json written = peisim::MachineJson(state);
  sim::MachineState again;
  try {
    again = peisim::ParseMachineFile(written.dump());
  } catch (const peisim::InputError &e) {
    fuzz::Broken("a written machine does not read back: " + e.where() + ": " + e.what());
  }
  fuzz::Check(peisim::MachineJson(again) == written, "a written machine reads back as another machine");
  return 0;
}
