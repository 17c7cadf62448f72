// The trace: one event for every call from the module into the machine, and for the
// boot's own milestones, in the order things happened. An event is recorded when its
// call returns, so whatever the call caused comes before it.
#ifndef SIM_TRACE_H_
#define SIM_TRACE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Clock.h"

namespace sim {

using Json = nlohmann::ordered_json;

class Trace {
 public:
  using Sink = std::function<void(const Json &event)>;

  // Events also go to `sink` as they are recorded (peisim streams them to a file).
  void set_sink(Sink sink) { sink_ = std::move(sink); }

  void BeginBoot(unsigned boot, const Clock *clock);

  // Records an event: seq, boot, t_us and ev first, then `fields` in their order.
  void Record(const std::string &ev, const Json &fields = Json::object());

  const std::vector<Json> &events() const { return events_; }

 private:
  std::vector<Json> events_;
  Sink sink_;
  uint64_t seq_ = 0;
  unsigned boot_ = 0;
  const Clock *clock_ = nullptr;
};

}  // namespace sim

#endif  // SIM_TRACE_H_
