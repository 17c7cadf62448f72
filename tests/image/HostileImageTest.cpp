// Hostile images on peisim's command line: each does one thing a broken module might do to
// the process it runs in (image/hostile/Hostile.S), and each run ends as a module fault with
// a message that says what the module did, or as an ordinary boot where peisim puts the CPU
// state it relies on back itself; never a signal, a hang or an internal error, and the state
// file holds no change the trace does not show.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/SimFixture.h"

namespace {

struct Outcome {
  int status = -1;  // as waitpid gives it
  std::string out;
};

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs peisim with `args`, standard output and error together.
Outcome RunPeisim(const std::string &args) {
  const std::string command = std::string(PEISIM_BINARY) + " " + args + " 2>&1";
  Outcome outcome;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> chunk;
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) outcome.out.append(chunk.data(), got);
  outcome.status = pclose(pipe);
  return outcome;
}

struct HostileCase {
  const char *name;   // the entry point, and the image's name
  int exit_code;      // 0: an ordinary boot; 1: a module fault
  const char *shows;  // what the trace says
};

const HostileCase kHostileCases[] = {
    {"AlignmentCheckReturn", 0, R"("how":"completed")"},
    {"FlagsService", 0, R"("how":"completed")"},
    {"NullGsService", 0, R"("how":"completed")"},
    {"UnmaskedFloatService", 0, R"("how":"completed")"},
    {"OddStackService", 0, R"("how":"completed")"},
    {"StackBelowServices", 1, "bad stack pointer: the module called peisim with esp = 0x"},
    {"ExitGroup", 1, "system call: the module made system call 252 (eip ExitGroup.efi+0x"},
    {"StopProfTimer", 1, "system call: the module made system call 104 (eip StopProfTimer.efi+0x"},
    {"BlockProfSignal", 1, "system call: the module made system call 175 (eip BlockProfSignal.efi+0x"},
    {"DefaultSegvHandler", 1, "system call: the module made system call 174 (eip DefaultSegvHandler.efi+0x"},
    {"Spin", 1, "timeout: the module ran for 0.2 s without returning (eip Spin.efi+0x"},
};

class HostileImageTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileImageTest, HostileImage_EndsAsAFaultOrAnOrdinaryBoot) {
  const HostileCase &c = GetParam();
  const std::string dir = test::ProcessTempPath(std::string("hostile-") + c.name);
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  std::ofstream(dir + "/scenario.json") << R"({"name": "hostile", "boots": [{}, {}]})";
  const std::string state = dir + "/state.json";
  const std::string common = "run --image " + std::string(HOSTILE_IMAGE_DIR) + "/" + c.name + ".efi --timeout 0.2 --state " +
                             state + " --trace " + dir + "/trace.jsonl " + dir + "/scenario.json";
  const Outcome first = RunPeisim(common);
  ASSERT_TRUE(WIFEXITED(first.status)) << "ended by a signal: " << first.out;
  EXPECT_EQ(WEXITSTATUS(first.status), c.exit_code) << first.out;
  const std::string trace = ReadAll(dir + "/trace.jsonl");
  EXPECT_NE(trace.find(c.shows), std::string::npos) << trace;
  // The module wrote nothing: the trace holds no write, and the state it leaves is the
  // state a second run starts from and leaves again.
  EXPECT_EQ(trace.find(".write"), std::string::npos) << trace;
  const std::string after_first = ReadAll(state);
  const Outcome second = RunPeisim(common);
  ASSERT_TRUE(WIFEXITED(second.status)) << second.out;
  EXPECT_EQ(WEXITSTATUS(second.status), c.exit_code) << second.out;
  EXPECT_EQ(ReadAll(state), after_first);
}

INSTANTIATE_TEST_SUITE_P(Images, HostileImageTest, ::testing::ValuesIn(kHostileCases), test::CaseName());

// The image's file name reaches a fault's text escaped, as every name peisim echoes.
TEST(HostileImageName, AFaultTextNamesTheImageEscaped) {
  const std::string dir = test::ProcessTempPath("hostile-name");
  const std::string image = dir + "/spin\x1b[2J.efi";
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir + " && cp " + HOSTILE_IMAGE_DIR + "/Spin.efi '" +
                         image + "'").c_str()),
            0);
  std::ofstream(dir + "/scenario.json") << R"({"boots": [{}]})";
  const Outcome run = RunPeisim("run " + dir + "/scenario.json --timeout 0.1 --image '" + image + "'");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.out;
  EXPECT_NE(run.out.find("(eip spin\\x1b[2J.efi+0x"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
}

// bench times boots that end: an image whose boots fault has no figure to give, and says so.
TEST(HostileImageBench, AnImageThatFaultsIsAFaultNotATime) {
  const std::string image = std::string(HOSTILE_IMAGE_DIR) + "/StackBelowServices.efi";
  const Outcome run = RunPeisim("bench s3-resume --boots 5 --image " + image);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.out;
  EXPECT_NE(run.out.find("peisim: s3-resume: boots[0] on " + image +
                         ": a module fault, so there is no boot to time: bad stack pointer: "),
            std::string::npos)
      << run.out;
}

// Two test processes at once (two build trees' suites) each write into a directory of their
// own: with one shared name, one run removed the other's trace and state while it ran.
TEST(HostileImageScratch, ProcessTempPath_DiffersFromOneTestProcessToAnother) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string path = test::ProcessTempPath("hostile-Spin");
    _exit(write(fds[1], path.data(), path.size()) == static_cast<ssize_t>(path.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string theirs;
  char chunk[256];
  for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) theirs.append(chunk, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(theirs.empty());
  EXPECT_NE(theirs, test::ProcessTempPath("hostile-Spin"));
  std::filesystem::remove_all(std::filesystem::path(theirs).parent_path());
}

}  // namespace
