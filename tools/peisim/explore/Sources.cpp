/*
 * Resolves what the user typed into scenarios: one name into its text, from disk or from the
 * built-in set, or a list of paths into a flat list of files.
 */
#include "tools/peisim/explore/Sources.h"

#include <algorithm>
#include <filesystem>

#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/scenario/InputFile.h"

namespace peisim::explore {

namespace fs = std::filesystem;

Source ReadSource(const std::string &file_or_name) {
  std::error_code error;
  // A file on disk wins over a built-in scenario of the same name. If the check itself fails, the
  // name is treated as a file.
  if (!fs::exists(file_or_name, error) && !error) {
    if (const EmbeddedFile *builtin = FindBuiltinScenario(file_or_name)) {
      return {"scenarios/" + std::string(builtin->stem) + ".json", std::string(builtin->stem),
              std::string(builtin->text), ""};
    }
  }
  return {file_or_name, fs::path(file_or_name).stem().string(), ReadFile(file_or_name, "a scenario file"), file_or_name};
}

std::vector<std::string> ScenarioFiles(const std::vector<std::string> &paths) {
  std::vector<std::string> files;
  for (const std::string &path : paths) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
      std::vector<std::string> found;
      for (const auto &entry : fs::recursive_directory_iterator(path, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json") found.push_back(entry.path().string());
      }
      if (error) throw UsageError(path + ": cannot read the directory: " + error.message());
      // Directory iteration has no set order, so each directory's files are sorted; the order of
      // the arguments is kept.
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (fs::exists(path, error)) {
      // A file named directly is taken whatever its extension.
      files.push_back(path);
    } else {
      throw UsageError(path + ": no such file or directory");
    }
  }
  return files;
}

}  // namespace peisim::explore
