/*
 * Registers a subcommand that prints the text of one built-in scenario, looked up by name, so that
 * it can be saved as a scenario file.
 */
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"

namespace peisim {

void AddShowCommand(CLI::App &app, int &exit_code) {
  // Shared with the callback, because the option writes into this string after the function has
  // returned.
  auto name = std::make_shared<std::string>();
  CLI::App &show = *app.add_subcommand("show", "print a built-in scenario as a scenario file");
  show.add_option("NAME", *name, "a built-in scenario")->required()->type_name("");
  show.callback([name, &exit_code] {
    const EmbeddedFile &file = BuiltinScenario(*name);
    std::fwrite(file.text.data(), 1, file.text.size(), stdout);
    // Ends the last line when the text does not; an empty text stays empty.
    if (!file.text.empty() && file.text.back() != '\n') std::fputc('\n', stdout);
    exit_code = kExitBootsRan;
  });
}

}  // namespace peisim
