// What one boot did, worked out once from its typed events and the machine it found: how
// it ended, its boot modes, the request and its attempt count as the module read and wrote
// them, the patterns it showed, what each handler did, the GUID HOBs it created. The
// checks, the report, explore and powercut all read a boot through its summary.
#ifndef TOOLS_PEISIM_RUN_BOOTSUMMARY_H_
#define TOOLS_PEISIM_RUN_BOOTSUMMARY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pi/PiGuid.h"
#include "sim/state/MachineState.h"
#include "sim/support/BootHow.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/run/Patterns.h"

namespace peisim {

// One run of a handler of the module: its entry point, or a notify for a PPI.
struct HandlerRun {
  const EFI_GUID *ppi = nullptr;  // the PPI a notify ran for; nullptr for the entry point
  size_t first = 0;               // the index of its entry or notify event
  std::optional<size_t> end;      // the index of its return; none when it did not return
};

// A GUID HOB the module created, in the order of its CreateHob calls. The module's HOBs
// are the last ones of the list the boot left, one for each such call.
struct ModuleHob {
  size_t event = 0;     // the index of its CreateHob
  uint32_t length = 0;  // the HOB's length as the module asked for it
  bool left = false;    // whether the list the boot left holds it (not when the boot ended without one)
  EFI_GUID guid{};
  std::span<const uint8_t> data;  // the bytes the module asked for room for, rounding left out
};

// The CMOS bytes that decide the request and its count, as the boot found them, as the
// module wrote them, and as the boot left them.
struct RequestChain {
  uint8_t primary_found = 0;  // kCmosPrimaryRequest
  uint8_t request_found = 0;  // kCmosBootRequest
  uint8_t count_found = 0;    // kCmosAttemptCount
  bool rtc_power_lost = false;
  bool gate_open = false;     // the debug gate lets requests past the count
  std::optional<uint8_t> primary_left, request_left, count_left;  // when the boot left a machine
  std::vector<uint8_t> count_writes;  // every value written over the count, in order
  std::optional<unsigned> attempt;    // the first write that raised the count by one: its value
  bool dropped = false;               // a count at the limit went back to 0 after that
  bool count_written_in_finalisation = false;
  bool request_cleared = false;       // kCmosBootRequest written as 0

  // The request the module acts on: none after a power loss of the RTC, the primary one
  // when it is set, the boot request otherwise; and where it lies.
  uint8_t request() const;
  uint32_t request_at() const;
};

struct BootSummary {
  sim::BootHow how = sim::BootHow::kInternal;  // kInternal when it stopped without boot_end
  std::string_view error;                      // a fault's, from the trace
  uint64_t length_us = 0;
  bool reset_by_power_action = false;  // the reset came from the power action's call
  uint32_t mode_found = 0;             // the platform's, at boot_start
  uint32_t mode_left = 0;              // boot_end's; 0 without one
  std::optional<uint32_t> power_action;  // the value of the last call
  std::vector<PatternRun> patterns;
  std::vector<HandlerRun> handlers;  // in the order they started
  std::vector<ModuleHob> module_hobs;
  RequestChain chain;
  const sim::BootEndState *end = nullptr;  // boot_end's state, or nullptr

  bool ended() const { return end != nullptr; }
  // The innermost handler running at event `index`, or nullptr for an event outside them.
  const HandlerRun *HandlerAt(size_t index) const;
  // The index of that handler in `handlers`, or kNoHandler.
  static constexpr uint32_t kNoHandler = UINT32_MAX;
  uint32_t HandlerIndexAt(size_t index) const;

 private:
  friend void SummarizeBoot(const sim::MachineState &before, const sim::Trace &events, BootSummary &summary);
  // As made, but keeping the room its lists hold.
  void Clear();
  size_t events_ = 0;            // how many the boot recorded
  std::vector<uint32_t> open_;   // while it is made: the handlers running, innermost last
};

// The summary of the boot `events` holds, which found the machine `before`.
BootSummary SummarizeBoot(const sim::MachineState &before, const sim::Trace &events);
// The same made in `summary`, in the room its lists already hold: one summary reused boot
// after boot allocates nothing once it has held a boot's.
void SummarizeBoot(const sim::MachineState &before, const sim::Trace &events, BootSummary &summary);

}  // namespace peisim

#endif  // TOOLS_PEISIM_RUN_BOOTSUMMARY_H_
