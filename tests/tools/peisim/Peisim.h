// Runs the built peisim binary as a user would, in a scratch directory of the test's own.
#ifndef TESTS_TOOLS_PEISIM_PEISIM_H_
#define TESTS_TOOLS_PEISIM_PEISIM_H_

#include <filesystem>
#include <string>
#include <vector>

#include "tools/peisim/support/Json.h"

namespace test {

struct Invocation {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A directory for one test's files, removed with it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  // Writes `contents` to `name` in the directory and returns its path.
  std::string Write(const std::string &name, const std::string &contents) const;
  std::vector<std::string> Files() const;

 private:
  std::filesystem::path path_;
};

// Runs peisim with `args`, its standard input read from `input`, its environment the test's
// with `environment`'s NAME=VALUE entries in place of the test's own.
Invocation RunPeisim(const std::vector<std::string> &args, const std::string &input = "/dev/null",
                     const std::vector<std::string> &environment = {});

std::string ReadText(const std::filesystem::path &path);

// The builds a test runs peisim on, as the options that choose them: the host build ({}),
// and where it was built the firmware image (--image FILE).
std::vector<std::vector<std::string>> Builds();

// JSON Lines, one event a line.
std::vector<peisim::Json> ParseLines(const std::string &text);

#ifdef BOOTSTATE_IMAGE_TE
// The image with one constant changed, written into `dir`: the boot code of the early
// hand-off of an S3 resume, 03 00 00 01, becomes 03 00 00 02.
std::string ImageWithAnotherBootCode(const ScratchDir &dir);
#endif

}  // namespace test

#endif  // TESTS_TOOLS_PEISIM_PEISIM_H_
