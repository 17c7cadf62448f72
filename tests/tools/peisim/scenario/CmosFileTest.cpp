// A raw CMOS dump as the machine's starting CMOS: 128 or 256 bytes, named relative to the
// scenario file, the machine's own cmos bytes on top.
#include <gtest/gtest.h>

#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

// A dump of 128 or 256 bytes.
std::string Dump(size_t size) {
  // A size below 128 is raised to 128, so the writes to 0x0C and 0x7F always land inside the
  // string.
  std::string bytes(size < 0x80 ? 0x80 : size, '\0');
  bytes[0x0C] = 0x5A;  // a byte no handler touches, to see the dump came through
  bytes[0x7F] = 0x01;
  // 0xAC is 172, past the end of a 128-byte dump, so only the longer dump carries this byte. That
  // difference alone separates the first two cases below.
  if (size > 0xAC) bytes[0xAC] = 0x02;  // a recovery request
  return bytes;
}

// machine_cmos and expect are JSON text pasted into the scenario as they stand, so each has to be
// one complete value, braces included.
struct DumpCase {
  const char *name;
  size_t size;
  const char *machine_cmos;  // the machine's own cmos, on top of the dump
  const char *expect;
};

void PrintTo(const DumpCase &c, std::ostream *out) { *out << c.name; }

class CmosFile : public ::testing::TestWithParam<DumpCase> {};

TEST_P(CmosFile, StartsTheMachineWithTheDumpsBytes) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "field");
  dir.Write("field/machine.bin", Dump(GetParam().size));
  const std::string scenario = dir.Write(
      "s.json", std::string(R"({"machine": {"cmos_file": "field/machine.bin", "cmos": )") + GetParam().machine_cmos +
                    R"(}, "boots": [{"sequence": ["dispatch", "early_handoff", "memory_discovered"], "expect": )" +
                    GetParam().expect + "}]}");
  const Invocation run = RunPeisim({"run", scenario});
  // Boot mode and CMOS bytes are not compared here: they stand in the scenario's expect, and the
  // test sees the outcome through the exit code and the error output.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// The dump's 0xAC of 2 gives recovery and leaves 0xAF at 1. With 128 bytes 0xAC reads 0, so the
// boot is a full one. In the last case the machine's own 0xAC of 0 cancels the dump's request and
// 7 replaces 0x5A, while 0x7F still reads 1 because bytes not named keep the dump's value.
INSTANTIATE_TEST_SUITE_P(
    Machine, CmosFile,
    ::testing::Values(
        DumpCase{"Of256Bytes", 256, "{}",
                 R"({"boot_mode": "BOOT_IN_RECOVERY_MODE", "cmos": {"0x0C": "0x5A", "0x7F": 1, "0xAF": 1}})"},
        DumpCase{"Of128BytesTheRestZero", 128, "{}",
                 R"({"boot_mode": "BOOT_WITH_FULL_CONFIGURATION", "cmos": {"0x0C": "0x5A", "0x7F": 1, "0xAF": 0}})"},
        DumpCase{"WithTheMachinesBytesOnTop", 256, R"({"0xAC": 0, "0x0C": 7})",
                 R"({"boot_mode": "BOOT_WITH_FULL_CONFIGURATION", "cmos": {"0x0C": 7, "0x7F": 1, "0xAF": 0}})"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every command that reads a scenario file finds the dump beside that file, wherever it
// is started from.
class CmosFileBesideTheScenario : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CmosFileBesideTheScenario, IsFoundByEveryCommand) {
  ScratchDir dir;
  dir.Write("machine.bin", Dump(256));
  const std::string scenario = dir.Write("s.json", R"({"machine": {"cmos_file": "machine.bin"}, "boots": [{}]})");
  std::vector<std::string> args = GetParam();
  args.push_back(scenario);
  const Invocation run = RunPeisim(args);
  // 2 is the exit code of a refused scenario file, as the bad dumps below show. Other codes pass,
  // since this test is about finding the dump and not about what each command concludes.
  EXPECT_NE(run.exit_code, 2) << run.err;
  EXPECT_EQ(run.err.find("machine.bin"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, CmosFileBesideTheScenario,
                         ::testing::Values(std::vector<std::string>{"run"}, std::vector<std::string>{"test"},
                                           std::vector<std::string>{"bless"},
                                           std::vector<std::string>{"bench", "--boots", "1"},
                                           std::vector<std::string>{"powercut"}),
                         [](const auto &info) { return info.param.front(); });

struct BadDump {
  const char *name;
  const char *machine;
  const char *dump_name;  // written with `size` bytes, or nothing when null
  size_t size;
  const char *error;  // after "peisim: FILE: "; @ is the scratch directory
};

void PrintTo(const BadDump &c, std::ostream *out) { *out << c.name; }

class BadCmosFile : public ::testing::TestWithParam<BadDump> {};

TEST_P(BadCmosFile, IsABadScenarioFile) {
  ScratchDir dir;
  // A null name and a size of 0 differ: Empty writes a file of no bytes, Missing and InSet write
  // none.
  if (GetParam().dump_name) dir.Write(GetParam().dump_name, std::string(GetParam().size, '\x01'));
  const std::string scenario = dir.Write("s.json", GetParam().machine);
  const Invocation run = RunPeisim({"run", scenario});
  std::string error = GetParam().error;
  // The scratch directory is known only at run time, so it is put in here. Only the first @ is
  // replaced, which is enough as no message holds two.
  if (const size_t at = error.find('@'); at != std::string::npos) error.replace(at, 1, dir.path().string());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + scenario + ": " + error + "\n");
}

// InSet names a dump that was never written, yet the error is about the field's place and not
// about a file that cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Machine, BadCmosFile,
    ::testing::Values(
        BadDump{"WrongSize", R"({"machine": {"cmos_file": "d.bin"}, "boots": [{}]})", "d.bin", 200,
                "machine.cmos_file: @/d.bin holds 200 bytes: a CMOS dump is 128 or 256 raw bytes"},
        BadDump{"Empty", R"({"machine": {"cmos_file": "d.bin"}, "boots": [{}]})", "d.bin", 0,
                "machine.cmos_file: @/d.bin holds 0 bytes: a CMOS dump is 128 or 256 raw bytes"},
        BadDump{"Missing", R"({"machine": {"cmos_file": "none.bin"}, "boots": [{}]})", nullptr, 0,
                "machine.cmos_file: @/none.bin: cannot read: No such file or directory"},
        BadDump{"InSet", R"({"boots": [{"set": {"cmos_file": "d.bin"}}]})", nullptr, 0,
                "boots[0].set.cmos_file: only a scenario's machine starts from a CMOS dump"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
