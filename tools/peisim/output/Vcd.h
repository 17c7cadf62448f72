// The run as a Value Change Dump (timescale 1 us) for a waveform viewer such as GTKWave:
// the indicator light, the pulse steps and every controller key the module writes.
//
// Boots are laid end to end: boot 1 starts at 0, and each next boot starts one second
// after the previous one ended, so that boots that take no virtual time stay apart. The
// signal `boot` holds a boot's number from its start until the next boot starts. Calls
// other than stalls and pulses take no virtual time: of several writes at one instant the
// dump shows the last (the trace has them all).
#ifndef TOOLS_PEISIM_OUTPUT_VCD_H_
#define TOOLS_PEISIM_OUTPUT_VCD_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tools/peisim/run/BootRecord.h"
#include "tools/peisim/output/Spill.h"

namespace peisim {

constexpr uint64_t kVcdGapBetweenBootsUs = 1000000;

// Takes the run boot by boot and writes the dump once the run has ended: the signals it
// declares depend on every boot.
class VcdWriter {
 public:
  explicit VcdWriter(std::string comment);  // the scenario's name
  ~VcdWriter();

  void AddBoot(const BootRecord &boot);
  // Writes the dump through `write`, in pieces.
  void Finish(const std::function<void(const std::string &)> &write);

 private:
  std::string comment_;
  Spill spill_;
  uint64_t boots_ = 0;
  std::map<std::string, size_t> written_sizes_;  // the widest write of each key, but "LSSB"
  std::map<std::string, size_t> before_sizes_;   // the widest value each key had at a boot's start
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_OUTPUT_VCD_H_
