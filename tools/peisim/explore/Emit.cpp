/*
 * Turns scenario documents into files that can be run again. The constructor makes the directory
 * first, so that Write can count on it; Write then rewrites a relative cmos_file for its new
 * place, makes a file name from the stem, orders the fields and commits the file. Two stems that
 * reduce to the same name lead to the same path.
 */
#include "tools/peisim/explore/Emit.h"

#include <filesystem>
#include <system_error>

#include "tools/peisim/support/Errors.h"

namespace peisim::explore {
namespace {

namespace fs = std::filesystem;

// Letters, digits, '.', '-' and '_' stay; every other run of characters becomes one '-'.
std::string FileStem(const std::string &text) {
  std::string stem;
  for (char c : text) {
    // "boot 1: cmos.read 0xAF" becomes "boot-1-cmos.read-0xAF": the colon and the space after it
    // give one '-', as a '-' is added only when the last character is not one.
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    if (safe) {
      stem += c;
    } else if (!stem.empty() && stem.back() != '-') {
      stem += '-';
    }
  }
  while (!stem.empty() && stem.back() == '-') stem.pop_back();
  while (!stem.empty() && stem.front() == '.') stem.erase(0, 1);
  // Text with no usable character, such as "***", still needs a name.
  return stem.empty() ? "scenario" : stem;
}

}  // namespace

ScenarioEmitter::ScenarioEmitter(std::string dir, std::string source, std::vector<InputFile> inputs)
    : dir_(std::move(dir)), source_(std::move(source)), inputs_(std::move(inputs)) {
  std::error_code error;
  fs::create_directories(dir_, error);
  if (error || !fs::is_directory(dir_)) {
    throw UsageError("--emit: " + dir_ + ": cannot make the directory" + (error ? ": " + error.message() : ""));
  }
}

std::string ScenarioEmitter::Write(const std::string &stem, Json document) const {
  // A CMOS dump named relative to the scenario is named relative to where the copy goes.
  Json *machine = document.contains("machine") ? &document["machine"] : nullptr;
  if (machine && machine->is_object() && machine->contains("cmos_file") && (*machine)["cmos_file"].is_string() &&
      !source_.empty()) {
    const fs::path dump = (*machine)["cmos_file"].get<std::string>();
    if (dump.is_relative()) {
      // With source a/s.json, dump d.bin and directory out, the copy names ../a/d.bin.
      const fs::path from = fs::absolute(fs::path(source_).parent_path() / dump).lexically_normal();
      (*machine)["cmos_file"] = from.lexically_relative(fs::absolute(dir_).lexically_normal()).string();
    }
  }
  const std::string path = (fs::path(dir_) / (FileStem(stem) + ".json")).string();
  OutputFile file("--emit", path, OutputFile::Mode::kAtomic);
  // Checked before anything is written, so that an input file is not lost.
  CheckOutputsApart(inputs_, {&file});
  // The fields in the order a person writes a scenario, the rest after them.
  Json ordered = Json::object();
  for (const char *field : {"name", "description", "machine", "boots"}) {
    if (document.contains(field)) ordered[field] = document[field];
  }
  for (const auto &[field, value] : document.items()) {
    if (!ordered.contains(field)) ordered[field] = value;
  }
  file.Write(ordered.dump(2) + "\n");
  file.Commit();
  return path;
}

}  // namespace peisim::explore
