// An atomic output (the state file, the VCD, the SVG) has no name in its directory until it
// is complete, so that a run killed while it writes one leaves nothing behind, and the file
// it replaces stays whole until the moment it is replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/output/OutputFile.h"

namespace test {
namespace {

TEST(OutputFile, AnAtomicOutputHasNoNameUntilCommitted) {
  ScratchDir dir;
  const std::string state = dir.Write("state.json", "old");
  peisim::OutputFile output("--state", state, peisim::OutputFile::Mode::kAtomic);
  output.Write(std::string(1 << 20, 'x'));
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"state.json"}));
  EXPECT_EQ(ReadText(state), "old");
  output.Commit();
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"state.json"}));
  EXPECT_EQ(ReadText(state), std::string(1 << 20, 'x'));
}

TEST(OutputFile, AnAtomicOutputNeverCommittedLeavesNothing) {
  ScratchDir dir;
  {
    peisim::OutputFile output("--vcd", (dir.path() / "run.vcd").string(), peisim::OutputFile::Mode::kAtomic);
    output.Write("half");
  }
  EXPECT_EQ(dir.Files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace test
