// Moved to sim/boot/BootPlan.h by the split of sim/ into layers; this forwarder goes once the
// branches begun before it have moved their includes.
#include "sim/boot/BootPlan.h"
