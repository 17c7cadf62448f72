// What a boot's summary reads from its events: which handler did what, the count as the
// module raised and dropped it, and which GUID HOBs of the list are the module's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/trace/GuidNames.h"
#include "tools/peisim/run/BootSummary.h"

namespace test {
namespace {

using K = sim::EventKind;

// ParseGuid's result is dereferenced with no check, so the name has to be one it can resolve. The
// tests compare the address of this constant as well as its value.
const EFI_GUID kFinalize = *sim::ParseGuid("gFinalizeTriggerPpiGuid");
const EFI_GUID kEarly = *sim::ParseGuid("gEarlyHandoffTriggerPpiGuid");

// A boot made up event by event, ended with the machine `after`.
struct MadeUpBoot {
  sim::Trace trace;
  // `before` is what SummarizeBoot takes as the machine the boot found, so a test sets its CMOS
  // bytes there. `after` goes into the boot_end event.
  sim::MachineState before, after;

  // Leaves the boot begun with its start event already recorded as event 0, so the first event a
  // test records is number 1. The event numbers expected below rely on this.
  MadeUpBoot() {
    trace.BeginBoot(1, nullptr);
    trace.Record(K::kBootStart, {.numbers = {0x20}});
  }
  void Notify(const EFI_GUID &ppi) { trace.Record(K::kNotify, {.guids = {&ppi, 1}}); }
  // The indicator light switched, then a wait: one step of a pattern.
  void LightStep(bool on) {
    static const uint8_t kLit[] = {1, 0}, kDark[] = {0, 0};
    // The second number is the size of the data, two bytes, and the first of those bytes is what
    // tells lit from dark.
    trace.Record(K::kKeyWrite, {.numbers = {sim::KeyCode("LSSB"), 2}, .data = {on ? kLit : kDark, 2}});
    trace.Record(K::kStall, {.numbers = {1}});
  }
  // A status other than the default 0 records a write that was tried and failed.
  void CountWrite(uint8_t value, EFI_STATUS status = 0) {
    const uint8_t byte = value;
    trace.Record(K::kCmosWrite, {.status = status, .numbers = {0xAF, 1}, .data = {&byte, 1}});
  }
  // Call it last: it records boot_end as one more event after the test's own and summarises the
  // trace as it then stands. `hobs` is the whole HOB list at the end of the boot, including HOBs
  // the module did not create.
  peisim::BootSummary End(std::span<const sim::TraceHob> hobs = {}) {
    trace.RecordBootEnd(sim::BootHow::kCompleted, "", 0x20, 0, {}, hobs, after);
    return peisim::SummarizeBoot(before, trace);
  }
};

// Handlers are numbered in the order they start: 0 is the entry point, 1 the notify nested in it,
// 2 the one started after the entry point returned. An event goes to the latest handler started
// and not yet returned, so event 5 goes back to 0 once 1 has returned at event 4.
TEST(BootSummary, GivesEachEventToTheInnermostHandlerRunning) {
  MadeUpBoot boot;
  boot.trace.Record(K::kEntry);                  // 1
  boot.Notify(kEarly);                           // 2: runs inside the entry point
  boot.trace.Record(K::kStall, {.numbers = {1}});  // 3
  boot.trace.Record(K::kNotifyReturn);           // 4
  boot.trace.Record(K::kStall, {.numbers = {1}});  // 5: the entry point's again
  boot.trace.Record(K::kEntryReturn);            // 6
  boot.Notify(kFinalize);                        // 7: never returns
  boot.trace.Record(K::kStall, {.numbers = {1}});  // 8
  const peisim::BootSummary summary = boot.End();

  ASSERT_EQ(summary.handlers.size(), 3u);
  // The entry point runs for no PPI, which is how a summary tells it from a notify.
  EXPECT_EQ(summary.handlers[0].ppi, nullptr);
  EXPECT_EQ(summary.handlers[0].end, 6u);
  EXPECT_EQ(summary.handlers[1].end, 4u);
  EXPECT_FALSE(summary.handlers[2].end);
  // boot_end falls to the handler that never returned.
  const std::vector<uint32_t> owners = {peisim::BootSummary::kNoHandler, 0, 1, 1, 1, 0, 0, 2, 2, 2};
  // A handler owns its own start and return events too: 2 and 4 belong to handler 1, as 3 does.
  // Event 0 comes before any handler and has no owner.
  for (size_t i = 0; i < owners.size(); ++i) EXPECT_EQ(summary.HandlerIndexAt(i), owners[i]) << "event " << i;
}

struct CountCase {
  const char *name;
  // The count in CMOS 0xAF before the boot.
  uint8_t found;
  std::vector<uint8_t> writes;  // successful writes of the count, in order
  // Empty when no write raised the count by one, which differs from an attempt numbered 0.
  std::optional<unsigned> attempt;
  bool dropped;
};

// GoogleTest finds this through the type's namespace and names the case in a failure instead of
// dumping its bytes.
void PrintTo(const CountCase &c, std::ostream *out) { *out << c.name; }

class CountChain : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountChain, GivesTheAttemptAndWhetherTheLimitDroppedTheRequest) {
  MadeUpBoot boot;
  boot.before.cmos[0xAF] = GetParam().found;
  // It comes before the good writes, so a summary that took it in would list 0x77 first in
  // count_writes, and the Untouched case would no longer have an empty list.
  boot.CountWrite(0x77, EFI_DEVICE_ERROR);  // a failed write leaves the count as it was
  for (uint8_t value : GetParam().writes) boot.CountWrite(value);
  const peisim::BootSummary summary = boot.End();
  EXPECT_EQ(summary.chain.count_found, GetParam().found);
  EXPECT_EQ(summary.chain.count_writes, GetParam().writes);
  EXPECT_EQ(summary.chain.attempt, GetParam().attempt);
  EXPECT_EQ(summary.chain.dropped, GetParam().dropped);
}

// An attempt is a write of the previous count plus one, in a byte: 0 to 1 is attempt 1, 0xFF to 0
// is attempt 0, and 0 to 5 is none. A drop is a write of 0 when the count stands at the limit of
// 3, so 2, 3, 0 is a drop and 1, 2, 0 is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountChain,
    ::testing::Values(CountCase{"FirstAttempt", 0, {1}, 1u, false}, CountCase{"AtTheLimitAndDropped", 2, {3, 0}, 3u, true},
                      CountCase{"LoweredBelowTheLimitIsNoDrop", 1, {2, 0}, 2u, false},
                      CountCase{"AWrapFrom0xFF", 0xFF, {0}, 0u, false},
                      CountCase{"AJumpIsNoAttempt", 0, {5}, std::nullopt, false},
                      CountCase{"Untouched", 1, {}, std::nullopt, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BootSummary, KnowsTheCountWrittenInFinalisationAndTheRequestCleared) {
  // Both handlers make the same writes, so only the PPI notified on can change the answer about
  // finalisation. Clearing the request at 0xAC counts under either.
  for (const EFI_GUID *handler : {&kEarly, &kFinalize}) {
    MadeUpBoot boot;
    boot.Notify(*handler);
    boot.CountWrite(0);
    const uint8_t zero = 0;
    boot.trace.Record(K::kCmosWrite, {.numbers = {0xAC, 1}, .data = {&zero, 1}});
    const peisim::BootSummary summary = boot.End();
    EXPECT_EQ(summary.chain.count_written_in_finalisation, handler == &kFinalize);
    EXPECT_TRUE(summary.chain.request_cleared);
  }
}

struct RequestCase {
  uint8_t primary, request;
  bool rtc_power_lost;
  // What the summary should say was acted on, and in `at` the CMOS offset it was read from: 0x3D
  // for the primary byte, 0xAC for the other.
  uint8_t acted_on;
  uint32_t at;
};

TEST(BootSummary, TakesTheRequestFromThePrimaryByteFirstAndNoneAfterAPowerLoss) {
  // With 0x6F at 0x3D, the 0x02 at 0xAC is passed over. With 0 at 0x3D, the 0x02 counts, unless
  // RTC power was lost: then the request is 0, though its place is still given as 0xAC.
  for (const RequestCase &c : {RequestCase{0x6F, 0x02, false, 0x6F, 0x3D}, RequestCase{0, 0x02, false, 0x02, 0xAC},
                               RequestCase{0, 0x02, true, 0, 0xAC}}) {
    MadeUpBoot boot;
    boot.before.cmos[0x3D] = c.primary;
    boot.before.cmos[0xAC] = c.request;
    boot.before.rtc_power_lost = c.rtc_power_lost;
    const peisim::BootSummary summary = boot.End();
    EXPECT_EQ(summary.chain.request(), c.acted_on);
    EXPECT_EQ(summary.chain.request_at(), c.at);
  }
}

TEST(BootSummary, TakesTheModulesHobsFromTheEndOfTheListWithTheBytesItAskedFor) {
  MadeUpBoot boot;
  // The second number is the HOB's whole length, of which 24 bytes precede the data: 24 + 3 asks
  // for 3 bytes.
  boot.trace.Record(K::kCreateHob, {.numbers = {4, 24 + 3}});
  // A creation that failed left nothing in the list, so it must not use up one of the entries at
  // its end.
  boot.trace.Record(K::kCreateHob, {.status = EFI_OUT_OF_RESOURCES, .numbers = {4, 32}});
  boot.trace.Record(K::kCreateHob, {.numbers = {3, 32}});  // not a GUID HOB
  boot.trace.Record(K::kCreateHob, {.numbers = {4, 24 + 8}});
  const std::vector<uint8_t> input(8, 0x11), first = {1, 2, 3, 0, 0, 0, 0, 0}, second(8, 0x22);
  // Two creations succeeded for GUID HOBs, events 1 and 4, so the last two of these three entries
  // are theirs, in that order. The first entry was there before the module ran and shares its GUID
  // with the last, so the GUID alone could not tell them apart.
  const sim::TraceHob hobs[] = {{kEarly, input}, {kFinalize, first}, {kEarly, second}};
  const peisim::BootSummary summary = boot.End(hobs);
  ASSERT_EQ(summary.module_hobs.size(), 2u);
  EXPECT_EQ(summary.module_hobs[0].event, 1u);
  EXPECT_TRUE(sim::operator==(summary.module_hobs[0].guid, kFinalize));
  // The list holds 8 bytes for this HOB, as HOBs are padded to a multiple of 8. The summary cuts
  // them back to the 3 asked for.
  EXPECT_EQ(std::vector<uint8_t>(summary.module_hobs[0].data.begin(), summary.module_hobs[0].data.end()),
            (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(summary.module_hobs[1].event, 4u);
  EXPECT_EQ(summary.module_hobs[1].data.size(), 8u);

  MadeUpBoot short_list;  // more HOBs created than the list holds: the last go without one
  short_list.trace.Record(K::kCreateHob, {.numbers = {4, 24 + 3}});
  short_list.trace.Record(K::kCreateHob, {.numbers = {4, 24 + 8}});
  const peisim::BootSummary fewer = short_list.End(std::span(hobs).first(1));
  ASSERT_EQ(fewer.module_hobs.size(), 2u);
  EXPECT_TRUE(fewer.module_hobs[0].left);
  EXPECT_FALSE(fewer.module_hobs[1].left);
}

// Every field of a summary, one line.
std::string Fields(const peisim::BootSummary &s) {
  std::string text = std::string(sim::BootHowName(s.how)) + " '" + std::string(s.error) + "' " +
                     std::to_string(s.length_us) + " " + std::to_string(s.reset_by_power_action) + " " +
                     std::to_string(s.mode_found) + " " + std::to_string(s.mode_left) + " power " +
                     (s.power_action ? std::to_string(*s.power_action) : "-") + " patterns " +
                     std::to_string(s.patterns.size()) + " end " + std::to_string(s.ended());
  for (const peisim::PatternRun &p : s.patterns) {
    text += " pattern " + std::to_string(p.first) + "-" + std::to_string(p.last) + " " +
            (p.index ? std::to_string(*p.index) : "-") + " steps";
    for (const peisim::IndicatorStep &step : p.steps) text += " " + std::to_string(step.on) + std::to_string(step.pulse);
  }
  for (const peisim::HandlerRun &h : s.handlers) {
    // Says only whether there is a PPI, since the text should not depend on an address.
    text += " handler " + std::to_string(h.ppi != nullptr) + "/" + std::to_string(h.first) + "/" +
            (h.end ? std::to_string(*h.end) : "-");
  }
  for (const peisim::ModuleHob &h : s.module_hobs) {
    text += " hob " + std::to_string(h.event) + "/" + std::to_string(h.length) + "/" + std::to_string(h.left) + "/" +
            std::to_string(h.data.size());
  }
  const peisim::RequestChain &c = s.chain;
  text += " chain " + std::to_string(c.primary_found) + " " + std::to_string(c.request_found) + " " +
          std::to_string(c.count_found) + " " + std::to_string(c.rtc_power_lost) + " " + std::to_string(c.gate_open) +
          " " + (c.count_left ? std::to_string(*c.count_left) : "-") + " " +
          (c.attempt ? std::to_string(*c.attempt) : "-") + " " + std::to_string(c.dropped) + " " +
          std::to_string(c.count_written_in_finalisation) + " " + std::to_string(c.request_cleared) + " writes";
  for (uint8_t w : c.count_writes) text += " " + std::to_string(w);
  text += " owners";
  // Reads past the end of a short boot on purpose: the quiet boot below has 5 events and the busy
  // one 20, so owners left over from the busy boot would show from index 5 on.
  for (size_t i = 0; i < 16; ++i) text += " " + std::to_string(s.HandlerIndexAt(i));
  return text;
}

// A summary made in the room of another boot's holds that boot's alone: nothing of the
// boot before it stays.
TEST(BootSummary, MadeInTheRoomOfAnotherHoldsNothingOfIt) {
  // Fills as many parts of a summary as it can, each a value that could be left behind in the next
  // one.
  MadeUpBoot busy;
  busy.before.cmos[0xAF] = 2;
  busy.before.keys["zDBG"] = {2};
  busy.trace.Record(K::kEntry);
  busy.Notify(kFinalize);
  busy.CountWrite(3);
  busy.CountWrite(0);
  busy.trace.Record(K::kCmosWrite, {.numbers = {0xAC, 1}, .data = {&busy.before.cmos[0], 1}});
  busy.trace.Record(K::kCreateHob, {.numbers = {4, 24 + 3}});
  busy.trace.Record(K::kPowerAction, {.numbers = {2}});
  for (const bool on : {true, false, true}) busy.LightStep(on);
  // A write elsewhere in CMOS parts the light steps into a group of three and a group of two.
  busy.trace.Record(K::kCmosWrite, {.numbers = {0x40, 1}, .data = {&busy.before.cmos[0], 1}});
  for (const bool on : {true, false}) busy.LightStep(on);
  const std::vector<uint8_t> data(8, 0x11);
  const sim::TraceHob hobs[] = {{kEarly, data}};
  // Recorded directly, because End() can only give a completed boot with no error.
  busy.trace.RecordBootEnd(sim::BootHow::kFault, "crash: SIGSEGV", 0x20, 0, {}, hobs, busy.after);
  const peisim::BootSummary busy_alone = peisim::SummarizeBoot(busy.before, busy.trace);

  MadeUpBoot quiet;  // stopped before its end
  quiet.trace.Record(K::kEntry);
  quiet.LightStep(false);
  quiet.trace.Record(K::kEntryReturn);
  const peisim::BootSummary quiet_alone = peisim::SummarizeBoot(quiet.before, quiet.trace);

  // Busy, quiet, busy: the second summary has to shrink what the first filled, and the third has
  // to fill it again. Each is compared with one made in a fresh object.
  peisim::BootSummary reused;
  peisim::SummarizeBoot(busy.before, busy.trace, reused);
  EXPECT_EQ(Fields(reused), Fields(busy_alone));
  peisim::SummarizeBoot(quiet.before, quiet.trace, reused);
  EXPECT_EQ(Fields(reused), Fields(quiet_alone));
  peisim::SummarizeBoot(busy.before, busy.trace, reused);
  EXPECT_EQ(Fields(reused), Fields(busy_alone));
  // Without this, the checks above would also pass if Fields gave the same text for both boots.
  EXPECT_NE(Fields(busy_alone), Fields(quiet_alone));
}

}  // namespace
}  // namespace test
