// Placeholder main job until the command line lands: boots the module once and prints
// its trace.
#include <cstdio>

#include "sim/Machine.h"

int main() {
  sim::Machine machine;
  machine.trace().set_sink([](const sim::Json &event) { std::puts(event.dump().c_str()); });
  const sim::BootOutcome outcome = machine.RunBoot({});
  return outcome.how == sim::BootOutcome::How::kFault ? 1 : 0;
}
