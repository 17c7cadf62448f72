// The command line as users of git, pytest and ctest expect it: help as a command, a
// suggestion for a slip of the fingers, built-in scenarios by name, one help text per
// shared option, shell completion, and the manual page.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/batch/Batch.h"

namespace test {
namespace {

// The tests of the help, of the zsh script and of the manual page loop over this list. A command
// added here must have a usage line, a branch in the zsh script and a place in the manual page.
const std::vector<std::string> kCommands = {"run",  "demo",  "scenarios", "show",  "explore", "powercut", "diff",
                                            "test", "bless", "schema",    "bench", "help",    "completion"};

// Standard output of a shell command line, standard error with it.
std::string Shell(const std::string &command) {
  // The output is read to its end before pclose, as a child with more to write than the pipe holds
  // would otherwise never finish. The exit status is dropped: callers judge by the text alone. The
  // redirection added to the line belongs to its last command, so it does not cover the earlier
  // ones in a list or a pipeline.
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  // Returned as text, so that a caller that expects no output fails instead of taking this for
  // silence.
  if (!pipe) return "popen failed";
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  pclose(pipe);
  return out;
}

// Both spellings must print the same text, for peisim as a whole and for each command.
TEST(Help, AsACommandIsWhatDashDashHelpPrints) {
  const Invocation top = RunPeisim({"help"});
  EXPECT_EQ(top.exit_code, 0) << top.err;
  EXPECT_EQ(top.out, RunPeisim({"--help"}).out);
  for (const std::string &command : kCommands) {
    const Invocation help = RunPeisim({"help", command});
    EXPECT_EQ(help.exit_code, 0) << command << ": " << help.err;
    EXPECT_EQ(help.out, RunPeisim({command, "--help"}).out) << command;
    // The usage must be the second line, right behind the first newline. The space after the
    // command's name keeps a longer name that begins the same from matching.
    EXPECT_EQ(help.out.find("Usage: peisim " + command + " "), help.out.find('\n') + 1) << help.out;
  }
}

// Before, every command's help ended in the exit codes of all of them ("scenarios --help"
// spoke of boots).
TEST(Help, OfACommandGivesItsOwnExitCodesOnly) {
  // A phrase from the exit codes in the general help. It must be found there first; otherwise its
  // absence from the commands' help would prove nothing.
  const std::string global = "a property at a cut (powercut)";
  EXPECT_NE(RunPeisim({"help"}).out.find(global), std::string::npos);
  for (const std::string &command : kCommands) {
    const std::string help = RunPeisim({"help", command}).out;
    EXPECT_EQ(help.find(global), std::string::npos) << help;
  }
  // The word "boot" may not occur anywhere in this help, since the command only lists scenarios.
  EXPECT_EQ(RunPeisim({"help", "scenarios"}).out.find("boot"), std::string::npos);
  EXPECT_NE(RunPeisim({"help", "test"}).out.find("Exit codes: 0 every scenario passed"), std::string::npos);
}

// The help line of an option that several commands take.
std::string OptionLine(const std::string &command, const std::string &option) {
  // Finds the option by the two spaces that indent it and returns the text from there to the end
  // of that line; further lines of a long description are not included. An option the help lacks
  // gives "".
  const std::string help = RunPeisim({"help", command}).out;
  const size_t at = help.find("  " + option);
  return at == std::string::npos ? "" : help.substr(at, help.find('\n', at) - at);
}

TEST(Help, AnOptionSharedByCommandsReadsTheSameInEach) {
  // Each option is compared over the commands listed for it. "test" takes all three options, which
  // makes it the one to measure the others against.
  for (const std::string option : {"--timeout", "--image", "-j,--jobs"}) {
    std::vector<std::string> commands = {"test"};
    if (option == "-j,--jobs") {
      commands.insert(commands.end(), {"explore", "powercut", "diff"});
    } else {
      commands.insert(commands.end(), {"run", "demo"});
    }
    const std::string first = OptionLine(commands[0], option);
    // Needed because OptionLine gives "" for a missing option: without this check, commands that
    // all lack it would agree.
    EXPECT_NE(first, "") << option;
    for (const std::string &command : commands) EXPECT_EQ(OptionLine(command, option), first) << command;
  }
  EXPECT_NE(OptionLine("test", "-j,--jobs").find("0, the default: one per core"), std::string::npos);
}

// More workers than cores only share them (a thousand were 30 times slower): -j is taken
// as the cores, and said once.
TEST(Jobs, AboveTheCoresAreTheCoresAndSaySo) {
  // The scenario varies one byte over two values, which is enough work to start workers and still
  // quick. The expected number comes from CoreCount, so the test holds on any machine with fewer
  // than 100000 cores.
  ScratchDir dir;
  const std::string scenario = dir.Write("x.json", R"({"vary": {"machine.cmos.0xAC": [1, 2]}, "boots": [{}]})");
  const std::string cores = std::to_string(peisim::batch::CoreCount());
  const Invocation many = RunPeisim({"explore", scenario, "-j", "100000"});
  // Asking for too many is not an error: the run succeeds and the note goes to standard error,
  // away from the results.
  EXPECT_EQ(many.exit_code, 0) << many.err;
  EXPECT_EQ(many.err, "peisim: -j 100000: " + cores + " workers, one a core of this machine\n");
  // The limit itself: exactly as many workers as cores is taken as asked, without a note.
  const Invocation as_many = RunPeisim({"explore", scenario, "-j", cores});
  EXPECT_EQ(as_many.err, "");
}

// explore's last line counts the workers that ran: a point a worker at most.
TEST(Jobs, ExploreSaysTheWorkersItRan) {
  // With -j 0 the number of workers is the smaller of cores and points. The scenario without
  // "vary" has one point, so one worker on any machine; the one with two points gets two, unless
  // there is a single core. -j 1 holds it to one worker whatever the points.
  ScratchDir dir;
  const std::string one = dir.Write("one.json", R"({"boots": [{}]})");
  const std::string two = dir.Write("two.json", R"({"vary": {"machine.cmos.0xAC": [1, 2]}, "boots": [{}]})");
  const bool one_core = peisim::batch::CoreCount() == 1;
  const struct {
    std::string scenario, jobs, said;
  } cases[] = {{one, "0", " on 1 worker: "},
               {two, "0", one_core ? " on 1 worker: " : " on 2 workers: "},
               {two, "1", " on 1 worker: "}};
  for (const auto &c : cases) {
    const Invocation run = RunPeisim({"explore", c.scenario, "-j", c.jobs});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The words around the number are part of the search, so " on 1 worker: " matches neither 11
    // workers nor a wrong plural.
    EXPECT_NE(run.out.find(c.said), std::string::npos) << c.scenario << " -j " << c.jobs << ": " << run.out;
  }
}

// One mistyped command line and the message it must get.
struct Slip {
  const char *name;
  std::vector<std::string> args;
  const char *error;  // after "peisim: "
};

void PrintTo(const Slip &c, std::ostream *out) { *out << c.name; }

class Slips : public ::testing::TestWithParam<Slip> {};

// Compares the whole of standard error, so both the suggestion and the pointer to the help are
// fixed word for word, and nothing may reach standard output.
TEST_P(Slips, AreRefusedWithWhatWasMeant) {
  const Invocation run = RunPeisim(GetParam().args);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + std::string(GetParam().error) + "\n");
  EXPECT_EQ(run.out, "");
}

// A suggestion appears only for a near miss: "--trac" gets one, "--zzzzzz" does not. An option
// typed with a value is reported without it, as "--junti" for "--junti=out.xml". The test never
// writes x.json, yet the option is what gets named, so options have to be checked before the
// scenario is opened.
INSTANTIATE_TEST_SUITE_P(
    Cli, Slips,
    ::testing::Values(
        Slip{"CommandMistyped", {"tset", "scenarios"}, "unknown command \"tset\": did you mean test? (see peisim help)"},
        Slip{"CommandOfHelpMistyped", {"help", "bles"}, "unknown command \"bles\": did you mean bless? (see peisim help)"},
        Slip{"OptionShort", {"run", "x.json", "--trac", "t.jsonl"},
             "run: unknown option --trac: did you mean --trace? (see peisim help run)"},
        Slip{"OptionWithAValue", {"test", "scenarios", "--junti=out.xml"},
             "test: unknown option --junti: did you mean --junit? (see peisim help test)"},
        Slip{"OptionFarFromAny", {"run", "x.json", "--zzzzzz"}, "run: unknown option --zzzzzz (see peisim help run)"},
        Slip{"ScenarioNameInRun", {"run", "recovery-rode"},
             "recovery-rode: no such file or built-in scenario: did you mean recovery-road? (peisim scenarios lists them)"},
        Slip{"ScenarioNameInTest", {"test", "stuck-reqest"},
             "stuck-reqest: no such file, directory or built-in scenario: did you mean stuck-request?"},
        Slip{"ShellUnknown", {"completion", "tcsh"},
             "SHELL: tcsh not in {bash,zsh,fish} (see peisim help completion)"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every command that takes a scenario takes a built-in one by name; a file of that name
// comes first.
TEST(BuiltinNames, AreTakenWhereverAScenarioIs) {
  // run and demo must print the same for a built-in scenario, so demo serves as the reference.
  const Invocation run = RunPeisim({"run", "recovery-road"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, RunPeisim({"demo", "recovery-road"}).out);
  const Invocation suite = RunPeisim({"test", "recovery-road", "s3-resume"});
  EXPECT_EQ(suite.exit_code, 0) << suite.err;
  // The two results follow each other in the order of the arguments, and each shows the built-in
  // name with its directory and extension.
  EXPECT_NE(suite.out.find("PASS scenarios/recovery-road.json\nPASS scenarios/s3-resume.json\n"), std::string::npos)
      << suite.out;
  EXPECT_EQ(RunPeisim({"powercut", "recovery-road"}).exit_code, 0);
  // One boot is enough, as only the acceptance of the name matters here.
  EXPECT_EQ(RunPeisim({"bench", "recovery-road", "--boots", "1"}).exit_code, 0);

  ScratchDir dir;
  dir.Write("recovery-road", R"({"name": "mine", "boots": [{}]})");
  // The working directory belongs to the whole test process. It is put back right after the run,
  // before any check and before the scratch directory goes away, so that later tests do not start
  // in a directory that no longer exists.
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const Invocation own = RunPeisim({"run", "recovery-road"});
  std::filesystem::current_path(cwd);
  // The report opens with the scenario's name, and "mine" can only come from the file in the
  // scratch directory.
  EXPECT_EQ(own.out.rfind("mine\n", 0), 0u) << own.out;
}

// A run where all expectations hold prints nothing on either stream. One that misses an
// expectation says so on standard error, and the report stays away. Both spellings of the option
// are used, -q and --quiet.
TEST(Quiet, RunPrintsOnlyWhatFailed) {
  const Invocation quiet = RunPeisim({"run", "recovery-road", "-q"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "");
  ScratchDir dir;
  const std::string file = dir.Write("s.json", R"({"boots": [{"expect": {"how": "reset"}}]})");
  const Invocation failing = RunPeisim({"run", file, "--quiet"});
  // 4 stands for an expectation that was not met, apart from 1 for a module fault and 2 for bad
  // input.
  EXPECT_EQ(failing.exit_code, 4);
  EXPECT_EQ(failing.out, "");
  EXPECT_EQ(failing.err, "peisim: " + file + ": boots[0].expect.how: want reset, got completed\n");
}

// Before, only run's report was coloured; then test's verdicts too, and explore, powercut
// and diff printed theirs plain on a terminal.
struct Coloured {
  const char *name;
  // Pasted into a shell command between single quotes, so it must not contain one.
  std::string arguments;
  std::string painted;  // the verdict as a terminal shows it
};

class Colour : public ::testing::TestWithParam<Coloured> {};

// Runs one command three ways: on a terminal, on a terminal with NO_COLOR set, and into a pipe.
// Only the first may show colours.
TEST_P(Colour, VerdictsAreColouredOnATerminalOnly) {
  const std::string command = std::string(PEISIM_BINARY) + " " + GetParam().arguments;
  // popen gives the child a pipe, which a program can tell from a terminal. script runs the
  // command on a pseudo-terminal instead and passes its output on; -q drops script's own messages,
  // and /dev/null takes the copy it would otherwise save.
  const std::string terminal = Shell("script -qec '" + command + "' /dev/null");
  EXPECT_NE(terminal.find(GetParam().painted), std::string::npos) << terminal;
  // The progress line's own erase (ESC [K) is not a colour.
  const std::regex sgr("\033\\[[0-9;]*m");
  const std::string no_colour = Shell("NO_COLOR=1 script -qec '" + command + "' /dev/null");
  EXPECT_FALSE(std::regex_search(no_colour, sgr)) << no_colour;
  const std::string piped = Shell(command + " 2>&1");
  // Stricter than the check above: no escape character at all, so the progress line must not
  // appear in a pipe either.
  EXPECT_EQ(piped.find('\033'), std::string::npos) << piped;
}

// The texts include the escape codes, 32 for green, 31 for red and 0 to reset. They show how far
// the colour reaches: in Test it ends before the file name, and in PowercutBreaks before the
// bracket.
const Coloured kColoured[] = {
    {"Test", "test recovery-road", "\033[32mPASS\033[0m scenarios/recovery-road.json"},
    {"ExploreHolds", "explore recovery-road", "\033[32mEvery invariant holds on every point.\033[0m"},
    {"PowercutKeeps", "powercut recovery-road", "\033[32mKeep every property\033[0m"},
    {"PowercutBreaks", "powercut stuck-request", "\033[31mBreak\033[0m ("},
    {"DiffSame", std::string("diff --image ") + BOOTSTATE_IMAGE_TE + " recovery-road", ": \033[32msame\033[0m"},
};

INSTANTIATE_TEST_SUITE_P(Habits, Colour, ::testing::ValuesIn(kColoured),
                         [](const auto &info) { return std::string(info.param.name); });

// A line typed into a shell and words that must be among those offered. Further offers are
// allowed, so a row need not list them all.
struct Completion {
  const char *shell;
  const char *line;  // what was typed
  std::vector<std::string> offered;
};

void PrintTo(const Completion &c, std::ostream *out) { *out << c.shell << " \"" << c.line << "\""; }

// What the shell offers for `line`, one word a line.
std::string Offered(const Completion &c) {
  // The process number keeps tests that run in parallel processes from overwriting each other's
  // script.
  const std::string script = "/tmp/peisim-completion-" + std::to_string(getpid());
  std::FILE *file = std::fopen(script.c_str(), "w");
  const std::string text = RunPeisim({"completion", c.shell}).out;
  std::fwrite(text.data(), 1, text.size(), file);
  // Closed before the shell starts: until then the text may still sit in the buffer and the shell
  // would read an incomplete script.
  std::fclose(file);
  std::string offered;
  // bash has no command that completes a given line, so this does what bash does at the Tab key:
  // it fills COMP_WORDS and COMP_CWORD, calls _peisim and prints COMPREPLY. A line that ends in a
  // space gets an empty last word: "peisim help " becomes three words with index 2, so that the
  // argument is completed and not "help" itself.
  if (std::string(c.shell) == "bash") {
    offered = Shell("cd /nonexistent-dir 2>/dev/null; bash -c 'source " + script +
                    "; read -ra COMP_WORDS <<< \"" + c.line + "\"; [[ \"" + c.line +
                    "\" == *\" \" ]] && COMP_WORDS+=(\"\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _peisim; "
                    "printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
  } else {
    // fish completes a line by itself with complete -C. It prints each word with a tab and a
    // description, which cut removes; --no-config keeps the user's own completions out.
    offered = Shell("fish --no-config -c 'source " + script + "; complete -C \"" + c.line + "\"' | cut -f1");
  }
  std::remove(script.c_str());
  return offered;
}

class Completions : public ::testing::TestWithParam<Completion> {};

TEST_P(Completions, OfferWhatTheCommandTableHas) {
  const std::string offered = Offered(GetParam());
  for (const std::string &word : GetParam().offered) {
    // The newline makes the word end where its line ends, so "--trace" is not satisfied by a
    // longer option that starts with it.
    EXPECT_NE(offered.find(word + "\n"), std::string::npos) << word << " not in\n" << offered;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Completions,
    ::testing::Values(Completion{"bash", "peisim ru", {"run"}}, Completion{"bash", "peisim run --tr", {"--trace"}},
                      Completion{"bash", "peisim run recov", {"recovery-road"}},
                      Completion{"bash", "peisim test -", {"--junit", "--jobs", "--timeout"}},
                      Completion{"bash", "peisim completion ", {"bash", "zsh", "fish"}},
                      Completion{"bash", "peisim help ", {"test", "completion"}},
                      Completion{"fish", "peisim ru", {"run"}}, Completion{"fish", "peisim run --tr", {"--trace"}},
                      Completion{"fish", "peisim explore stuck", {"stuck-request"}},
                      Completion{"fish", "peisim test --j", {"--junit", "--jobs"}}),
    [](const auto &info) {
      // Test names allow only letters, digits and underscores, so each run of other characters
      // becomes one underscore: "peisim run --tr" for bash is named bash_peisim_run_tr. Two lines
      // that differ only in such characters would get the same name.
      return std::string(info.param.shell) + "_" +
             std::regex_replace(info.param.line, std::regex("[^a-zA-Z]+"), "_");
    });

TEST(Completion, ZshScriptIsValidAndKnowsEveryCommand) {
  const std::string script = RunPeisim({"completion", "zsh"}).out;
  ScratchDir dir;
  const std::string file = dir.Write("_peisim", script);
  // zsh -n parses the script without running it and prints only errors. A machine without zsh
  // fails here too, with the shell's message that the command was not found.
  EXPECT_EQ(Shell("zsh -n " + file), "");
  // Looks for the command's branch in the script's case statement, indented by four spaces and
  // alone on its line.
  for (const std::string &command : kCommands) EXPECT_NE(script.find("    " + command + ")\n"), std::string::npos) << command;
}

// The manual page is the help of every command, in roff that groff reads without a warning.
TEST(ManPage, HoldsEveryCommandsHelpAndReadsCleanly) {
  ScratchDir dir;
  const Invocation man = RunPeisim({"help", "--man"});
  ASSERT_EQ(man.exit_code, 0) << man.err;
  const std::string page = dir.Write("peisim.1", man.out);
  // -ww turns on all of groff's warnings and -z drops the formatted page, so whatever is printed
  // is a complaint.
  EXPECT_EQ(Shell("groff -man -Tutf8 -ww -z " + page), "");
  // man wraps lines to the width it is given. 200 columns keep the phrases searched for below on
  // one line, and cat as the pager stops man from waiting for a key.
  const std::string text = Shell("MANWIDTH=200 MANPAGER=cat man -l " + page);
  for (const std::string &command : kCommands) {
    EXPECT_NE(text.find("peisim " + command + " [OPTIONS]"), std::string::npos) << command;
  }
  EXPECT_NE(text.find("--junit FILE"), std::string::npos) << text;
  EXPECT_NE(text.find("write the results as JUnit XML"), std::string::npos);
  EXPECT_NE(text.find("EXIT STATUS"), std::string::npos);
}

}  // namespace
}  // namespace test
