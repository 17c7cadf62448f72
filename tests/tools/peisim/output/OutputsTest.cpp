// Outputs never destroy data: a symlink's target is replaced and the link stays, a file
// keeps its mode, a FIFO is written in place, a read-only file is refused, and a write
// that fails is exit 2 with nothing half-written or left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

namespace fs = std::filesystem;

constexpr const char *kValid = R"({"boots": [{}]})";

fs::perms Mode(const fs::path &path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(Outputs, ASymlinksTargetIsReplacedTheLinkStaysAndTheModeIsKept) {
  ScratchDir dir;
  const std::string scenario = dir.Write("s.json", kValid);
  const std::string state = (dir.path() / "real-state.json").string();  // made by the first run, through the link
  const std::string vcd = dir.Write("real.vcd", "old");
  fs::create_symlink("real-state.json", dir.path() / "state.json");
  fs::create_symlink("real.vcd", dir.path() / "run.vcd");
  fs::permissions(vcd, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  for (int run = 0; run < 2; ++run) {
    const Invocation result = RunPeisim({"run", scenario, "--state", (dir.path() / "state.json").string(),
                                         "--vcd", (dir.path() / "run.vcd").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
  EXPECT_TRUE(fs::is_symlink(dir.path() / "state.json"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "run.vcd"));
  EXPECT_EQ(ReadText(state).rfind("{", 0), 0u);
  EXPECT_EQ(ReadText(vcd).rfind("$", 0), 0u) << "a VCD, not the old contents";
  EXPECT_EQ(Mode(vcd), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"real-state.json", "real.vcd", "run.vcd", "s.json", "state.json"}));
}

TEST(Outputs, AFifoIsWrittenInPlace) {
  ScratchDir dir;
  const std::string scenario = dir.Write("s.json", kValid);
  const fs::path fifo = dir.path() / "picture";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::future<std::string> read = std::async(std::launch::async, [&] { return ReadText(fifo); });
  const Invocation run = RunPeisim({"run", scenario, "--svg", fifo.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read.get().rfind("<?xml", 0), 0u);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"picture", "s.json"}));
}

TEST(Outputs, AReadOnlyStateFileIsRefusedAndKept) {
  ScratchDir dir;
  const std::string scenario = dir.Write("s.json", kValid);
  const std::string state = dir.Write("state.json", "{}\n");
  fs::permissions(state, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Invocation run = RunPeisim({"run", scenario, "--state", state});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + state + ": cannot write: the file is read-only\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadText(state), "{}\n");
}

// Runs peisim through the shell with its standard output on `out`.
int RunWithStdout(const std::vector<std::string> &args, const std::string &out, const std::string &err) {
  std::string command = PEISIM_BINARY;
  for (const std::string &arg : args) command += " '" + arg + "'";
  const int status = std::system((command + " >" + out + " 2>" + err).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Outputs, AReportOrShowThatCannotBeWrittenExitsTwo) {
  ScratchDir dir;
  const std::string err = (dir.path() / "err").string();
  for (const std::vector<std::string> &args : {std::vector<std::string>{"demo"}, {"show", "recovery-road"},
                                               {"scenarios"}}) {
    EXPECT_EQ(RunWithStdout(args, "/dev/full", err), 2) << args[0];
    EXPECT_EQ(ReadText(err), "peisim: standard output: cannot write: No space left on device\n") << args[0];
  }
}

// The VCD is written before the state: when it fails, the state file stays as it was and
// no temporary file is left beside it.
TEST(Outputs, AFailedWriteExitsTwoAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string scenario = dir.Write("s.json", kValid);
  const std::string state = (dir.path() / "state.json").string();
  const Invocation run = RunPeisim({"run", scenario, "--state", state, "--vcd", "/dev/full"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: /dev/full: cannot write: No space left on device\n");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"s.json"}));
}

// The trace goes to a FIFO and is longer than a pipe holds, so the boots cannot all run
// before the test reads it: while they run, the state's temporary file does not exist.
TEST(Outputs, TheStatesTemporaryFileExistsOnlyWhileTheStateIsWritten) {
  ScratchDir dir;
  std::string boots = "{}";
  for (int i = 0; i < 60; ++i) boots += ", {}";
  const std::string scenario = dir.Write("s.json", R"({"boots": [)" + boots + "]}");
  const fs::path fifo = dir.path() / "trace";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string state = (dir.path() / "state.json").string();
  std::future<Invocation> run = std::async(std::launch::async, [&] {
    return RunPeisim({"run", scenario, "--state", state, "--trace", fifo.string()});
  });
  std::ifstream trace(fifo);  // opens once peisim writes its first event
  const std::vector<std::string> during = dir.Files();
  const std::string events((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
  EXPECT_EQ(run.get().exit_code, 0);
  EXPECT_EQ(during, (std::vector<std::string>{"s.json", "trace"}));
  EXPECT_GT(events.size(), 4u * 65536) << "longer than a pipe holds";
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"s.json", "state.json", "trace"}));
}

}  // namespace
}  // namespace test
