// The report of boots that did not complete, which no built-in scenario reaches: a
// module fault inside a handler, and a boot stopped by an internal error.
#include <gtest/gtest.h>

#include "tools/peisim/Report.h"

namespace test {
namespace {

using sim::Json;

// Every event starts with the same sequence number, boot and time, and the caller's fields are
// copied over these afterwards, so a field given under one of those names replaces the default.
Json Event(const std::string &ev, Json fields = Json::object()) {
  Json event = {{"seq", 0}, {"boot", 1}, {"t_us", 0}, {"ev", ev}};
  for (const auto &[name, value] : fields.items()) event[name] = value;
  return event;
}

TEST(Report, AFaultShowsTheHandlerThatDidNotReturnAndTheError) {
  Json state = {{"boot_mode", 0}, {"cmos", std::string(512, '0')}, {"hobs", Json::array()}, {"t_us", 0}};
  // The notify event has no event for its return before boot_end, which is what the report must
  // turn into "did not return". The key write lies between the two, so it belongs to that
  // handler's line.
  peisim::BootRecord faulted{
      {},
      {Event("boot_start", {{"boot_mode", 0}}), Event("notify", {{"ppi", "gFinalizeTriggerPpiGuid"}}),
       Event("key.write", {{"key", "SPDO"}, {"size", 1}, {"data", "00"}, {"status", 0}}),
       Event("boot_end", {{"how", "fault"}, {"error", "stack overflow"}, {"state", state}})}};
  // With no boot_end at all, this boot counts as stopped and not as a fault. Its mode 17 is
  // expected by name in the report.
  peisim::BootRecord stopped{{}, {Event("boot_start", {{"boot_mode", 17}}), Event("entry")}};
  const std::string report = peisim::Report({"broken", "", {faulted, stopped}}, false);

  // Both lines are searched for as one string, so the end line must directly follow the handler
  // that did not return.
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
