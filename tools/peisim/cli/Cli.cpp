#include "tools/peisim/cli/Cli.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/output/OutputFile.h"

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
    "The scenario format, the trace and the outputs are described under docs/.";

// Every command, in the order --help lists them.
constexpr AddCommand kCommands[] = {
    AddRunCommand,
    AddDemoCommand,
    AddScenariosCommand,
    AddShowCommand,
    AddExploreCommand,
    AddPowercutCommand,
    AddDiffCommand,
    AddTestCommand,
    AddBlessCommand,
    AddSchemaCommand,
    AddBenchCommand,
};

// CLI11's message as one line: "The following arguments were not expected: --x" becomes
// "the following arguments were not expected: --x".
std::string OneLine(std::string message) {
  for (char &c : message) {
    if (c == '\n') c = ' ';
  }
  if (message.size() > 1 && std::islower(static_cast<unsigned char>(message[1]))) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return message + " (see peisim --help)";
}

bool IsCommand(const CLI::App &app, const std::string &name) {
  for (const CLI::App *command : app.get_subcommands({})) {
    if (command->get_name() == name) return true;
  }
  return false;
}

// "run, demo, scenarios or show"
std::string CommandNames(const CLI::App &app) {
  std::string names;
  const auto commands = app.get_subcommands({});
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) names += i + 1 == commands.size() ? " or " : ", ";
    names += commands[i]->get_name();
  }
  return names;
}

int Dispatch(int argc, char **argv) {
  CLI::App app(kAbout, "peisim");
  app.set_version_flag("--version", "peisim " PEISIM_VERSION);
  app.require_subcommand(1);
  app.footer(kFooter);
  app.get_formatter()->column_width(22);

  int exit_code = kExitBootsRan;
  for (AddCommand add : kCommands) add(app, exit_code);

  if (argc < 2) throw UsageError("a command is needed: " + CommandNames(app) + " (see peisim --help)");
  const std::string command = argv[1];
  if (command[0] != '-' && !IsCommand(app, command)) {
    throw UsageError(std::string("unknown command \"") + argv[1] + "\" (expected " + CommandNames(app) + ")");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    throw UsageError(OneLine(e.what()));
  }
  return exit_code;
}

}  // namespace

int Main(int argc, char **argv) {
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
