// Debian's gdb, in batch mode, debugging the firmware image through peisim --gdb: symbols
// and lines from the image's symbol file, registers, stepping, PEI-aware stops, faults,
// memory outside the module's, and a detach that leaves the run as it would have been.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

#if defined(GDB_PROGRAM) && defined(BOOTSTATE_IMAGE_SYMBOLS)

// Runs gdb in batch mode with `symbols` (none when empty), connected to peisim with
// `peisim_args`, on `commands` (one a line, each given with -ex, so that one that fails, as
// a refused read must, does not end the rest); returns what gdb and peisim printed.
std::string RunGdb(const ScratchDir &dir, const std::string &peisim_args, const std::string &commands,
                   const std::string &symbols = BOOTSTATE_IMAGE_SYMBOLS) {
  const auto quoted = [](const std::string &text) {
    std::string q = "'";
    for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string command = std::string(GDB_PROGRAM) + " -nx -batch -ex 'set pagination off' -ex 'set confirm off'" +
                        " -ex " + quoted("target remote | " PEISIM_BINARY " " + peisim_args + " --gdb -");
  size_t at = 0;
  for (size_t end; (end = commands.find('\n', at)) != std::string::npos; at = end + 1) {
    command += " -ex " + quoted(commands.substr(at, end - at));
  }
  const std::string output = (dir.path() / "gdb.out").string();
  command += " " + symbols + " >" + output + " 2>&1 </dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(output);
  return ReadText(output);
}

std::string Captured(const std::string &text, const std::string &pattern) {
  std::smatch m;
  const std::regex form(pattern);
  return std::regex_search(text, m, form) ? m[1].str() : "";
}

const std::string kRecovery = std::string(PEISIM_SCENARIOS_DIR) + "/recovery-road.json";

TEST(GdbImage, BreaksStepsAndStopsAtACmosWriteThenDetachesLeavingTheSameTrace) {
  ScratchDir dir;
  const std::string with_gdb = (dir.path() / "with.jsonl").string(), without = (dir.path() / "without.jsonl").string();
  const std::string out = RunGdb(dir, "run " + kRecovery + " --image " BOOTSTATE_IMAGE_TE " -q --trace " + with_gdb,
                                 "break OnFinalize\n"
                                 "continue\n"
                                 "bt 1\n"
                                 "echo mm7=\nprint/x $mm7.uint64\n"
                                 "echo services=\nx/wx $esp+4\n"
                                 "echo before-step=\nprint/x $pc\n"
                                 "stepi\n"
                                 "echo after-step=\nprint/x $pc\n"
                                 "monitor break-call cmos.write 0xAF\n"
                                 "continue\n"
                                 "detach\n");
  EXPECT_NE(out.find("peisim: boot 1: stopped at the entry point"), std::string::npos) << out;
  EXPECT_NE(out.find("_ModuleEntryPoint () at"), std::string::npos) << out;
  // The breakpoint by name, the frame and its source line.
  EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 1, OnFinalize \\(\\) at \\S*module/finalize/Finalize\\.cpp:\\d+")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("#0  OnFinalize \\(\\) at \\S*Finalize\\.cpp:\\d+"))) << out;
  // MM7 holds the services pointer that the notification was called with.
  const std::string mm7 = Captured(out, "mm7=\\$\\d+ = 0x([0-9a-f]+)");
  const std::string services = Captured(out, "services=0x[0-9a-f]+:\\s+0x0*([0-9a-f]+)");
  EXPECT_FALSE(mm7.empty()) << out;
  EXPECT_EQ(mm7, services) << out;
  // One instruction on: the PC moved, still in OnFinalize.
  const std::string before = Captured(out, "before-step=\\$\\d+ = 0x([0-9a-f]+)");
  const std::string after = Captured(out, "after-step=\\$\\d+ = 0x([0-9a-f]+)");
  ASSERT_FALSE(before.empty()) << out;
  EXPECT_GT(std::stoul(after, nullptr, 16), std::stoul(before, nullptr, 16)) << out;
  // The stop after the module wrote CMOS 0xAF shows the write, with its value.
  EXPECT_TRUE(std::regex_search(out, std::regex("peisim: boot 1: after \\{[^\\n]*\"ev\":\"cmos.write\",\"offset\":175,"
                                                "\"size\":1,\"data\":\"[0-9a-f]{2}\""))) << out;
  EXPECT_NE(out.find("detached"), std::string::npos) << out;

  ASSERT_EQ(RunPeisim({"run", kRecovery, "--image", BOOTSTATE_IMAGE_TE, "-q", "--trace", without}).exit_code, 0);
  EXPECT_EQ(ReadText(with_gdb), ReadText(without));
}

// Every boot stops at its entry with its number, over one connection; the end of the run is
// the program's exit, with peisim's exit code.
TEST(GdbImage, EachBootStopsAtItsEntryAndTheRunExitsWithItsCode) {
  ScratchDir dir;
  const std::string two_boots = dir.Write("two.json", R"({"boots": [{}, {}]})");
  const std::string out = RunGdb(dir, "run " + two_boots + " --image " BOOTSTATE_IMAGE_TE " -q",
                                 "continue\nmonitor boot\nmonitor cmos\ncontinue\n");
  EXPECT_NE(out.find("peisim: boot 1: stopped at the entry point"), std::string::npos) << out;
  EXPECT_NE(out.find("peisim: boot 2: stopped at the entry point"), std::string::npos) << out;
  EXPECT_NE(out.find("boot 2, stopped at 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("\"0x00\": \""), std::string::npos) << out;  // the CMOS, as the state file writes it
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
}

// A module's crash stops at the faulting instruction with its signal; memory outside the
// module's is refused, and peisim goes on to end the boot as the fault it was.
TEST(GdbImage, AFaultStopsAtTheFaultingInstructionAndForeignMemoryIsRefused) {
  ScratchDir dir;
  const std::string plain = dir.Write("plain.json", R"({"boots": [{}]})");
  const std::string out = RunGdb(dir, "run " + plain + " --image " HOSTILE_IMAGE_DIR "/NullWrite.efi -q",
                                 "echo entry=\nprint/x $pc\n"
                                 "continue\n"
                                 "echo fault=\nprint/x $pc\n"
                                 "x/wx 0\n"
                                 "x/wx $esp-0x100000\n"
                                 "set var *(int *)$pc = 0\n"
                                 "echo still-here=\nprint/x $pc\n"
                                 "continue\n",
                                 "");
  EXPECT_NE(out.find("Program received signal SIGSEGV"), std::string::npos) << out;
  const std::string entry = Captured(out, "entry=\\$\\d+ = 0x([0-9a-f]+)");
  const std::string fault = Captured(out, "fault=\\$\\d+ = 0x([0-9a-f]+)");
  ASSERT_FALSE(entry.empty()) << out;
  // movd 8(%esp),%mm7 (5 bytes) and xor %eax,%eax (2): the store is the third instruction.
  EXPECT_EQ(std::stoul(fault, nullptr, 16), std::stoul(entry, nullptr, 16) + 7) << out;
  EXPECT_NE(out.find("Cannot access memory at address 0x0"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("Cannot access memory at address 0x[0-9a-f]+\\n[^\\n]*"
                                                "Cannot access memory at address 0x[0-9a-f]+"))) << out;
  EXPECT_NE(out.find("still-here=$"), std::string::npos) << out;  // the code is the module's, read-only
  EXPECT_NE(out.find("exited with code 01"), std::string::npos) << out;
}

#else
TEST(GdbImage, NeedsGdbAndTheImage) { GTEST_SKIP() << "gdb or the firmware image is missing (scripts/install-deps.sh)"; }
#endif

}  // namespace
}  // namespace test
