// Moved to sim/boot/Boot.h by the split of sim/ into layers; this forwarder goes once the
// branches begun before it have moved their includes.
#include "sim/boot/Boot.h"
