// The indicator timeline of every boot as an SVG picture: one lane per boot on a common
// time axis in seconds, the light's on periods (pulse steps in a darker shade), and the
// name of each pattern over its steps.
#ifndef TOOLS_PEISIM_SVG_H_
#define TOOLS_PEISIM_SVG_H_

#include <string>

#include "tools/peisim/Run.h"

namespace peisim {

std::string Svg(const RunRecord &run);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SVG_H_
