// --stack: the module's stack below each handler, in the report's handler lines and on the
// trace's entry_return and notify_return; without it neither carries anything new.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

// The handler lines of the demo's report ("  entry ...", "  early hand-off ..."), with
// the lines that continue them joined on.
std::vector<std::string> HandlerLines(const std::string &report) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < report.size()) {
    const size_t end = report.find('\n', at);
    const std::string line = report.substr(at, end - at);
    at = end == std::string::npos ? report.size() : end + 1;
    if (line.rfind("                    ", 0) == 0 && !lines.empty()) {
      lines.back() += " " + line.substr(20);
    } else if (line.rfind("  entry", 0) == 0 || line.rfind("  early hand-off", 0) == 0 ||
               line.rfind("  memory discovered", 0) == 0 || line.rfind("  finalisation", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(StackOption, EveryHandlerReportsItsStackOnlyWhenAskedFor) {
  ScratchDir dir;
  const std::string trace = (dir.path() / "trace.jsonl").string();
  const Invocation measured = RunPeisim({"demo", "--stack", "--trace", trace});
  ASSERT_EQ(measured.exit_code, 0) << measured.err;

  const std::vector<std::string> lines = HandlerLines(measured.out);
  ASSERT_EQ(lines.size(), 4u) << measured.out;
  for (const std::string &line : lines) {
    EXPECT_NE(line.find("; stack "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), " B") << line;
  }
  int returns = 0;
  for (const peisim::Json &event : ParseLines(ReadText(trace))) {
    const std::string ev = event["ev"];
    if (ev != "entry_return" && ev != "notify_return") {
      EXPECT_FALSE(event.contains("stack")) << event.dump();
      continue;
    }
    ++returns;
    ASSERT_TRUE(event.contains("stack")) << event.dump();
    // At least the handler's return address and one call's.
    EXPECT_GE(event["stack"].get<int>(), 8) << event.dump();
  }
  EXPECT_EQ(returns, 4);

  const Invocation plain = RunPeisim({"demo", "--trace", trace});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out.find("stack"), std::string::npos) << plain.out;
  for (const peisim::Json &event : ParseLines(ReadText(trace))) EXPECT_FALSE(event.contains("stack")) << event.dump();
}

}  // namespace
}  // namespace test
