// Hostile images on peisim's command line: each does one thing a broken module might do to
// the process it runs in (image/hostile/Hostile.S), and each run, in process and with
// --isolate, ends as a module fault with a message that says what the module did, or as an
// ordinary boot where peisim puts the CPU state it relies on back itself (or the module's
// write lands in its own process); never a signal, a hang or an internal error, and the
// state file holds no change the trace does not show.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/SimFixture.h"

namespace {

struct Outcome {
  int status = -1;  // as waitpid gives it
  std::string out;
  double cpu_s = 0;  // processor time the run took, its module's process included
};

double ChildrensCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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
  const double cpu_before = ChildrensCpuSeconds();
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> chunk;
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) outcome.out.append(chunk.data(), got);
  outcome.status = pclose(pipe);
  outcome.cpu_s = ChildrensCpuSeconds() - cpu_before;
  return outcome;
}

// How a run ends: 0 an ordinary boot, 1 a module fault; and what the trace says.
struct Ending {
  int exit_code;
  const char *shows;
};

struct HostileCase {
  const char *name;  // the entry point, and the image's name
  std::optional<Ending> in_process;  // none: a row only the isolated runner holds
  Ending isolated;
};

constexpr double kMostCpuSeconds = 5;

constexpr Ending kCompleted{0, R"("how":"completed")"};

// The wild writes reach peisim's memory in process (a crash of peisim, a CMOS byte or an
// emptied PPI list that no trace line shows); isolated they land in the child's copy, or
// fault on what the module may only read.
const HostileCase kHostileCases[] = {
    {"AlignmentCheckReturn", kCompleted, kCompleted},
    {"FlagsService", kCompleted, kCompleted},
    {"NullGsService", kCompleted, kCompleted},
    {"FlatGsService", kCompleted, kCompleted},
    {"NullGsTrap", kCompleted, kCompleted},
    {"UnmaskedFloatService", kCompleted, kCompleted},
    {"PendingFloatService", kCompleted, kCompleted},
    {"OddStackService", kCompleted, kCompleted},
    // Isolated, the call's own push lands on the read-only page that holds the services table.
    {"StackBelowServices", Ending{1, "bad stack pointer: the module called peisim with esp = 0x"},
     {1, "crash: SIGSEGV at address 0x"}},
    {"ExitGroup", Ending{1, "system call: the module made system call 252 (eip ExitGroup.efi+0x"},
     {1, "system call: the module made system call 252 (eip ExitGroup.efi+0x"}},
    // A 64-bit call: in process it traps like any other; isolated, the child's filter ends
    // its process, whose death is the module's fault.
    {"LongModeExit", Ending{1, "system call: the module made 64-bit system call 60 (eip LongModeExit.efi+0x"},
     {1, "crash: the module's process was killed by signal 31 while the module ran"}},
    {"StopProfTimer", Ending{1, "system call: the module made system call 104 (eip StopProfTimer.efi+0x"},
     {1, "system call: the module made system call 104 (eip StopProfTimer.efi+0x"}},
    {"BlockProfSignal", Ending{1, "system call: the module made system call 175 (eip BlockProfSignal.efi+0x"},
     {1, "system call: the module made system call 175 (eip BlockProfSignal.efi+0x"}},
    {"DefaultSegvHandler", Ending{1, "system call: the module made system call 174 (eip DefaultSegvHandler.efi+0x"},
     {1, "system call: the module made system call 174 (eip DefaultSegvHandler.efi+0x"}},
    {"NullWrite", Ending{1, "crash: SIGSEGV at address 0x00000000 (eip NullWrite.efi+0x"},
     {1, "crash: SIGSEGV at address 0x00000000 (eip NullWrite.efi+0x"}},
    {"Spin", Ending{1, "timeout: the module ran for 0.2 s without returning (eip Spin.efi+0x"},
     {1, "timeout: the module ran for 0.2 s without returning (eip Spin.efi+0x"}},
    {"ServiceLoop", Ending{1, "timeout: the module ran for 0.2 s without returning (in calls it made to peisim)"},
     {1, "timeout: the module ran for 0.2 s without returning (in calls it made to peisim)"}},
    {"WildWrite", std::nullopt, {1, "crash: SIGSEGV at address 0x"}},
    {"CmosThroughServices", std::nullopt, kCompleted},
    {"EmptyPpiList", std::nullopt, {1, "crash: SIGSEGV at address 0x"}},
};

std::string ImagePath(const char *name) { return std::string(HOSTILE_IMAGE_DIR) + "/" + name + ".efi"; }

class HostileImageTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  // The hostile scenario's machine as an image that changes nothing leaves it.
  static void SetUpTestSuite() {
    dir_ = test::ProcessTempPath("hostile");
    ASSERT_EQ(std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()), 0);
    std::ofstream(dir_ + "/scenario.json") << R"({"name": "hostile", "boots": [{}, {}]})";
    const Outcome untouched = RunPeisim("run -q --image " + ImagePath("AlignmentCheckReturn") + " --state " + dir_ +
                                        "/untouched.json " + dir_ + "/scenario.json");
    ASSERT_EQ(untouched.status, 0) << untouched.out;
    untouched_state_ = ReadAll(dir_ + "/untouched.json");
  }

  // Runs the row's image twice on one state file: each run ends as `ending` says, never by
  // a signal, and leaves the machine as an image that changes nothing does.
  void Check(const HostileCase &c, const Ending &ending, const std::string &runner) {
    const std::string dir = dir_ + "/" + c.name + (runner.empty() ? "-in" : "-isolated");
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    const std::string state = dir + "/state.json";
    const std::string common = "run --image " + ImagePath(c.name) + runner + " --timeout 0.2 --state " + state +
                               " --trace " + dir + "/trace.jsonl " + dir_ + "/scenario.json";
    for (int run = 1; run <= 2; ++run) {
      const Outcome outcome = RunPeisim(common);
      ASSERT_TRUE(WIFEXITED(outcome.status)) << "run " << run << " ended by a signal: " << outcome.out;
      EXPECT_EQ(WEXITSTATUS(outcome.status), ending.exit_code) << outcome.out;
      // The 0.2 s the module may run bound the run, its calls into peisim included (a
      // generous bound: the sanitizers' start-up alone takes a good part of it).
      EXPECT_LT(outcome.cpu_s, kMostCpuSeconds) << "run " << run;
      const std::string trace = ReadAll(dir + "/trace.jsonl");
      EXPECT_NE(trace.find(ending.shows), std::string::npos) << trace;
      // The module wrote nothing through the machine's devices.
      EXPECT_EQ(trace.find(".write"), std::string::npos) << trace;
      EXPECT_EQ(ReadAll(state), untouched_state_) << "run " << run;
    }
  }

  static inline std::string dir_;
  static inline std::string untouched_state_;
};

TEST_P(HostileImageTest, HostileImage_EndsAsAFaultOrAnOrdinaryBootInProcess) {
  const HostileCase &c = GetParam();
  if (!c.in_process) GTEST_SKIP() << "a wild write reaches peisim's memory in process: only --isolate stops it";
  Check(c, *c.in_process, "");
}

TEST_P(HostileImageTest, HostileImage_EndsAsAFaultOrAnOrdinaryBootIsolated) {
  const HostileCase &c = GetParam();
  Check(c, c.isolated, " --isolate");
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
