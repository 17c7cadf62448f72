/*
 * Turns what a command line gives into ScenarioInput records, and reads the text behind them on
 * request. A record holds either a path or embedded text; an empty path marks the embedded kind,
 * and both readers test that before choosing a source. A file on disk is looked for before a
 * built-in name, so a local file hides a built-in scenario of the same name. Finding looks at the
 * file system but opens no scenario file, so unreadable content shows up when the text is read.
 */
#include "tools/peisim/scenario/ScenarioFiles.h"

#include <algorithm>
#include <filesystem>

#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/scenario/InputFile.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/scenario/FileReader.h"
#include "tools/peisim/support/Suggest.h"

namespace peisim {
namespace {

namespace fs = std::filesystem;

bool Hidden(const fs::path &path) {
  const std::string name = path.filename().string();
  return !name.empty() && name[0] == '.';
}

// A word that can only be meant as a built-in scenario's name: no directory, no extension.
bool LooksLikeAName(const std::string &text) {
  // Asked once both lookups have failed, to choose the error: "recovery" gets a suggestion,
  // "recovery.json" and "dir/recovery" do not.
  return !text.empty() && text.find('/') == std::string::npos && text.find('.') == std::string::npos;
}

ScenarioInput Builtin(const EmbeddedFile &file) {
  return {"scenarios/" + std::string(file.stem) + ".json", std::string(file.stem), "", file.text};
}

ScenarioInput File(const std::string &path) { return {InputLabel(path), fs::path(path).stem().string(), path, {}}; }

// The *.json files under `directory`, in path order.
std::vector<std::string> FilesUnder(const std::string &directory) {
  std::vector<std::string> found;
  std::error_code error;
  // A failed open or increment sets `error`, which ends the loop and is reported below it.
  for (auto it = fs::recursive_directory_iterator(directory, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (Hidden(it->path())) {
      // Keeps the walk out of a hidden directory. The starting directory is not tested, so a
      // hidden one named outright is listed.
      it.disable_recursion_pending();
      continue;
    }
    // Kept apart from `error`, so that an entry whose type cannot be found out is passed over
    // without ending the walk.
    std::error_code type_error;
    if (it->path().extension() == ".json" && it->is_regular_file(type_error)) found.push_back(it->path().string());
  }
  if (error) throw UsageError(directory + ": cannot list the directory: " + error.message());
  // Directory iteration has no defined order.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

ScenarioInput FindScenario(const std::string &file_or_name) {
  std::error_code error;
  if (file_or_name != "-" && !fs::exists(file_or_name, error) && !error) {
    if (const EmbeddedFile *builtin = FindBuiltinScenario(file_or_name)) return Builtin(*builtin);
    if (LooksLikeAName(file_or_name)) {
      throw UsageError(file_or_name + ": no such file or built-in scenario" +
                       DidYouMean(file_or_name, BuiltinScenarioNames()) + " (peisim scenarios lists them)");
    }
  }
  // Also reached by a missing path such as "dir/x.json", which then fails when it is read.
  return File(file_or_name);
}

std::vector<ScenarioInput> FindScenarios(const std::vector<std::string> &paths) {
  std::vector<ScenarioInput> inputs;
  for (const std::string &path : paths) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
      // Nothing removes duplicates: a file reached through two paths is listed twice.
      for (const std::string &file : FilesUnder(path)) inputs.push_back(File(file));
    } else if (fs::exists(status)) {
      inputs.push_back(File(path));
    } else if (const EmbeddedFile *builtin = FindBuiltinScenario(path)) {
      inputs.push_back(Builtin(*builtin));
    } else if (LooksLikeAName(path)) {
      throw UsageError(path + ": no such file, directory or built-in scenario" + DidYouMean(path, BuiltinScenarioNames()));
    } else {
      throw UsageError(path + ": no such file or directory");
    }
  }
  if (inputs.empty()) throw UsageError("no scenario files (*.json) under " + JoinNames(paths));
  return inputs;
}

std::string ReadScenarioText(const ScenarioInput &input) {
  return input.builtin() ? std::string(input.builtin_text) : ReadFile(input.path, "a scenario file");
}

std::string ScenarioName(const ScenarioInput &input) {
  std::string text;
  try {
    text = ReadScenarioText(input);
  } catch (const UsageError &) {
    return "";
  }
  // Only the top level is kept: the boots of a long scenario are read past, not held.
  const Json top = Json::parse(
      text,
      [](int depth, Json::parse_event_t event, Json &) {
        // The top object starts at depth 0 and is kept; the array of "boots" starts at depth 1 and
        // is dropped, while a plain string there stays.
        return depth == 0 || (event != Json::parse_event_t::object_start &&
                              event != Json::parse_event_t::array_start);
      },
      false);
  // Text that is not JSON gives a discarded value instead of an exception (the `false` above), so
  // it takes the same way out as a missing name.
  const auto name = top.is_object() ? top.find("name") : top.end();
  return name != top.end() && name->is_string() ? name->get<std::string>() : "";
}

std::shared_ptr<const ScenarioSource> OpenScenario(const ScenarioInput &input) {
  return input.builtin() ? ScenarioSource::Of(std::string(input.builtin_text)) : ScenarioSource::Read(input.path);
}

}  // namespace peisim
