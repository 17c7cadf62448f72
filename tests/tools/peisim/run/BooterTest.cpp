// How the booter sets a machine back to where a run starts.
#include <gtest/gtest.h>

#include "tools/peisim/run/Booter.h"
#include "tools/peisim/scenario/MachineFormat.h"

namespace test {
namespace {

sim::MachineState Machine(sim::KeyStore keys, std::vector<std::u16string> variables,
                          uint8_t byte) {
  sim::MachineState state;
  state.keys = std::move(keys);
  for (const std::u16string &name : variables) state.variables.push_back({name, {}, 7, {byte, byte}});
  state.cmos[0xAF] = byte;
  state.rtc_power_lost = byte != 0;
  state.hsfs = byte;
  state.gpiobase = byte;
  return state;
}

// Whatever the machine held, the copy is its source: keys both hold, keys only one holds
// on either side, and more or fewer variables.
TEST(Booter, CopyMachineStateMakesTheMachineItsSource) {
  const sim::MachineState states[] = {
      Machine({}, {}, 0),
      Machine({{"AUPO", {1}}, {"SIPB", {0}}, {"zDBG", {2, 2}}}, {u"HardwareBootMode", u"B"}, 1),
      Machine({{"HBKP", sim::Bytes(32, 0x11)}, {"SIPB", {5}}}, {u"A"}, 2),
      Machine({{"AAAA", {1}}, {"SIPB", {0}}, {"ZZZZ", {3}}}, {u"HardwareBootMode", u"A", u"C"}, 3),
  };
  for (const sim::MachineState &from : states) {
    for (const sim::MachineState &was : states) {
      sim::MachineState to = was;
      peisim::CopyMachineState(from, to);
      EXPECT_EQ(peisim::MachineJson(to), peisim::MachineJson(from)) << peisim::MachineJson(was).dump();
    }
  }
}

}  // namespace
}  // namespace test
