/*
 * Starts each boot's trace with empty records and closes it with a boot_end event, whose end state
 * refers to data stored in the trace.
 */
#include "sim/trace/Trace.h"

#include "sim/state/KeyName.h"

namespace sim {

// kBootEnd must stay the last event in the table.
static_assert(kEventKinds == static_cast<size_t>(EventKind::kBootEnd) + 1);

const Clock Trace::kStopped;

std::string TraceEvent::key() const { return KeyText(number(0)); }

std::span<const EFI_GUID> BootEndState::installed() const {
  const std::span<const uint8_t> bytes = trace_->Bytes(installed_);
  return {reinterpret_cast<const EFI_GUID *>(bytes.data()), bytes.size() / sizeof(EFI_GUID)};
}

TraceHob BootEndState::hob(size_t i) const { return {hobs_[i].guid, trace_->Bytes(hobs_[i].data)}; }

// The old records and skipped events are counted before being cleared, so numbering runs on: from
// 0, 10 records and 2 skipped make the next boot start at 12.
void Trace::BeginBoot(unsigned boot, const Clock *clock) {
  first_seq_ += records_.size() + skipped_;
  skipped_ = 0;
  boot_ = boot;
  clock_ = clock ? clock : &kStopped;
  records_.clear();
  arena_.clear();
  end_.hobs_.clear();
  ended_ = false;
}

void Trace::SendToSink() { sink_(back()); }

// The end state is filled and ended_ set before Record, so the state is complete when the event is
// recorded. `machine` is kept by address and must outlive its use.
void Trace::RecordBootEnd(BootHow how, std::string_view error, uint32_t boot_mode, uint32_t settings_field,
                          std::span<const EFI_GUID> installed, std::span<const TraceHob> hobs,
                          const MachineState &machine) {
  end_.trace_ = this;
  end_.boot_mode_ = boot_mode;
  end_.t_us_ = clock_->now_us();
  end_.settings_field_ = settings_field;
  end_.machine_ = &machine;
  end_.installed_ = Store(installed.data(), installed.size_bytes());
  end_.hobs_.clear();
  for (const TraceHob &hob : hobs) end_.hobs_.push_back({hob.guid, Store(hob.data.data(), hob.data.size())});
  ended_ = true;
  Record(EventKind::kBootEnd, {.numbers = {static_cast<uint32_t>(how)}, .text = error});
}

}  // namespace sim
