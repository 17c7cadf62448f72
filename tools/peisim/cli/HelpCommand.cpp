// peisim help [COMMAND]: the help of peisim or of one command, as --help prints it, and
// with --man the manual page made from the same help.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"

namespace peisim {
namespace {

struct HelpArguments {
  std::string command;
  bool man = false;
};

// Text for roff: backslashes and dashes escaped, no line starting with a control character.
std::string Roff(const std::string &text) {
  std::string out;
  // Starts true because the text may land at the start of a roff line, where a leading dot or
  // quote would be read as a request. So ".x" gets "\&" put before it, while the dot in "a.x"
  // stays as it is.
  bool line_start = true;
  for (const char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// "peisim", "peisim run"
std::string CommandTitle(const CLI::App &command) {
  // The root app has no parent. A command adds its own name alone, so one nested deeper would lose
  // its parent's name here.
  return command.get_parent() ? "peisim " + command.get_name() : "peisim";
}

// "Usage: peisim run [OPTIONS] SCENARIO\n" without "Usage: " and the newline.
std::string UsageLine(const CLI::App &command) {
  std::string usage = CLI::Formatter().make_usage(&command, CommandTitle(command));
  const std::string prefix = "Usage: ";
  // Searching backwards from position 0 can match only at the start, so the same words later in
  // the text stay.
  if (usage.rfind(prefix, 0) == 0) usage.erase(0, prefix.size());
  while (!usage.empty() && (usage.back() == '\n' || usage.back() == ' ')) usage.pop_back();
  return usage;
}

std::string OptionEntry(const CLI::Option &option) {
  std::string names = option.get_name(false, true);
  // The search resumes two characters on, past the ", " just put in; from the same place it would
  // find that comma again and never end. In "-j,--jobs" the comma is at 2, the search goes on from
  // 4, and the result is "-j, --jobs".
  for (size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2)) names.replace(at, 1, ", ");
  std::string entry = ".TP\n\\fB" + Roff(names) + "\\fR";
  const std::string type = option.get_type_name();
  // A maximum of zero values marks a flag, which has no type to show. Positionals are left without
  // one too.
  if (option.get_items_expected_max() > 0 && !type.empty() && option.nonpositional()) entry += " \\fI" + Roff(type) + "\\fR";
  entry += "\n" + Roff(option.get_description());
  if (!option.get_default_str().empty()) entry += " (default: " + Roff(option.get_default_str()) + ")";
  return entry + "\n";
}

std::string CommandSection(const CLI::App &command) {
  // The full stop is added here, so a command's description must come without one.
  std::string out = ".SS \"" + Roff(UsageLine(command)) + "\"\n" + Roff(command.get_description()) + ".\n";
  for (const CLI::Option *option : command.get_options()) {
    if (option->get_lnames() == std::vector<std::string>{"help"}) continue;  // every command has it
    out += OptionEntry(*option);
  }
  if (!command.get_footer().empty()) out += ".PP\n" + Roff(command.get_footer()) + "\n";
  return out;
}

std::string ManPage(const CLI::App &app) {
  std::string out = ".TH PEISIM 1 \"\" \"peisim " PEISIM_VERSION "\" \"User Commands\"\n"
                    ".SH NAME\npeisim \\- boot the boot-state PEI module on a simulated machine\n"
                    ".SH SYNOPSIS\n.B peisim\n.I COMMAND\n[\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n"
                    ".br\n.B peisim help\n[\\fICOMMAND\\fR]\n"
                    ".SH DESCRIPTION\n" + Roff(app.get_description()) + "\n.SH COMMANDS\n";
  // The empty filter matters: it selects every subcommand, while get_subcommands() without an
  // argument gives only those parsed from the command line, here help alone.
  for (const CLI::App *command : app.get_subcommands({})) out += CommandSection(*command);
  out += ".SH \"EXIT STATUS\"\n" + Roff(app.get_footer()) + "\n";
  out += ".SH ENVIRONMENT\n.TP\n.B NO_COLOR\nwhen set and not empty, no output is coloured (nor when it is not a "
         "terminal)\n.TP\n.B TMPDIR\nwhere run and test keep their copy of a scenario file (default /tmp)\n";
  out += ".SH \"SEE ALSO\"\nThe scenario format, the trace and the outputs: docs/scenario-format.md, docs/trace.md, "
         "docs/commands.md and docs/checking.md in peisim's source.\n";
  return out;
}

}  // namespace

void AddHelpCommand(CLI::App &app, int &exit_code) {
  // The options write into this object and the callback reads it after this function has returned,
  // so the callback holds a share of it. app and exit_code are held by reference and must outlive
  // the parsing.
  auto args = std::make_shared<HelpArguments>();
  CLI::App &help = *app.add_subcommand("help", "show the help of peisim or of one command");
  help.add_option("COMMAND", args->command, "the command whose options to show")->type_name("");
  help.add_flag("--man", args->man, "write the manual page (roff), made from this same help");
  help.callback([&app, args, &exit_code] {
    std::string text;
    // --man wins over COMMAND: the page covers all commands, and a name given beside it is not
    // even looked up.
    if (args->man) {
      text = ManPage(app);
    } else {
      const CLI::App &shown = args->command.empty() ? app : CommandNamed(app, args->command);
      text = shown.get_formatter()->make_help(&shown, CommandTitle(shown), CLI::AppFormatMode::Normal);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    exit_code = kExitBootsRan;
  });
}

}  // namespace peisim
