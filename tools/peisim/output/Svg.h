// The indicator timeline of every boot as an SVG picture: one lane per boot on a common
// time axis in seconds, the light's on periods (pulse steps in a darker shade), and the
// name of each pattern over its steps.
#ifndef TOOLS_PEISIM_OUTPUT_SVG_H_
#define TOOLS_PEISIM_OUTPUT_SVG_H_

#include <cstdint>
#include <functional>
#include <string>

#include "tools/peisim/run/BootRecord.h"
#include "tools/peisim/output/Spill.h"

namespace peisim {

// Takes the run boot by boot and draws it once the run has ended: the time axis and the
// picture's height depend on every boot.
class SvgWriter {
 public:
  SvgWriter(std::string name, std::string description);
  ~SvgWriter();

  void AddBoot(const BootRecord &boot);
  // Writes the picture through `write`, in pieces.
  void Finish(const std::function<void(const std::string &)> &write);

 private:
  std::string name_;
  std::string description_;
  Spill spill_;
  uint64_t boots_ = 0;
  uint64_t longest_us_ = 0;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_OUTPUT_SVG_H_
