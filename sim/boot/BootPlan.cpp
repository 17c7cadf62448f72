/*
 * Supplies the four steps a plan runs when it sets no sequence itself.
 */
#include "sim/boot/BootPlan.h"

namespace sim {

std::vector<SequenceItem> BootPlan::DefaultSequence() {
  using Kind = SequenceItem::Kind;
  return {{Kind::kDispatch}, {Kind::kEarlyHandoff}, {Kind::kMemoryDiscovered}, {Kind::kFinalize}};
}

}  // namespace sim
