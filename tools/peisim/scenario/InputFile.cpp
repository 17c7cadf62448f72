/*
 * Reads an input file whole through sim::ReadWholeFile and turns a failure into a UsageError that
 * starts with the file's label.
 */
#include "tools/peisim/scenario/InputFile.h"

#include "sim/support/FileRead.h"
#include "tools/peisim/support/Errors.h"

namespace peisim {

std::string ReadFile(const std::string &path, const char *what) {
  std::string text, error;
  if (!sim::ReadWholeFile(path, kLargestInputFile, what, text, error)) {
    throw UsageError(InputLabel(path) + ": " + error);
  }
  return text;
}

}  // namespace peisim
