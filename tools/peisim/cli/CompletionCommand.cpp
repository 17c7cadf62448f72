// peisim completion bash|zsh|fish: a shell's completion script, made from the command table
// itself: the commands, each command's options, and for its arguments the built-in
// scenarios beside files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/support/Errors.h"

namespace peisim {
namespace {

constexpr const char *kShells[] = {"bash", "zsh", "fish"};

// One option as the scripts need it. A flag has takes_value false, and the word after it is
// completed as if the flag were not there.
struct OptionWords {
  std::vector<std::string> names;  // with their dashes
  bool takes_value = false;
  std::string description;
};

// One command in a form that no longer depends on CLI11; the three script writers read only this.
struct CommandWords {
  std::string name;
  std::string description;
  std::vector<OptionWords> options;
  std::vector<std::string> arguments;  // words its arguments may be besides files
  bool files = false;                  // whether its arguments may be files
};

// Reads the finished application, so it must run when every command has been added: it is called
// from the completion command's action, not while the table is being built.
std::vector<CommandWords> Commands(const CLI::App &app) {
  std::vector<std::string> command_names;
  // The empty filter asks CLI11 for every subcommand; the call without an argument would give only
  // those picked on the command line. The names are gathered first because a COMMAND argument
  // completes to the whole list, later commands included.
  for (const CLI::App *command : app.get_subcommands({})) command_names.push_back(command->get_name());
  std::vector<CommandWords> commands;
  for (const CLI::App *command : app.get_subcommands({})) {
    CommandWords words{command->get_name(), command->get_description(), {}, {}, false};
    for (const CLI::Option *option : command->get_options()) {
      // A positional is told by its name alone, so renaming one in its command changes what is
      // completed here. SCENARIO and PATH take built-in names and files, NAME only the built-in
      // names, COMMAND and SHELL their own fixed words.
      if (!option->nonpositional()) {
        const std::string kind = option->get_name();
        if (kind == "SCENARIO" || kind == "PATH" || kind == "NAME") words.arguments = BuiltinScenarioNames();
        if (kind == "COMMAND") words.arguments = command_names;
        if (kind == "SHELL") words.arguments = {std::begin(kShells), std::end(kShells)};
        words.files = kind == "SCENARIO" || kind == "PATH";
        continue;
      }
      // CLI11 expects at most 0 items for a flag, so a maximum above 0 marks an option with a
      // value. It stores names without dashes: "q" becomes "-q" and "quiet" becomes "--quiet".
      OptionWords names{{}, option->get_items_expected_max() > 0, option->get_description()};
      for (const std::string &name : option->get_snames()) names.names.push_back("-" + name);
      for (const std::string &name : option->get_lnames()) names.names.push_back("--" + name);
      words.options.push_back(names);
    }
    commands.push_back(words);
  }
  return commands;
}

std::string Joined(const std::vector<std::string> &words) {
  std::string out;
  for (const std::string &word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// `text` inside single quotes of a shell.
std::string Quoted(const std::string &text) {
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One function for all commands: a case on the command word sets four variables, and the code
// after the case, the same for every command, completes from them.
std::string Bash(const std::vector<CommandWords> &commands) {
  std::vector<std::string> names;
  for (const CommandWords &command : commands) names.push_back(command.name);
  // files starts at 1, so a command word that matches no case still completes to files. Word 1 is
  // the command itself, offered with the two options of the application.
  std::string out =
      "# bash completion for peisim (peisim completion bash)\n"
      "_peisim() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  local options='' valued='' words='' files=1\n"
      "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      "    COMPREPLY=($(compgen -W " + Quoted(Joined(names) + " --help --version") + " -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case \"${COMP_WORDS[1]}\" in\n";
  for (const CommandWords &command : commands) {
    // `valued` is the part of `all` whose next word is a value; the script needs both lists to
    // tell a value from a new word.
    std::vector<std::string> all, valued;
    for (const OptionWords &option : command.options) {
      for (const std::string &name : option.names) {
        all.push_back(name);
        if (option.takes_value) valued.push_back(name);
      }
    }
    out += "    " + command.name + ") options=" + Quoted(Joined(all)) + " valued=" + Quoted(Joined(valued)) +
           " words=" + Quoted(Joined(command.arguments)) + " files=" + (command.files ? "1" : "0") + " ;;\n";
  }
  // The previous word is tested first, since a value follows its option whatever it looks like.
  // The spaces around both sides make the match one of whole words: "--js" is not found in "
  // --json ".
  out +=
      "  esac\n"
      "  if [[ \" $valued \" == *\" $prev \"* ]]; then\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  elif [[ \"$cur\" == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "  else\n"
      "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "    if [ \"$files\" = 1 ]; then COMPREPLY+=($(compgen -f -- \"$cur\")); fi\n"
      "  fi\n"
      "}\n"
      "complete -o filenames -F _peisim peisim\n";
  return out;
}

// `text` for a zsh _arguments or _describe description: no brackets or colons.
std::string ZshText(std::string text) {
  // In these specs a bracket would end the help text and a colon would start the next field, so "a
  // [b]: c" becomes "a (b), c".
  for (char &c : text) {
    if (c == '[' || c == ']') c = c == '[' ? '(' : ')';
    if (c == ':') c = ',';
  }
  return text;
}

// Lists the commands for _describe as name:description, then writes one _arguments call for each
// command.
std::string Zsh(const std::vector<CommandWords> &commands) {
  std::string out = "#compdef peisim\n# zsh completion for peisim (peisim completion zsh)\n_peisim() {\n  local -a commands\n  commands=(\n";
  for (const CommandWords &command : commands) {
    out += "    " + Quoted(command.name + ":" + ZshText(command.description)) + "\n";
  }
  // After the command word is dropped and CURRENT lowered, _arguments sees the command as the
  // first word: in "peisim run x" the cursor's word 3 becomes word 2 of "run x".
  out += "  )\n  if (( CURRENT == 2 )); then\n    _describe command commands\n    return\n  fi\n"
         "  local command=$words[2]\n  shift words\n  (( CURRENT-- ))\n  case $command in\n";
  for (const CommandWords &command : commands) {
    out += "    " + command.name + ")\n      _arguments";
    for (const OptionWords &option : command.options) {
      // With two names the braces stay outside the quotes, so that zsh expands
      // {-q,--quiet}'[help]' into one spec for each name. A single name is quoted together with
      // its help.
      const std::string names = option.names.size() == 1 ? option.names[0] : "{" + option.names[0] + "," + option.names[1] + "}";
      // zsh's _arguments form of an option: its help in brackets, then what its value completes to.
      const std::string help = "[" + ZshText(option.description) + "]" + (option.takes_value ? ":value:_files" : "");
      out += " \\\n        " + (option.names.size() == 1 ? Quoted(names + help) : names + Quoted(help));
    }
    std::string action = command.files ? "_files" : "";
    // An action in braces is code that _arguments evaluates, which lets one argument offer both
    // files and words.
    if (!command.arguments.empty()) {
      action = "{" + std::string(command.files ? "_files; " : "") + "compadd " + Joined(command.arguments) + "}";
    }
    // The leading * applies the action to all the remaining arguments, so a command that takes
    // many paths completes each of them. This line also ends the case branch.
    out += " \\\n        " + Quoted("*:argument:" + action) + " ;;\n";
  }
  out += "  esac\n}\n_peisim \"$@\"\n";
  return out;
}

// Fish needs no function: each line is a rule with a condition. The opening -f turns file
// completion off, and the rules that want files turn it on again with -F.
std::string Fish(const std::vector<CommandWords> &commands) {
  std::vector<std::string> names;
  for (const CommandWords &command : commands) names.push_back(command.name);
  std::string out = "# fish completion for peisim (peisim completion fish)\ncomplete -c peisim -f\n";
  for (const CommandWords &command : commands) {
    out += "complete -c peisim -n '__fish_use_subcommand' -a " + command.name + " -d " +
           Quoted(command.description) + "\n";
  }
  for (const CommandWords &command : commands) {
    const std::string when = "-n '__fish_seen_subcommand_from " + command.name + "'";
    for (const OptionWords &option : command.options) {
      out += "complete -c peisim " + when;
      for (const std::string &name : option.names) {
        // Fish takes names without dashes, long ones after -l and short ones after -s: "--json"
        // gives "-l json" and "-q" gives "-s q". The test for two dashes must come first, as both
        // kinds start with one.
        out += name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1);
      }
      out += std::string(option.takes_value ? " -r -F" : "") + " -d " + Quoted(option.description) + "\n";
    }
    if (!command.arguments.empty() || command.files) {
      out += "complete -c peisim " + when + (command.files ? " -F" : "") +
             (command.arguments.empty() ? "" : " -a " + Quoted(Joined(command.arguments))) + "\n";
    }
  }
  return out;
}

}  // namespace

void AddCompletionCommand(CLI::App &app, int &exit_code) {
  // The parse writes here after this function has returned; the action's copy of the pointer keeps
  // the string alive.
  auto shell = std::make_shared<std::string>();
  CLI::App &completion = *app.add_subcommand("completion", "print the completion script of a shell");
  completion.add_option("SHELL", *shell, "bash, zsh or fish")
      ->required()
      ->type_name("")
      ->check(CLI::IsMember({"bash", "zsh", "fish"}));
  completion.footer(
      "bash: source <(peisim completion bash); zsh: peisim completion zsh > ~/.zfunc/_peisim (a directory\n"
      "of fpath); fish: peisim completion fish > ~/.config/fish/completions/peisim.fish. cmake --install\n"
      "puts all three where the shells look.");
  completion.callback([&app, shell, &exit_code] {
    const std::vector<CommandWords> commands = Commands(app);
    // Fish is the case left over: the IsMember check has already refused every name but the three.
    const std::string script = *shell == "bash" ? Bash(commands) : *shell == "zsh" ? Zsh(commands) : Fish(commands);
    std::fwrite(script.data(), 1, script.size(), stdout);
    exit_code = kExitBootsRan;
  });
}

}  // namespace peisim
