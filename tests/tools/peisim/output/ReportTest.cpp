// The report of boots that did not complete, which no built-in scenario reaches: a
// module fault inside a handler, and a boot stopped by an internal error.
#include <gtest/gtest.h>

#include "sim/oracle/ModuleFacts.h"
#include "tools/peisim/output/Report.h"

namespace test {
namespace {

using sim::EventKind;

// Builds two boots that did not complete by hand, without running a module, and checks the text of
// their report. Each boot is recorded into the trace, summarised and given to the writer before
// the next begins, and Summary comes last because it counts the boots already given. The first
// boot ends with a recorded fault; the second has no boot_end at all, which is what the report
// calls stopped.
TEST(Report, AFaultShowsTheHandlerThatDidNotReturnAndTheError) {
  const sim::MachineState machine;
  peisim::ReportWriter writer("broken", "", false);
  std::string report = writer.Title();

  sim::Trace trace;
  trace.BeginBoot(1, nullptr);
  trace.Record(EventKind::kBootStart, {.numbers = {0}});
  trace.Record(EventKind::kNotify, {.guids = {&sim::oracle::kFinalizeTriggerPpi, 1}});
  const uint8_t off = 0;
  trace.Record(EventKind::kKeyWrite, {.numbers = {sim::KeyCode("SPDO"), 1}, .data = {&off, 1}});
  trace.RecordBootEnd(sim::BootHow::kFault, "stack overflow", 0, 0, {}, {}, machine);
  report += writer.Boot({machine, trace, peisim::SummarizeBoot(machine, trace), nullptr, nullptr, 1, {}, machine});

  trace.BeginBoot(2, nullptr);
  // Boot mode 17 is 0x11, BOOT_ON_S3_RESUME. It is known from the start event alone, so the report
  // names it although the boot never ends.
  trace.Record(EventKind::kBootStart, {.numbers = {17}});
  trace.Record(EventKind::kEntry);
  report += writer.Boot({machine, trace, peisim::SummarizeBoot(machine, trace), nullptr, nullptr, 1, {}, machine});
  report += writer.Summary();

  EXPECT_NE(report.find("  finalisation      keys \"SPDO\"=00; did not return\n"
                        "  end               fault after 0.000 s: stack overflow\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  boot mode         BOOT_ON_S3_RESUME\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  end               stopped by an internal error\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n2 boots: 1 fault, 1 stopped.\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace test
