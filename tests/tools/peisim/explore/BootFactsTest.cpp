// The invariants explore checks on every boot, each shown by the events that break it,
// and what a boot's outcome is made of.
#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"
#include "tools/peisim/explore/BootFacts.h"
#include "tools/peisim/support/Names.h"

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

// A boot built whole by its constructor. A test may still change before and after and see it
// through run, which refers to these members, so the object must stay in place while run is used.
struct MadeUpBoot {
  sim::Trace trace;
  sim::MachineState before, after;
  peisim::BootSummary summary;
  peisim::BootRecord run;

  MadeUpBoot(const std::vector<Step> &steps, How how, const std::string &error, uint32_t mode_left = 0)
      : run{before, trace, summary, nullptr, nullptr, 1, {how, error}, after} {
    // The order matters: the boot is opened, its events recorded and its end written before the
    // summary is made from the trace.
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
  // The whole list expected, in order; empty when the boot must break nothing.
  std::vector<Invariant> broken;
};

// GoogleTest finds this by the argument's type and prints a failing case by its name instead of
// its raw bytes.
void PrintTo(const BrokenBoot &b, std::ostream *out) { *out << b.name; }

class Invariants : public ::testing::TestWithParam<BrokenBoot> {};

TEST_P(Invariants, AreBrokenByTheEventsThatShowIt) {
  MadeUpBoot boot(GetParam().steps, GetParam().how, GetParam().error);
  std::vector<Violation> violations;
  ReadBootFacts(boot.run, violations);
  std::vector<Invariant> broken;
  for (const Violation &v : violations) broken.push_back(v.invariant);
  // Compares whole lists, so a violation too many fails the case just as a missing one does.
  EXPECT_EQ(broken, GetParam().broken);
}

// A write must stay within one entry: 32 bytes at 0xD0 end at 0xEF, while 33 run into 0xF0, which
// fails even though 0xF0 may be written by itself. A boot mode may be set to the one found, here
// 5, or to 0x20, 0x12 or 0; 0x11 is neither. Both faults end the same way, and the error text
// decides which invariant they break.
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
  // Equal before and after, so it must not be named; AUPO is only in the second state and is.
  boot.before.keys["SIPB"] = {0};
  boot.after.keys["SIPB"] = {0};
  boot.after.keys["AUPO"] = {1};
  // No event writes these bytes: the changes must come from comparing the two states. The 32-byte
  // field at 0xD0 is shown by its first four bytes and "..".
  boot.after.cmos[0xAF] = 1;
  boot.after.cmos[0xD0] = 0x11;
  boot.after.cmos[0xD1] = 0x22;
  std::vector<Violation> violations;
  EXPECT_EQ(ReadBootFacts(boot.run, violations).Describe(),
            "completed, BOOT_IN_RECOVERY_MODE, power action 2, CMOS 0xAF 00->01, 0xD0..0xEF 00000000..->11220000.., "
            "keys \"AUPO\"");
}

// A boot of CMOS writes, each recorded as it reaches the bytes; the machine it leaves is
// the one they make.
struct WritingBoot {
  sim::Trace trace;
  sim::MachineState before, after;
  peisim::BootSummary summary;
  peisim::BootRecord run;

  // Only opens the boot: call Write as often as needed, then End once, before run is read.
  WritingBoot() : run{before, trace, summary, nullptr, nullptr, 1, {How::kCompleted, ""}, after} {
    trace.BeginBoot(1, nullptr);
  }
  // The size recorded is that of the data, so the two cannot disagree.
  void Write(uint32_t offset, std::vector<uint8_t> bytes) {
    trace.Record(K::kCmosWrite, {.numbers = {offset, static_cast<uint32_t>(bytes.size())}, .data = bytes});
  }
  void End() {
    // Starts from before, so what a test put there, such as a key, carries over; anything set in
    // after earlier is lost.
    after = before;
    for (const sim::TraceEvent event : trace) {
      // Replays the writes in the order recorded, so the last one to a byte wins. Nothing checks
      // the range: offset plus size must fit the CMOS array.
      if (event.kind() == K::kCmosWrite) std::copy(event.data().begin(), event.data().end(), after.cmos.begin() + event.offset());
    }
    trace.RecordBootEnd(How::kCompleted, "", 0, 0, {}, {}, after);
    summary = peisim::SummarizeBoot(before, trace);
  }
};

// "0xAF 00->01->...": every value the count went through, however many writes made them.
std::string CountHistory(unsigned writes) {
  std::string text = "0xAF 00";
  // Hex gives "0x01" and the substr drops its "0x", so three writes make "0xAF 00->01->02->03".
  for (unsigned n = 1; n <= writes; ++n) text += "->" + peisim::Hex(n, 2).substr(2);
  return text;
}

TEST(BootFacts, FollowEveryWriteThatChangesAFieldInOrder) {
  // A boot makes a few such writes; one that makes many is followed as far.
  for (const unsigned writes : {3u, 40u}) {
    WritingBoot boot;
    for (unsigned n = 1; n <= writes; ++n) {
      boot.Write(0xAF, {static_cast<uint8_t>(n)});
      boot.Write(0xAC, {0});  // changes nothing
    }
    // Puts 0 at 0xAE, the next count at 0xAF, 0 at 0xB0 and 4 at 0xB1. The first field keeps its
    // value, the count gets one more step, and 0xB0..0xB3 becomes 00040000.
    boot.Write(0xAE, {0, static_cast<uint8_t>(writes + 1), 0, 0x04});  // across three fields, one unchanged
    boot.End();
    std::vector<Violation> violations;
    const std::string text = ReadBootFacts(boot.run, violations).Describe();
    // Runs from "CMOS" to "keys", so it also shows that the unchanged 0xAC and 0xAE are not
    // listed.
    EXPECT_NE(text.find("CMOS " + CountHistory(writes + 1) + ", 0xB0..0xB3 00000000->00040000, keys"),
              std::string::npos)
        << text;
  }
}

// Fills one object from a boot with much to tell, then from one with little; a change, key or long
// field left from the first would show in the second text.
TEST(BootFacts, ReadIntoTheFactsOfAnotherBootHoldNothingOfIt) {
  WritingBoot busy;
  busy.before.keys["SIPB"] = {0};
  busy.Write(0xAF, {1});
  busy.Write(0xD0, std::vector<uint8_t>(32, 0x11));
  busy.Write(0x40, {1});  // outside the byte map
  busy.End();
  // Set after End, which would overwrite it with the state before.
  busy.after.keys["AUPO"] = {1};
  WritingBoot quiet;
  quiet.Write(0xAF, {2});
  quiet.End();

  // Only collects, as the call needs it; this test compares descriptions alone.
  std::vector<Violation> violations;
  const std::string busy_alone = ReadBootFacts(busy.run, violations).Describe();
  const std::string quiet_alone = ReadBootFacts(quiet.run, violations).Describe();
  peisim::explore::BootFacts reused;
  ReadBootFacts(busy.run, reused, violations);
  EXPECT_EQ(reused.Describe(), busy_alone);
  ReadBootFacts(quiet.run, reused, violations);
  EXPECT_EQ(reused.Describe(), quiet_alone);
  // Pins the text itself, since the comparisons above would also hold if both ways of reading were
  // wrong alike.
  EXPECT_EQ(quiet_alone, "completed, BOOT_WITH_FULL_CONFIGURATION, CMOS 0xAF 00->02, keys unchanged");
}

}  // namespace
}  // namespace test
