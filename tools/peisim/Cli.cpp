/*
 * Turns the command line into one of four commands and an exit code. Main calls Dispatch, which
 * declares the subcommands, checks the first word itself, lets CLI11 fill the shared locals and
 * then acts on the subcommand that was parsed. run and demo both end in RunScenario, one with text
 * from a file or standard input, the other with an embedded scenario. Failures travel as
 * exceptions, which Main turns into a message on standard error and an exit code.
 */
#include "tools/peisim/Cli.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "tools/peisim/BuiltinScenarios.h"
#include "tools/peisim/Errors.h"
#include "tools/peisim/Run.h"
#include "tools/peisim/ScenarioFile.h"
#include "tools/peisim/StateFile.h"

namespace peisim {
namespace {

constexpr const char *kAbout =
    "peisim boots the boot-state PEI module on a simulated machine (PEI Foundation, platform\n"
    "PPIs, CMOS, controller keys, UEFI variables, PCH registers, virtual clock) and reports\n"
    "what it did.";

constexpr const char *kFooter =
    "Exit codes: 0 every boot ran; 1 a boot ended in a module fault; 2 bad usage, a bad\n"
    "scenario or state file, or an output that cannot be written; 3 an internal error.\n"
    "The scenario format, the trace and the outputs are described under docs/.";

void AddRunOptions(CLI::App &command, RunOptions &options) {
  command.add_option("--trace", options.trace, "write the trace as JSON Lines (- for standard output)")
      ->type_name("FILE");
  command.add_option("--state", options.state, "start from FILE's machine if it exists, save the final one")
      ->type_name("FILE");
  command.add_option("--vcd", options.vcd, "write the indicator and key writes as a Value Change Dump")
      ->type_name("FILE");
  command.add_option("--svg", options.svg, "draw every boot's indicator timeline as an SVG picture")
      ->type_name("FILE");
  command.add_option("--image", options.image, "boot this firmware image instead of the host build")
      ->type_name("FILE");
}

// An InputError knows the place in the text but not the file, so the label goes in front. It must
// become a UsageError here, or Main would report it as an internal error.
Scenario ParseScenarioFile(const std::string &label, std::string_view text) {
  try {
    return ParseScenario(text);
  } catch (const InputError &e) {
    throw UsageError(label + ": " + e.where() + ": " + e.what());
  }
}

std::string ReadScenarioText(const std::string &file) {
  if (file != "-") return ReadFile(file);
  return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

// Turns the lookup's null into a UsageError, so callers can use the reference unchecked.
const EmbeddedFile &Builtin(const std::string &name) {
  const EmbeddedFile *file = FindBuiltinScenario(name);
  if (!file) throw UsageError("no built-in scenario \"" + name + "\" (peisim scenarios lists them)");
  return *file;
}

void ListScenarios() {
  size_t width = 0;
  // A first pass finds the longest stem, so that the descriptions line up in the second.
  for (const EmbeddedFile &file : EmbeddedScenarioFiles()) width = std::max(width, file.stem.size());
  for (const EmbeddedFile &file : EmbeddedScenarioFiles()) {
    // The * takes its width as an int. A string_view need not end in a NUL, so the stem is copied
    // into a string for %s.
    std::printf("%-*s  %s\n", static_cast<int>(width), std::string(file.stem).c_str(),
                BuiltinDescription(file).c_str());
  }
}

void Show(const EmbeddedFile &file) {
  std::fwrite(file.text.data(), 1, file.text.size(), stdout);
  if (!file.text.empty() && file.text.back() != '\n') std::fputc('\n', stdout);
}

// CLI11's message as one line: "The following arguments were not expected: --x" becomes
// "the following arguments were not expected: --x".
std::string OneLine(std::string message) {
  for (char &c : message) {
    if (c == '\n') c = ' ';
  }
  // A lower-case second letter marks an ordinary word; a message that starts with "--x" or "NAME"
  // keeps its first character.
  if (message.size() > 1 && std::islower(static_cast<unsigned char>(message[1]))) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return message + " (see peisim --help)";
}

int Dispatch(int argc, char **argv) {
  CLI::App app(kAbout, "peisim");
  app.set_version_flag("--version", "peisim " PEISIM_VERSION);
  app.require_subcommand(1);
  app.footer(kFooter);
  app.get_formatter()->column_width(22);

  // CLI11 writes into these locals through references, so they must outlive the parse. The
  // subcommands can share them because exactly one is accepted per call.
  RunOptions options;
  std::string scenario_file;
  std::string name;

  CLI::App &run = *app.add_subcommand("run", "boot the module once per entry of the scenario's boots");
  run.add_option("SCENARIO", scenario_file, "the scenario file (- reads standard input)")
      ->required()
      ->type_name("");
  AddRunOptions(run, options);

  CLI::App &demo =
      *app.add_subcommand("demo", "run a built-in scenario and report it (default recovery-road)");
  demo.add_option("NAME", name, "a built-in scenario (peisim scenarios lists them)")->type_name("");
  AddRunOptions(demo, options);

  CLI::App &scenarios = *app.add_subcommand("scenarios", "list the built-in scenarios");
  CLI::App &show = *app.add_subcommand("show", "print a built-in scenario as a scenario file");
  show.add_option("NAME", name, "a built-in scenario")->required()->type_name("");

  if (argc < 2) throw UsageError("a command is needed: run, demo, scenarios or show (see peisim --help)");
  const std::string command = argv[1];
  // Checked ahead of CLI11 so that the message can list the four commands. Words that start with
  // '-' pass, which lets --help and --version through.
  if (command[0] != '-' && command != "run" && command != "demo" && command != "scenarios" &&
      command != "show") {
    throw UsageError(std::string("unknown command \"") + argv[1] +
                     "\" (expected run, demo, scenarios or show)");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // CLI11 also throws for --help and --version, with the Success code; app.exit prints their
    // text and returns 0.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    throw UsageError(OneLine(e.what()));
  }

  if (run.parsed()) {
    const std::string label = scenario_file == "-" ? "<stdin>" : scenario_file;
    return RunScenario(ParseScenarioFile(label, ReadScenarioText(scenario_file)), options);
  }
  if (demo.parsed()) {
    // demo's NAME is optional, and an empty one selects kDefaultDemo.
    const EmbeddedFile &file = Builtin(name.empty() ? std::string(kDefaultDemo) : name);
    return RunScenario(ParseScenarioFile("scenarios/" + std::string(file.stem) + ".json", file.text),
                       options);
  }
  if (scenarios.parsed()) {
    ListScenarios();
    return kExitBootsRan;
  }
  // show is the one command left here, and CLI11 has already insisted on its NAME.
  Show(Builtin(name));
  return kExitBootsRan;
}

}  // namespace

// UsageError is caught first because it is a std::exception too; in the other order a user's
// mistake would exit as an internal error. Standard output is flushed so that earlier text comes
// before the message.
int Main(int argc, char **argv) {
  try {
    return Dispatch(argc, argv);
  } catch (const UsageError &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "peisim: %s\n", e.what());
    return kExitUsage;
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "peisim: internal error: %s\n", e.what());
    return kExitInternal;
  }
}

}  // namespace peisim
