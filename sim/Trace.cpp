/*
 * Builds each event as ordered JSON, stores it and passes the stored event to the sink.
 */
#include "sim/Trace.h"

namespace sim {

// Leaves seq_ alone, so numbering runs on across boots.
void Trace::BeginBoot(unsigned boot, const Clock *clock) {
  boot_ = boot;
  clock_ = clock;
}

void Trace::Record(const std::string &ev, const Json &fields) {
  Json event = {{"seq", ++seq_}, {"boot", boot_}, {"t_us", clock_ ? clock_->now_us() : 0}, {"ev", ev}};
  for (const auto &[name, value] : fields.items()) event[name] = value;
  events_.push_back(event);
  if (sink_) sink_(events_.back());
}

}  // namespace sim
