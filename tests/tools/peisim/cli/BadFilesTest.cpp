// Hostile and broken files on the command line: whatever a file holds, peisim exits with 2
// and one line that names the file, where in it and what is wrong, every echoed string
// escaped, and nothing runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/SimFixture.h"
#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

using namespace std::string_literals;

// One boot with nothing set is a scenario peisim accepts, so a row that uses it can fail only
// through its other files, its arguments or the padding put before the text.
constexpr const char *kValid = R"({"boots": [{}]})";

// `open` arrays nested in the scenario's name, and as many closed.
std::string Nested(size_t open) {
  // The brackets balance, so the text is valid JSON and its depth is the one thing wrong with it:
  // Nested(2) ends in `"name": [[]]}`. The object is level 1 and the array at `name` is level 2,
  // so `name` followed by k times `[0]` is level k + 2. The first level past 32 is therefore 33,
  // at k = 31, which is the count of `[0]` in the expected error.
  return R"({"boots": [{}], "name": )" + std::string(open, '[') + std::string(open, ']') + "}";
}

// Builds long JSON lists out of whole elements. In HobsPastTheList three HOBs of 30000 data bytes
// (60000 hex digits) each take 24 more for the header and GUID: 3 * 30024 = 90072. Two of them,
// 60048, still fit in 65472, so the error names hobs[2] and not the small HOB that follows it.
std::string Repeated(const std::string &text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// One row is one run of peisim. The scratch directory gets its path only when the test runs, so
// the rows, built before that, write "@" for it, and the test puts the real path into the
// arguments and into the expected error alike.
struct BadFile {
  const char *name;
  // Written to the scratch directory ("link" is a symlink to s.json); it also holds "loop",
  // a symlink to itself.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;  // "@" stands for the scratch directory
  std::string error;              // the line after "peisim: ", "@" again for the directory
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of BadFile.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadFile &c, std::ostream *out) { *out << c.name; }

// Replaces every "@", so a row cannot use that character for anything else. Text without one comes
// back unchanged.
std::string InDir(std::string text, const std::string &dir) {
  // The search goes on behind the inserted path, not at its start. With the directory "/tmp/a" an
  // "@" at 0 makes the next search begin at 6. If it began at 0 again, a directory that has an "@"
  // in its own name would be expanded for ever.
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size())) {
    text.replace(at, 1, dir);
  }
  return text;
}

// A literal with a NUL inside needs the `s` suffix: as a plain `const char *` it would end at the
// NUL and the garbage behind it would never reach the file. Expected errors with backslashes are
// raw strings, so `\x1b` there means the four characters peisim prints and not an escape byte.
// Columns count from 1: in InvalidUtf8 ten bytes come before the 0xFF, which is thus at column 11.
// Hex data has two digits to a byte, so 2 * 70000 digits are the 70000 bytes the error speaks of.
const BadFile kBadFiles[] = {
    {"NestedTooDeep",
     {{"s.json", Nested(300000)}},
     {"run", "@/s.json"},
     "@/s.json: name" + Repeated("[0]", 31) + ": nested deeper than 32 levels"},
    {"NulAndGarbageAfterTheText",
     {{"s.json", "{\"boots\": [{}]}\n\0garbage"s}},
     {"run", "@/s.json"},
     "@/s.json: line 2, column 1: not valid JSON: a NUL byte"},
    {"ScenarioWithoutEnd", {}, {"run", "/dev/zero"}, "/dev/zero: larger than 16 MiB, the most a scenario file may be"},
    {"StateWithoutEnd",
     {{"s.json", kValid}},
     {"run", "@/s.json", "--state", "/dev/zero"},
     "/dev/zero: larger than 16 MiB, the most a state file may be"},
    {"ImageWithoutEnd",
     {{"s.json", kValid}},
     {"run", "@/s.json", "--image", "/dev/zero"},
     "/dev/zero: larger than 1 MiB, the most a firmware image may be"},
    {"ScenarioTooLarge",
     {{"s.json", std::string(16 << 20, ' ') + kValid}},
     {"run", "@/s.json"},
     "@/s.json: larger than 16 MiB, the most a scenario file may be"},
    {"EmptyStateFile",
     {{"s.json", kValid}, {"state.json", ""}},
     {"run", "@/s.json", "--state", "@/state.json"},
     "@/state.json: the state file is empty: remove it to start from the scenario's machine"},
    {"KeyNameWithANewline",
     {{"s.json", R"({"machine": {"keys": {"A\nB\u001b": "00"}}, "boots": [{}]})"}},
     {"run", "@/s.json"},
     R"(@/s.json: machine.keys.A\nB\x1b: a controller key is four characters ("SIP " keeps its space), not "A\nB\x1b")"},
    {"ValueWithANul",
     {{"s.json", R"({"boots": [{"boot_mode": "X\u0000Y"}]})"}},
     {"run", "@/s.json"},
     R"(@/s.json: boots[0].boot_mode: unknown boot mode "X\x00Y" (a number or a PI name such as BOOT_ON_S3_RESUME))"},
    {"InvalidUtf8",
     {{"s.json", "{\"name\": \"\xff\x1b[2J\", \"boots\": [{}]}"}},
     {"run", "@/s.json"},
     R"(@/s.json: line 1, column 11: not valid JSON: invalid string: ill-formed UTF-8 byte; last read: '"\xff')"},
    {"NumberTooLarge",
     {{"s.json", "{\"boots\": [{}],\n \"name\": 1e999}"}},
     {"run", "@/s.json"},
     "@/s.json: line 2, column 14: not valid JSON: number overflow parsing '1e999'"},
    {"NumberTooLargeInTheState",
     {{"s.json", kValid}, {"state.json", "{\"cmos\": {\"0xAC\": 7E008160}}"}},
     {"run", "@/s.json", "--state", "@/state.json"},
     "@/state.json: line 1, column 26: not valid JSON: number overflow parsing '7E008160'"},
    {"BackslashInAFileName",
     {},
     {"run", "@/a\\b.json"},
     R"(@/a\\b.json: cannot read: No such file or directory)"},
    {"ScenarioInASymlinkLoop",
     {},
     {"run", "@/loop/s.json"},
     "@/loop/s.json: cannot read: Too many levels of symbolic links"},
    {"StateInASymlinkLoop",
     {{"s.json", kValid}},
     {"run", "@/s.json", "--state", "@/loop/state.json"},
     "@/loop/state.json: cannot write: Too many levels of symbolic links"},
    {"StateNameTooLong",
     {{"s.json", kValid}},
     {"run", "@/s.json", "--state", "@/" + std::string(5000, 'x')},
     "@/" + std::string(5000, 'x') + ": cannot write: File name too long"},
    {"VcdInASymlinkLoop",
     {{"s.json", kValid}},
     {"run", "@/s.json", "--vcd", "@/loop/run.vcd"},
     "@/loop/run.vcd: cannot write: Too many levels of symbolic links"},
    {"SvgNameTooLong",
     {{"s.json", kValid}},
     {"run", "@/s.json", "--svg", "@/" + std::string(5000, 'x')},
     "@/" + std::string(5000, 'x') + ": cannot write: File name too long"},
    {"TraceIntoAMissingDirectory",
     {{"s.json", kValid}},
     {"run", "@/s.json", "--trace", "@/missing/trace.jsonl"},
     "@/missing/trace.jsonl: cannot write: No such file or directory"},
    {"ScenarioIsADirectory", {{"dir/keep", ""}}, {"run", "@/dir"}, "@/dir: cannot read: is a directory"},
    {"StateIsADirectory",
     {{"s.json", kValid}, {"dir/keep", ""}},
     {"run", "@/s.json", "--state", "@/dir"},
     "@/dir: cannot write: is a directory"},
    {"TraceOverTheScenario",
     {{"s.json", kValid}},
     {"run", "@/s.json", "--trace", "@/s.json"},
     "@/s.json: --trace is the scenario file: an output never overwrites an input"},
    {"StateOverTheScenarioThroughASymlink",
     {{"s.json", kValid}, {"link", ""}},
     {"run", "@/s.json", "--state", "@/link"},
     "@/link: --state is the scenario file: an output never overwrites an input"},
    {"TwoOutputsOnOneNewFile",
     {{"s.json", kValid}},
     {"run", "@/s.json", "--trace", "@/x", "--vcd", "@/./x"},
     "@/./x: --trace and --vcd are the same file: each output needs a file of its own"},
    {"StateAndTraceOnOneFile",
     {{"s.json", kValid}, {"state.json", "{}"}},
     {"run", "@/s.json", "--state", "@/state.json", "--trace", "@/state.json"},
     "@/state.json: --trace and --state are the same file: each output needs a file of its own"},
    {"HobTooLargeForAnyList",
     {{"s.json", R"({"boots": [{}, {"hobs": [{"guid": "gInputFlagHobGuid", "data": ")" + std::string(2 * 70000, 'a') +
                     R"("}]}]})"}},
     {"run", "@/s.json"},
     "@/s.json: boots[1].hobs[0].data: 70000 bytes: a GUID HOB holds at most 65504 bytes of data"},
    {"HobsPastTheList",
     {{"s.json", R"({"boots": [{"hobs": [)" + Repeated(R"({"guid": "gInputFlagHobGuid", "data": ")" +
                                                         std::string(2 * 30000, '0') + R"("}, )", 3) +
                     R"({"guid": "gInputFlagHobGuid", "data": "00"}]}]})"}},
     {"run", "@/s.json"},
     "@/s.json: boots[0].hobs[2].data: the HOBs up to this one take 90072 bytes of the HOB list, which has 65472 for them"},
    {"BadLastBootRunsNoBoot",
     {{"s.json", R"({"boots": [{}, {}, {"expect": {"how": "gone"}}]})"}},
     {"run", "@/s.json", "--trace", "@/trace.jsonl"},
     "@/s.json: boots[2].expect.how: expected completed, reset or fault"},
    {"TimeoutNotANumber",
     {{"s.json", kValid}},
     {"run", "@/s.json", "--timeout", "5\n"},
     R"(--timeout: "5 " is not a number of seconds from 0 (no limit) to 1000000 (see peisim help run))"},
};

// Holds no state of its own: it only gives TEST_P its parameter type. Each case makes its own
// scratch directory in the test body, so cases cannot see each other's files.
class BadFileTest : public ::testing::TestWithParam<BadFile> {};

// Lays out the row's files, lists the directory, runs peisim once and lists it again. Exit code,
// both output streams and the directory are each checked with EXPECT, so one failing case shows
// all that differs.
TEST_P(BadFileTest, BadFile_ExitsWithTwoAndOneEscapedLine) {
  ScratchDir dir;
  const std::string root = dir.path().string();
  // The target is relative, so it is looked up in the link's own directory and leads back to the
  // link. Any path through "loop" then fails in the kernel with "Too many levels of symbolic
  // links".
  std::filesystem::create_symlink("loop", dir.path() / "loop");
  for (const auto &[name, contents] : GetParam().files) {
    if (name == "link") {
      // The row's contents for "link" are not used. A symlink may be made before its target
      // exists, so the order of "s.json" and "link" in a row does not matter.
      std::filesystem::create_symlink("s.json", dir.path() / "link");
    } else {
      // For "dir/keep" this makes "dir", which is how a row gets a directory. For a plain name
      // such as "s.json" the parent is the scratch directory itself, and creating one that exists
      // is no error.
      std::filesystem::create_directories((dir.path() / name).parent_path());
      dir.Write(name, contents);
    }
  }
  // Taken after the setup, links included, and before the run, so a difference later can only come
  // from peisim, such as a trace.jsonl it opened before it found the bad boot.
  const auto before = dir.Files();
  std::vector<std::string> args;
  for (const std::string &arg : GetParam().args) args.push_back(InDir(arg, root));
  const Invocation run = RunPeisim(args);
  EXPECT_EQ(run.exit_code, 2);
  // The whole of stderr is compared, not searched: a second line, a warning or an unescaped byte
  // fails the case.
  EXPECT_EQ(run.err, "peisim: " + InDir(GetParam().error, root) + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.Files(), before) << "a bad file leaves every file as it was, and no other";
}

// Each row becomes a test of its own, so a new case needs only a new row in the table.
INSTANTIATE_TEST_SUITE_P(Files, BadFileTest, ::testing::ValuesIn(kBadFiles), CaseName());

#ifdef PEISIM_IMAGES
// Images: what peisim cannot run with them is refused before the first boot.
TEST(ImageRun, ARootComplexOnPeisimsOwnMemoryIsRefusedBeforeAnyBoot) {
  ScratchDir dir;
  // peisim is not position-independent: its code starts at 0x08048000.
  const std::string scenario = dir.Write("s.json", R"({"boots": [{}, {"set": {"rcba": "0x08048001"}}]})");
  // PEISIM_IMAGES expands to a comma-separated list of paths, which the braces make into a list to
  // loop over. The trace path can be the same for each image because no run may create it.
  for (const char *image : {PEISIM_IMAGES}) {
    const std::string trace = (dir.path() / "trace.jsonl").string();
    const Invocation run = RunPeisim({"run", scenario, "--image", image, "--trace", trace});
    EXPECT_EQ(run.exit_code, 2);
    // The low bit of the value is not part of the address: 0x08048001 gives a block at 0x8048000,
    // and its 0x4000 bytes end at 0x804BFFF. The value is in the second boot while the first has
    // nothing wrong, so the missing trace below shows that the check covers all boots before it
    // starts one.
    EXPECT_EQ(run.err, "peisim: " + std::string(image) +
                           ": boots[1].set.rcba 0x08048001: the root-complex block at 0x8048000 to 0x804BFFF lies "
                           "on memory of peisim's own process, where an image run cannot model it "
                           "(docs/commands.md: the firmware image)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(trace)) << "nothing ran";
  }
}

// explore and diff check every value a vary gives the RCBA, as run checks the one it has.
TEST(ImageRun, AVariedRootComplexOnPeisimsOwnMemoryIsRefusedBeforeAnyPoint) {
  ScratchDir dir;
  const std::string scenario =
      dir.Write("x.json", R"({"vary": {"machine.rcba": ["0xFED1C001", "0x08048001"]}, "boots": [{}]})");
  // The refusal depends on the RCBA and not on which image is used, so one image, the last in the
  // list, is enough here.
  const std::string image = std::vector<std::string>{PEISIM_IMAGES}.back();
  const std::string problem = "peisim: " + image +
                              ": vary.machine.rcba[1] 0x08048001: the root-complex block at 0x8048000 to 0x804BFFF "
                              "lies on memory of peisim's own process, where an image run cannot model it "
                              "(docs/commands.md: the firmware image)\n";
  // The first varied value is acceptable and the second is not, so both commands must look past
  // index 0 to find it. Their options stand in different places, after the scenario for explore
  // and before it for diff, and the message must still be the same.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"explore", scenario, "--image", image},
        std::vector<std::string>{"diff", "--image", image, scenario}}) {
    const Invocation run = RunPeisim(args);
    EXPECT_EQ(run.exit_code, 2) << args[0];
    EXPECT_EQ(run.err, problem) << args[0];
  }
}

// test goes on past a scenario whose RCBA the image cannot have, and names that scenario.
TEST(ImageRun, ARootComplexOnPeisimsOwnMemoryInATestNamesTheScenario) {
  ScratchDir dir;
  const std::string scenario = dir.Write("rcba.json", R"({"machine": {"rcba": "0x08048001"}, "boots": [{}]})");
  const std::string image = std::vector<std::string>{PEISIM_IMAGES}.back();
  const Invocation run = RunPeisim({"test", scenario, "--image", image});
  EXPECT_EQ(run.exit_code, 2);
  // Here the refusal is a result and not a usage error: it goes to stdout behind FAIL and the
  // scenario's path, and the tally counts it as one failed, while the exit code is still 2.
  EXPECT_EQ(run.out, "FAIL " + scenario + ": " + image +
                         ": machine.rcba 0x08048001: the root-complex block at 0x8048000 to 0x804BFFF lies on "
                         "memory of peisim's own process, where an image run cannot model it (docs/commands.md: the "
                         "firmware image)\n0 passed, 1 failed\n");
}

// peisim's memory grows down from under its stack, and 480 MB of input (a million boots,
// before they were capped) came to lie on the LPC bridge's page an image run traps at: the
// page is taken as peisim starts, before it reads any input. Seen while peisim waits for a
// scenario on standard input, with no image named.
TEST(ImageRun, TheLpcPageIsReservedBeforeAnyInputIsRead) {
  int input[2];
  // The test keeps the write end open and writes nothing, which holds peisim in its first read for
  // as long as the test needs to look at it.
  ASSERT_EQ(pipe(input), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  // The child must not keep a copy of the write end. With one, it would hold its own input open,
  // never see the end of file once the test closes its end, and waitpid below would hang.
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawn takes pointers to non-const characters, hence the casts, and finds the end of the
  // list by the null pointer.
  char *argv[] = {const_cast<char *>(PEISIM_BINARY), const_cast<char *>("run"), const_cast<char *>("-"), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, PEISIM_BINARY, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  const std::string proc = "/proc/" + std::to_string(pid);
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    // /proc/PID/wchan names the kernel function a process sleeps in, so "pipe_read" means that
    // peisim has done its startup work and is waiting for input. With 1000 tries 10 ms apart the
    // loop gives up after about ten seconds.
    waiting = ReadText(proc + "/wchan").find("pipe_read") != std::string::npos;
    if (!waiting) usleep(10'000);
  }
  // Read while peisim is still blocked: once its input is closed it ends, and its memory map goes
  // with it.
  const std::string maps = ReadText(proc + "/maps");
  close(input[1]);  // an empty scenario: peisim refuses it and ends
  int status;
  // The child is ended and reaped before the first assertion that could leave the test, so a
  // failure leaves no process behind.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(waiting) << "peisim never waited for its standard input";
  // Each line of maps starts with the mapping's first address in lower-case hex without 0x. The
  // newline in front and the dash behind make this match only a mapping that starts at exactly
  // 0xE00F8000.
  EXPECT_NE(maps.find("\ne00f8000-"), std::string::npos) << maps;
}

TEST(ImageRun, ASectionNameIsEchoedEscaped) {
  ScratchDir dir;
  const char *images[] = {PEISIM_IMAGES};
  // Takes the second path in PEISIM_IMAGES, so that entry has to be the TE image: the offsets
  // below hold for that format only.
  std::string te = ReadText(images[1]);
  // The first section header follows the 40-byte TE header: its name, and its data moved
  // into the stripped headers.
  te.replace(40, 8, "\x1b[2J\n\0\0\0"s);
  // In a section header the file offset of the data is the 4 bytes at 20, so here at 60 in the
  // file. Zero puts the data ahead of the end of the headers, which provokes the error that prints
  // the name. The name written before it is five characters and three NULs, exactly the 8 bytes of
  // the field, so nothing behind it moves.
  te.replace(40 + 20, 4, "\0\0\0\0"s);
  const std::string image = dir.Write("broken.te", te);
  const Invocation run = RunPeisim({"run", dir.Write("s.json", kValid), "--image", image});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + image + ": section \\x1b[2J\\n lies in the stripped headers\n");
}
#endif

// The scenario's own words reach a terminal only escaped.
TEST(Report, EscapesTheScenariosNameAndDescription) {
  ScratchDir dir;
  const std::string scenario =
      dir.Write("s.json", R"({"name": "a\u001b]0;owned\u0007", "description": "two\nlines", "boots": [{}]})");
  const Invocation run = RunPeisim({"run", scenario});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The name and the description share the first line. If the newline in the description were
  // printed as it is, the cut at the first newline would end the line at "two" and the comparison
  // would fail.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), R"(a\x1b]0;owned\x07: two\nlines)");
}

// So does the first line of every other command's report.
TEST(Report, EveryCommandEscapesTheScenariosNameInItsFirstLine) {
  ScratchDir dir;
  const std::string scenario = dir.Write("s.json", R"({"name": "a\u001b]0;owned\u0007", "boots": [{}]})");
  // One boot keeps bench short, as its timings play no part here.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"explore", scenario}, std::vector<std::string>{"powercut", scenario},
        std::vector<std::string>{"bench", scenario, "--boots", "1"}}) {
    const Invocation run = RunPeisim(args);
    ASSERT_EQ(run.exit_code, 0) << args[0] << ": " << run.err;
    // Looks for a raw escape byte in all of the output, not just the line with the name. The next
    // check is needed beside it, since a report that left the name out would pass this one.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << args[0] << ": " << run.out;
    EXPECT_NE(run.out.find(R"(a\x1b]0;owned\x07)"), std::string::npos) << args[0] << ": " << run.out;
  }
}

// The SVG is XML, which holds no control characters: they are shown escaped.
TEST(Svg, EscapesTheScenariosNameForXml) {
  ScratchDir dir;
  const std::string scenario = dir.Write("s.json", R"({"name": "<a\u001b&\u0001>", "boots": [{}]})");
  const std::string svg = (dir.path() / "run.svg").string();
  ASSERT_EQ(RunPeisim({"run", scenario, "--svg", svg}).exit_code, 0);
  // Two kinds of escaping meet in one string. The control characters become the visible text \x1b
  // and \x01, because XML 1.0 does not allow them even as character references, and `<`, `&` and
  // `>` become entities.
  EXPECT_NE(ReadText(svg).find(R"(<title>&lt;a\x1b&amp;\x01&gt;</title>)"), std::string::npos) << ReadText(svg);
}

}  // namespace
}  // namespace test
