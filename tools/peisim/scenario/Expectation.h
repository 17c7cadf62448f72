// What a boot must do: the `expect` of a boot in a scenario file, read and checked when the
// file is read, so that a mistake in it is a bad file and never a failed check.
#ifndef TOOLS_PEISIM_SCENARIO_EXPECTATION_H_
#define TOOLS_PEISIM_SCENARIO_EXPECTATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pi/PiGuid.h"
#include "sim/support/Bytes.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/support/Json.h"

namespace peisim {

class At;

struct Expectation {
  // Each entry keeps the name the file gave it, for the path of a failure.
  struct CmosBytes {
    std::string given;  // "0xAF"
    uint32_t offset;
    sim::Bytes bytes;
  };
  struct Key {
    std::string key;
    std::optional<sim::Bytes> data;  // nullopt: the key must be absent
  };
  struct Variable {
    std::string name;  // UTF-8
    std::optional<EFI_GUID> guid;
    std::optional<uint32_t> attributes;
    std::optional<sim::Bytes> data;  // nullopt: no variable of that name (and GUID)
  };
  struct Hob {
    std::string given;
    EFI_GUID guid;
    std::optional<sim::Bytes> prefix;  // nullopt: no HOB with that GUID
  };

  std::optional<std::string> how;  // "completed", "reset" or "fault"
  std::optional<uint32_t> boot_mode;
  std::optional<uint64_t> t_us;
  std::vector<CmosBytes> cmos;
  std::vector<Key> keys;
  std::vector<Variable> variables;
  std::vector<Hob> hobs;                         // hobs as an object: GUID to data
  std::optional<std::vector<EFI_GUID>> hob_list;  // hobs as a list: every GUID HOB in order
  std::optional<std::vector<EFI_GUID>> installed;
  std::optional<std::optional<uint32_t>> power_action;  // inner nullopt: never called
  std::optional<std::vector<unsigned>> patterns;
  std::vector<Json> calls;      // partial events, in this order
  std::vector<Json> not_calls;  // partial events that must not appear
};

// Reads a boot's `expect` object.
Expectation ReadExpectation(const At &at);

// The fields of an `expect`, in the order `peisim bless` writes them.
const std::vector<std::string> &ExpectationFields();

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_EXPECTATION_H_
