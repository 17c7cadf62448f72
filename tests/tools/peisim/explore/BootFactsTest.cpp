// The invariants explore checks on every boot, each shown by the events that break it,
// and what a boot's outcome is made of.
#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"
#include "tools/peisim/explore/BootFacts.h"

namespace test {
namespace {

using peisim::explore::Invariant;
using peisim::explore::ReadBootFacts;
using peisim::explore::Violation;
using How = sim::BootOutcome::How;

// An event of a made-up boot: its kind and its first two numbers (cmos.*: offset and
// size; GetBootMode, SetBootMode, power_action: the value).
struct Step {
  sim::EventKind kind;
  uint32_t first, second;
};

using K = sim::EventKind;

struct MadeUpBoot {
  sim::Trace trace;
  sim::MachineState before, after;
  peisim::BootSummary summary;
  peisim::BootRecord run;

  MadeUpBoot(const std::vector<Step> &steps, How how, const std::string &error, uint32_t mode_left = 0)
      : run{before, trace, summary, nullptr, nullptr, 1, {how, error}, after} {
    trace.BeginBoot(1, nullptr);
    for (const Step &step : steps) trace.Record(step.kind, {.numbers = {step.first, step.second}});
    trace.RecordBootEnd(how, error, mode_left, 0, {}, {}, after);
    summary = peisim::SummarizeBoot(before, trace);
  }
};

struct BrokenBoot {
  const char *name;
  std::vector<Step> steps;
  How how;
  const char *error;
  std::vector<Invariant> broken;
};

void PrintTo(const BrokenBoot &b, std::ostream *out) { *out << b.name; }

class Invariants : public ::testing::TestWithParam<BrokenBoot> {};

TEST_P(Invariants, AreBrokenByTheEventsThatShowIt) {
  MadeUpBoot boot(GetParam().steps, GetParam().how, GetParam().error);
  std::vector<Violation> violations;
  ReadBootFacts(boot.run, violations);
  std::vector<Invariant> broken;
  for (const Violation &v : violations) broken.push_back(v.invariant);
  EXPECT_EQ(broken, GetParam().broken);
}

INSTANTIATE_TEST_SUITE_P(
    BootFacts, Invariants,
    ::testing::Values(
        BrokenBoot{"EveryWriteOfTheByteMap",
                   {{K::kCmosWrite, 0x80, 4}, {K::kCmosWrite, 0xAC, 1}, {K::kCmosWrite, 0xAF, 1},
                    {K::kCmosWrite, 0xB0, 4}, {K::kCmosWrite, 0xD0, 32}, {K::kCmosWrite, 0xF0, 1}},
                   How::kCompleted, "", {}},
        BrokenBoot{"AByteOutsideTheMap", {{K::kCmosWrite, 0x40, 1}}, How::kCompleted, "", {Invariant::kCmosInByteMap}},
        BrokenBoot{"AReadOnlyByteOfTheMap", {{K::kCmosWrite, 0x3D, 1}}, How::kCompleted, "",
                   {Invariant::kCmosInByteMap}},
        BrokenBoot{"AWriteRunningPastItsEntry", {{K::kCmosWrite, 0xD0, 33}}, How::kCompleted, "",
                   {Invariant::kCmosInByteMap}},
        BrokenBoot{"TheBootModeItFoundOrOneItDecides",
                   {{K::kGetBootMode, 5, 0}, {K::kSetBootMode, 5, 0}, {K::kSetBootMode, 0x20, 0},
                    {K::kSetBootMode, 0x12, 0}, {K::kSetBootMode, 0, 0}},
                   How::kCompleted, "", {}},
        BrokenBoot{"ABootModeFromNowhere", {{K::kGetBootMode, 0, 0}, {K::kSetBootMode, 0x11, 0}}, How::kCompleted,
                   "", {Invariant::kBootModeAllowed}},
        BrokenBoot{"AnAccessOutsideTheHardware", {}, How::kFault,
                   "access outside the modelled hardware: write to an unmodelled address (0xE00F8010, 32 bits)",
                   {Invariant::kModelledHardware}},
        BrokenBoot{"ACrash", {}, How::kFault, "crash: SIGSEGV at address 0x00000000", {Invariant::kNoFault}},
        BrokenBoot{"AResetIsNoFault", {}, How::kReset, "", {}}),
    CaseName());

TEST(BootFacts, DescribeWhatTheBootChanged) {
  MadeUpBoot boot({{K::kPowerAction, 2, 0}}, How::kCompleted, "", 0x20);
  boot.before.keys["SIPB"] = {0};
  boot.after.keys["SIPB"] = {0};
  boot.after.keys["AUPO"] = {1};
  boot.after.cmos[0xAF] = 1;
  boot.after.cmos[0xD0] = 0x11;
  boot.after.cmos[0xD1] = 0x22;
  std::vector<Violation> violations;
  EXPECT_EQ(ReadBootFacts(boot.run, violations).Describe(),
            "completed, BOOT_IN_RECOVERY_MODE, power action 2, CMOS 0xAF 00->01, 0xD0..0xEF 00000000..->11220000.., "
            "keys \"AUPO\"");
}

}  // namespace
}  // namespace test
