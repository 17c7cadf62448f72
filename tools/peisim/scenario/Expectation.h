// What a boot must do: the `expect` of a boot in a scenario file, read and checked when the
// file is read, so that a mistake in it is a bad file and never a failed check.
#ifndef TOOLS_PEISIM_SCENARIO_EXPECTATION_H_
#define TOOLS_PEISIM_SCENARIO_EXPECTATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pi/PiGuid.h"
#include "sim/support/BootHow.h"
#include "sim/support/Bytes.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/support/Json.h"

namespace peisim {

class At;

// An event of `calls` or `not_calls`: the kind and the fields it must have, each read as the
// events table types it. `given` is the entry as the file wrote it, for messages.
struct PartialEvent {
  struct Field {
    std::optional<sim::TraceField> field;  // nullopt: t_us
    uint64_t number = 0;                   // a number, a status, t_us, or how (a BootHow)
    std::vector<uint32_t> numbers;         // args
    sim::Bytes bytes;
    std::string text;                      // a key or a text
    std::vector<EFI_GUID> guids;           // a GUID (none for "NULL") or a list of them
  };
  sim::EventKind kind;
  std::vector<Field> fields;
  Json given;
};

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

  std::optional<sim::BootHow> how;  // kCompleted, kReset or kFault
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
  std::vector<PartialEvent> calls;      // in this order
  std::vector<PartialEvent> not_calls;  // must not appear
};

// Reads a boot's `expect` object.
Expectation ReadExpectation(const At &at);

// The JSON Schema of a partial event, made from the events table: docs/scenario.schema.json
// holds it as its $defs.partial_event.
Json PartialEventSchema();

// The fields of an `expect`, in the order `peisim bless` writes them.
const std::vector<std::string> &ExpectationFields();

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_EXPECTATION_H_
