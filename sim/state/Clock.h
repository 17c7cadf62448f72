// The boot's virtual clock, in microseconds from 0 at the boot's start. Only the stall
// and pulse PPIs advance it; nothing really sleeps.
#ifndef SIM_STATE_CLOCK_H_
#define SIM_STATE_CLOCK_H_

#include <cstdint>

namespace sim {

class Clock {
 public:
  uint64_t now_us() const { return now_us_; }
  void Advance(uint64_t us) { now_us_ += us; }

 private:
  uint64_t now_us_ = 0;
};

}  // namespace sim

#endif  // SIM_STATE_CLOCK_H_
