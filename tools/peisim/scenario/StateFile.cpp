/*
 * Writes a machine state as a JSON document and reads whole input files for the callers that parse
 * them. Byte strings go out as hex text and registers as hex padded to a fixed width, so an hsfs
 * of 5 becomes "0x0005".
 */
#include "tools/peisim/scenario/StateFile.h"

#include "sim/support/FileRead.h"
#include "sim/trace/GuidNames.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Names.h"

namespace peisim {

using sim::Json;

Json MachineJson(const sim::MachineState &state) {
  Json keys = Json::object();
  for (const auto &[key, bytes] : state.keys) keys[key] = sim::ToHex(bytes);
  // A list keeps the variables in the order the state holds them.
  Json variables = Json::array();
  for (const sim::Variable &v : state.variables) {
    Json variable = Json::object();
    variable["name"] = sim::Utf16ToUtf8(v.name);
    variable["guid"] = sim::GuidName(v.guid);
    variable["attributes"] = v.attributes;
    variable["data"] = sim::ToHex(v.data);
    variables.push_back(std::move(variable));
  }
  Json machine = Json::object();
  // All of CMOS goes out as one run of bytes starting at offset 0x00.
  machine["cmos"] = Json::object({{"0x00", sim::ToHex(state.cmos.data(), state.cmos.size())}});
  machine["keys"] = std::move(keys);
  machine["variables"] = std::move(variables);
  machine["rtc_power_lost"] = state.rtc_power_lost;
  machine["gen_pmcon_2"] = Hex(state.gen_pmcon_2, 2);
  machine["device_id"] = Hex(state.device_id, 4);
  machine["hsfs"] = Hex(state.hsfs, 4);
  machine["rcba"] = Hex(state.rcba, 8);
  machine["buc"] = Hex(state.buc, 2);
  machine["top_swap_locked"] = state.top_swap_locked;
  machine["gpiobase"] = Hex(state.gpiobase, 4);
  return machine;
}

std::string ReadFile(const std::string &path, const char *what) {
  std::string text, error;
  // The reader reports failure through its result and `error`; callers here get an exception that
  // names the input.
  if (!sim::ReadWholeFile(path, kLargestInputFile, what, text, error)) {
    throw UsageError(InputLabel(path) + ": " + error);
  }
  return text;
}

}  // namespace peisim
