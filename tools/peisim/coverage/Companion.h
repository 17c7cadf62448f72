// The companion file of a build of the module (written by tools/companion): the module
// code's functions, basic blocks and line table, for code that carries no debug data.
// An image's companion lies beside it (BootStatePei.te -> BootStatePei.companion.json)
// and names the SHA-256 of each image file of its build; the host build's lies beside
// peisim (peisim.companion.json) and names the SHA-256 of peisim's module code.
#ifndef TOOLS_PEISIM_COVERAGE_COMPANION_H_
#define TOOLS_PEISIM_COVERAGE_COMPANION_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace peisim {

struct CompanionFrame {
  uint32_t file = 0;  // index into Companion::files
  uint32_t line = 0;
  std::string function;
};

// One instruction: its offset and length, and its source line, innermost first, then the
// lines of the calls it was inlined at.
struct CompanionInstruction {
  uint32_t offset = 0;
  uint32_t length = 0;
  std::vector<CompanionFrame> frames;
};

struct CompanionFunction {
  std::string name;
  uint32_t start = 0;
  uint32_t end = 0;
};

struct Companion {
  std::string path;
  std::string sha256;  // of the file: what shards of one run measured against
  std::string build;  // "image" or "host"
  std::vector<std::pair<std::string, std::string>> images;  // image: file name and SHA-256
  std::string code_sha256;                                   // host: of the module's code
  std::string source_root;
  std::vector<std::string> files;  // relative to source_root unless absolute
  std::vector<CompanionFunction> functions;
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // [start, end), in address order
  std::vector<CompanionInstruction> instructions;     // in address order

  // The path of file `index` as the source tree has it.
  std::string SourcePath(uint32_t index) const;
};

// Reads the companion at `path`; a file that cannot be read or is not a companion is a
// UsageError naming it and the place in it.
Companion ReadCompanion(const std::string &path);

// Where the companion of the image at `image_path` lies.
std::string CompanionPathOf(const std::string &image_path);

// Where the host build's companion lies: beside the running peisim.
std::string HostCompanionPath();

}  // namespace peisim

#endif  // TOOLS_PEISIM_COVERAGE_COMPANION_H_
