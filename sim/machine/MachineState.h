// Moved to sim/state/MachineState.h by the split of sim/ into layers; this forwarder goes once the
// branches begun before it have moved their includes.
#include "sim/state/MachineState.h"
