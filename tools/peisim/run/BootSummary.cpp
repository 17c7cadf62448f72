/*
 * Condenses a boot's events and the machine it found into one summary. After the length and
 * patterns are worked out, one pass over the events keeps a stack of running handlers, so a return
 * closes the innermost one and a CMOS write can be tied to the handler around it. What the boot
 * left is filled in last, and only if the trace has a boot end. The end state, error text and HOB
 * bytes are held by pointer or view, so read them while the trace still holds that boot.
 */
#include "tools/peisim/run/BootSummary.h"

#include <algorithm>

#include "sim/oracle/ModuleFacts.h"
#include "sim/trace/GuidNames.h"

namespace peisim {
namespace {

using sim::EventKind;
using sim::TraceEvent;
namespace oracle = sim::oracle;

constexpr uint32_t kGuidHobType = 4;     // EFI_HOB_TYPE_GUID_EXTENSION
constexpr uint32_t kGuidHobHeader = 24;  // the generic HOB header and the GUID

bool IsGuidHobCreated(const TraceEvent &event) {
  // Failed calls are left out because SummarizeBoot pairs these events one to one with the last
  // HOBs of the final list.
  return event.kind() == EventKind::kCreateHob && event.number(0) == kGuidHobType && !event.failed();
}

bool IsFinalisation(const HandlerRun *handler) {
  return handler && handler->ppi && sim::operator==(*handler->ppi, oracle::kFinalizeTriggerPpi);
}

// The value a successful CMOS write gave the byte at `offset`, when it covers it.
std::optional<uint8_t> WrittenByte(const TraceEvent &event, uint32_t offset) {
  if (event.kind() != EventKind::kCmosWrite || event.failed()) return std::nullopt;
  const std::span<const uint8_t> bytes = event.data();
  // The first test keeps the unsigned subtraction from wrapping. A 4-byte write at 0x50 covers
  // 0x50 to 0x53: asking for 0x52 gives index 2, while 0x54 gives 4 and is refused.
  if (offset < event.offset() || offset - event.offset() >= bytes.size()) return std::nullopt;
  return bytes[offset - event.offset()];
}

RequestChain FoundChain(const sim::MachineState &before) {
  RequestChain chain;
  chain.primary_found = before.cmos[oracle::kCmosPrimaryRequest];
  chain.request_found = before.cmos[oracle::kCmosBootRequest];
  chain.count_found = before.cmos[oracle::kCmosAttemptCount];
  chain.rtc_power_lost = before.rtc_power_lost;
  const auto gate = before.keys.find(oracle::kDebugGateKey);
  chain.gate_open = gate != before.keys.end() && !gate->second.empty() && gate->second[0] == oracle::kDebugGateOpen;
  return chain;
}

// Follows the count through one write over it: the attempt is the first value one above
// the count, and a return to 0 from the limit after it drops the request.
void FollowCount(RequestChain &chain, uint8_t &count, uint8_t value) {
  chain.count_writes.push_back(value);
  // With 2 found, a write of 3 becomes the attempt, and later rises do not replace it. The cast
  // makes 0 the successor of 255.
  if (!chain.attempt && value == static_cast<uint8_t>(count + 1)) {
    chain.attempt = value;
  } else if (chain.attempt && *chain.attempt >= oracle::kAttemptLimit && value == 0) {
    chain.dropped = true;
  }
  count = value;
}

}  // namespace

uint8_t RequestChain::request() const {
  if (rtc_power_lost) return 0;
  return primary_found ? primary_found : request_found;
}

uint32_t RequestChain::request_at() const {
  return primary_found ? oracle::kCmosPrimaryRequest : oracle::kCmosBootRequest;
}

uint32_t BootSummary::HandlerIndexAt(size_t index) const {
  if (index >= events_) return kNoHandler;
  // Handlers nest: the innermost running at an event is the last started that had not yet
  // returned before it.
  for (size_t h = handlers.size(); h-- > 0;) {
    const HandlerRun &handler = handlers[h];
    // Both the start and return events belong to the handler. If the entry point spans events 1 to
    // 9 and a notify 4 to 6, event 5 gives the notify and event 7 the entry point.
    if (handler.first <= index && (!handler.end || *handler.end >= index)) return static_cast<uint32_t>(h);
  }
  return kNoHandler;
}

const HandlerRun *BootSummary::HandlerAt(size_t index) const {
  const uint32_t handler = HandlerIndexAt(index);
  return handler == kNoHandler ? nullptr : &handlers[handler];
}

void BootSummary::Clear() {
  // The lists are moved out before the reset and back after it, because assigning a fresh summary
  // would give up their storage.
  std::vector<HandlerRun> kept_handlers = std::move(handlers);
  std::vector<ModuleHob> kept_hobs = std::move(module_hobs);
  std::vector<uint8_t> kept_writes = std::move(chain.count_writes);
  std::vector<PatternRun> kept_patterns = std::move(patterns);
  std::vector<uint32_t> kept_open = std::move(open_);
  *this = BootSummary();
  handlers = std::move(kept_handlers);
  handlers.clear();
  module_hobs = std::move(kept_hobs);
  module_hobs.clear();
  chain.count_writes = std::move(kept_writes);
  chain.count_writes.clear();
  patterns = std::move(kept_patterns);  // FindPatterns sets them anew in their room
  open_ = std::move(kept_open);
  open_.clear();
}

BootSummary SummarizeBoot(const sim::MachineState &before, const sim::Trace &events) {
  BootSummary summary;
  SummarizeBoot(before, events, summary);
  return summary;
}

void SummarizeBoot(const sim::MachineState &before, const sim::Trace &events, BootSummary &summary) {
  summary.Clear();
  summary.end = events.boot_end();
  summary.length_us = BootLength(events);
  summary.events_ = events.size();
  FindPatterns(events, summary.patterns);
  summary.chain = FoundChain(before);
  RequestChain &chain = summary.chain;
  uint8_t count = chain.count_found;

  std::vector<uint32_t> &open = summary.open_;  // the handlers running, innermost last
  for (size_t i = 0; i < events.size(); ++i) {
    const TraceEvent event = events[i];
    const EventKind kind = event.kind();
    if (kind == EventKind::kEntry || kind == EventKind::kNotify) {
      // The end stays empty until the matching return; a handler that never returns keeps it so,
      // and HandlerIndexAt then treats it as running to the last event.
      summary.handlers.push_back({kind == EventKind::kNotify ? event.guid() : nullptr, i, std::nullopt});
      open.push_back(static_cast<uint32_t>(summary.handlers.size() - 1));
    }
    switch (kind) {
      case EventKind::kBootStart: summary.mode_found = event.boot_mode(); break;
      case EventKind::kEntryReturn:
      case EventKind::kNotifyReturn:
        if (!open.empty()) {
          summary.handlers[open.back()].end = i;
          open.pop_back();
        }
        break;
      case EventKind::kPowerAction: summary.power_action = event.value(); break;
      case EventKind::kCreateHob:
        if (IsGuidHobCreated(event)) summary.module_hobs.push_back({i, event.number(1), false, {}, {}});
        break;
      case EventKind::kCmosWrite:
        // This tests that the write covers the byte, not that the value is nonzero, so a write of
        // 0 is followed too.
        if (const std::optional<uint8_t> value = WrittenByte(event, oracle::kCmosAttemptCount)) {
          FollowCount(chain, count, *value);
          if (event.offset() == oracle::kCmosAttemptCount &&
              IsFinalisation(open.empty() ? nullptr : &summary.handlers[open.back()])) {
            chain.count_written_in_finalisation = true;
          }
        }
        // An empty optional does not equal 0, so a write elsewhere or a failed one does not pass.
        if (WrittenByte(event, oracle::kCmosBootRequest) == 0 && event.offset() == oracle::kCmosBootRequest &&
            event.size() == 1) {
          chain.request_cleared = true;
        }
        break;
      default: break;
    }
  }

  // Without a boot end, how stays kInternal and the left bytes stay empty, which is distinct from
  // a byte left as 0.
  if (!summary.end) return;
  summary.how = events.back().how();
  if (summary.how == sim::BootHow::kFault) summary.error = events.back().error();
  summary.reset_by_power_action = summary.how == sim::BootHow::kReset && events.size() > 1 &&
                                  events[events.size() - 2].kind() == EventKind::kPowerAction;
  summary.mode_left = summary.end->boot_mode();
  const auto &left = summary.end->machine().cmos;
  chain.primary_left = left[oracle::kCmosPrimaryRequest];
  chain.request_left = left[oracle::kCmosBootRequest];
  chain.count_left = left[oracle::kCmosAttemptCount];
  const size_t hobs = summary.end->hob_count();
  // With 10 HOBs left and 3 created, first is 7 and the module's are 7, 8 and 9. With only 2 left,
  // first is 0 and the third entry keeps left as false.
  const size_t first = hobs - std::min(summary.module_hobs.size(), hobs);
  for (size_t n = 0; n < summary.module_hobs.size() && first + n < hobs; ++n) {
    ModuleHob &own = summary.module_hobs[n];
    const sim::TraceHob hob = summary.end->hob(first + n);
    own.left = true;
    own.guid = hob.guid;
    // A requested length of 29 leaves 5 data bytes after the header, even if the list holds 8. A
    // length of 24 or less gives an empty span instead of wrapping below zero.
    own.data = hob.data.first(std::min<size_t>(hob.data.size(), own.length > kGuidHobHeader ? own.length - kGuidHobHeader : 0));
  }
}

}  // namespace peisim
