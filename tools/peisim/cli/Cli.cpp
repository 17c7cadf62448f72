#include "tools/peisim/cli/Cli.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>

#include "sim/machine/ModuleImage.h"
#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/support/Suggest.h"

namespace peisim {
namespace {

constexpr const char *kAbout =
    "peisim boots the boot-state PEI module on a simulated machine (PEI Foundation, platform\n"
    "PPIs, CMOS, controller keys, UEFI variables, PCH registers, virtual clock) and reports\n"
    "what it did.";

constexpr const char *kFooter =
    "Exit codes: 0 every boot ran and every expectation held; 1 a boot ended in a module\n"
    "fault that no expectation allowed; 2 bad usage, a bad scenario or state file, or an\n"
    "output that cannot be written; 3 an internal error; 4 a check failed: an expectation\n"
    "(run, test), an invariant (explore), a property at a cut (powercut), a difference (diff).\n"
    "peisim help COMMAND shows a command's options, man peisim all of them; the scenario\n"
    "format, the trace and the outputs are described in the docs/ folder of peisim's source.";

// Every command, in the order help lists them.
constexpr AddCommand kCommands[] = {
    AddRunCommand,     AddDemoCommand,  AddScenariosCommand, AddShowCommand,    AddExploreCommand,
    AddPowercutCommand, AddDiffCommand, AddMergeCommand, AddTestCommand,   AddBlessCommand,   AddSchemaCommand,
    AddBenchCommand,   AddHelpCommand,  AddCompletionCommand,
    AddCoverageCommand, AddCoverageDiffCommand,
};

// "run, demo, scenarios or show"
std::string CommandList(const CLI::App &app) {
  std::string names;
  const auto commands = app.get_subcommands({});
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) names += i + 1 == commands.size() ? " or " : ", ";
    names += commands[i]->get_name();
  }
  return names;
}

const CLI::App *FindCommand(const CLI::App &app, const std::string &name) {
  for (const CLI::App *command : app.get_subcommands({})) {
    if (command->get_name() == name) return command;
  }
  return nullptr;
}

std::vector<std::string> CommandNames(const CLI::App &app) {
  std::vector<std::string> names;
  for (const CLI::App *command : app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

// The long names of a command's options, without their dashes.
std::vector<std::string> LongOptionNames(const CLI::App &command) {
  std::vector<std::string> names;
  for (const CLI::Option *option : command.get_options()) {
    for (const std::string &name : option->get_lnames()) names.push_back(name);
  }
  return names;
}

// The first argument after the command that looks like an option and is none of its own
// ("--trac", "--tarce=x"), or "".
std::string UnknownOption(const CLI::App &command, int argc, char **argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1]))) continue;
    const std::string name = arg[1] == '-' ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
    if (!command.get_option_no_throw(name)) return name;
  }
  return "";
}

// CLI11's message as one line: "The following arguments were not expected: --x" becomes
// "the following arguments were not expected: --x (see peisim help run)".
std::string OneLine(std::string message, const std::string &command) {
  for (char &c : message) {
    if (c == '\n') c = ' ';
  }
  if (message.size() > 1 && std::islower(static_cast<unsigned char>(message[1]))) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return message + " (see peisim help" + (command.empty() ? "" : " " + command) + ")";
}

// What went wrong on the command line, said so that it can be put right.
std::string UsageMessage(const CLI::App &app, const CLI::ParseError &error, int argc, char **argv) {
  const std::string command = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
  if (!command.empty()) {
    const CLI::App &sub = *FindCommand(app, command);
    const std::string option = UnknownOption(sub, argc, argv);
    if (!option.empty()) {
      std::string suggestion;
      if (option.rfind("--", 0) == 0) {
        std::vector<std::string> names;
        for (const std::string &name : LongOptionNames(sub)) names.push_back("--" + name);
        suggestion = DidYouMean(option, names);
      }
      return command + ": unknown option " + option + suggestion + " (see peisim help " + command + ")";
    }
  }
  return OneLine(error.what(), command);
}

int Dispatch(int argc, char **argv) {
  CLI::App app(kAbout, "peisim");
  app.set_version_flag("--version", "peisim " PEISIM_VERSION);
  app.require_subcommand(1);
  app.get_formatter()->column_width(22);

  int exit_code = kExitBootsRan;
  for (AddCommand add : kCommands) add(app, exit_code);
  app.footer(kFooter);  // after the commands, which have their own

  if (argc < 2) throw UsageError("a command is needed: " + CommandList(app) + " (see peisim help)");
  const std::string command = argv[1];
  if (command[0] != '-') CommandNamed(app, command);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    throw UsageError(UsageMessage(app, e, argc, argv));
  }
  return exit_code;
}

}  // namespace

const CLI::App &CommandNamed(const CLI::App &app, const std::string &name) {
  if (const CLI::App *command = FindCommand(app, name)) return *command;
  const std::string suggestion = DidYouMean(name, CommandNames(app));
  throw UsageError("unknown command \"" + name + "\"" +
                   (suggestion.empty() ? " (expected " + CommandList(app) + ")" : suggestion + " (see peisim help)"));
}

int Main(int argc, char **argv) {
  // Before any input is read: a large scenario's memory must not take the page an image
  // run traps at. Where the page is taken, loading an image says so.
  std::string taken;
  sim::ModuleImage::ReserveFixedWindows(&taken);
  try {
    const int exit_code = Dispatch(argc, argv);
    FlushStdout();  // output that did not get out is a failed run
    return exit_code;
  } catch (const UsageError &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "peisim: %s\n", e.what());
    return kExitUsage;
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "peisim: internal error: %s\n", Escaped(e.what()).c_str());
    return kExitInternal;
  }
}

}  // namespace peisim
