// The run as a Value Change Dump (timescale 1 us) for a waveform viewer such as GTKWave:
// the indicator light, the pulse steps and every controller key the module writes.
//
// Boots are laid end to end: boot 1 starts at 0, and each next boot starts one second
// after the previous one ended, so that boots that take no virtual time stay apart. The
// signal `boot` holds a boot's number from its start until the next boot starts. Calls
// other than stalls and pulses take no virtual time: of several writes at one instant the
// dump shows the last (the trace has them all).
#ifndef TOOLS_PEISIM_VCD_H_
#define TOOLS_PEISIM_VCD_H_

#include <cstdint>
#include <string>

#include "tools/peisim/Run.h"

namespace peisim {

constexpr uint64_t kVcdGapBetweenBootsUs = 1000000;

std::string Vcd(const RunRecord &run);

}  // namespace peisim

#endif  // TOOLS_PEISIM_VCD_H_
