// imageinspect: checks a linked firmware image, PE32 or TE, and reports where its bytes and
// its stack go. It reads the image itself, the linker's map of it (lld-link /lldmap) and a
// disassembly of its code by objdump, so the checks hold whatever the objects were (LTO
// bitcode included).
//
//   imageinspect IMAGE MAP OBJDUMP [--as NAME] [--max-size BYTES] [--sizes] [--max-stack BYTES]
//
// Always: no writable section and no .CRT section (static constructors), no import
// directory, base relocations of type HIGHLOW only, nothing floating-point, MMX or SSE in
// the code apart from the MM7 moves. --max-size fails when the file is larger; --sizes
// prints the bytes of each function and table; --max-stack prints the stack bound of the
// entry point and of each handler and fails above BYTES or where no bound can be found.
// --as names the image in what is printed (the build checks a file before renaming it).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/support/ImageFormat.h"
#include "tools/imageinspect/ImageInspect.h"

namespace {

namespace fmt = sim::image_format;
namespace ii = image_inspect;

constexpr uint32_t kMemWrite = 0x80000000u;
constexpr uint32_t kImportDirectory = 1;

struct Image {
  std::string name;
  std::vector<uint8_t> bytes;
  fmt::Headers headers;

  // The file offset of an RVA inside a section's raw data, or nullopt.
  std::optional<uint32_t> Offset(uint32_t rva, uint32_t size = 1) const {
    for (const fmt::Section &s : headers.sections) {
      if (rva >= s.rva && uint64_t{rva} + size <= uint64_t{s.rva} + s.raw_size) {
        return headers.FileOffset(s.raw_offset) + (rva - s.rva);
      }
    }
    return std::nullopt;
  }
  std::optional<uint32_t> Read32(uint32_t rva) const {
    std::optional<uint32_t> at = Offset(rva, 4);
    if (!at || *at + 4 > bytes.size()) return std::nullopt;
    return fmt::Reader(bytes).Read<uint32_t>(*at);
  }
};

class Report {
 public:
  explicit Report(std::string image) : image_(std::move(image)) {}
  void Fail(const std::string &what) {
    std::fprintf(stderr, "imageinspect: %s: %s\n", image_.c_str(), what.c_str());
    failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  std::string image_;
  bool failed_ = false;
};

std::string Hex(uint64_t value) { return fmt::Hex(value); }

void CheckSections(const Image &image, Report &report) {
  for (const fmt::Section &s : image.headers.sections) {
    if ((s.characteristics & kMemWrite) != 0) report.Fail("section " + s.name + " is writable");
    if (s.name == ".CRT") report.Fail("a .CRT section: a static constructor that nothing would call");
  }
  if (image.headers.te) return;  // a TE image has no import directory to carry
  fmt::Reader file(image.bytes);
  const uint32_t optional = *file.Read<uint32_t>(fmt::kDosNewHeaderOffset) + 4 + fmt::kFileHeaderSize;
  const std::optional<uint32_t> count = file.Read<uint32_t>(optional + 92);
  const std::optional<uint32_t> imports = file.Read<uint32_t>(optional + 96 + 8 * kImportDirectory + 4);
  if (count && *count > kImportDirectory && imports && *imports != 0) report.Fail("an import directory");
}

// The targets of the image's HIGHLOW relocations, as RVAs, by the place that holds them.
std::map<uint32_t, uint32_t> CheckRelocations(const Image &image, Report &report) {
  std::map<uint32_t, uint32_t> pointers;
  const fmt::DataDirectory &directory = image.headers.relocations;
  fmt::Reader file(image.bytes);
  for (uint32_t done = 0; done + 8 <= directory.size;) {
    const std::optional<uint32_t> at = image.Offset(directory.rva + done, 8);
    if (!at) {
      report.Fail("the base relocations lie outside the sections");
      break;
    }
    const uint32_t page = *file.Read<uint32_t>(*at);
    const uint32_t block = *file.Read<uint32_t>(*at + 4);
    if (block < 8 || done + block > directory.size || !image.Offset(directory.rva + done, block)) {
      report.Fail("a base relocation block of " + std::to_string(block) + " bytes");
      break;
    }
    for (uint32_t entry = 8; entry + 2 <= block; entry += 2) {
      const uint16_t value = *file.Read<uint16_t>(*at + entry);
      const uint16_t type = value >> 12;
      if (type == fmt::kRelocationAbsolute) continue;
      const uint32_t place = page + (value & 0xFFF);
      if (type != fmt::kRelocationHighLow) {
        report.Fail("a base relocation of type " + std::to_string(type) + " at " + Hex(place) +
                    " (only HIGHLOW is allowed)");
        continue;
      }
      const std::optional<uint32_t> target = image.Read32(place);
      if (target) pointers[place] = *target - static_cast<uint32_t>(image.headers.image_base);
    }
    done += block;
  }
  return pointers;
}

std::string Disassemble(const Image &image, const std::string &objdump, uint32_t start,
                        uint32_t end, Report &report) {
  const std::optional<uint32_t> offset = image.Offset(start, end - start);
  if (!offset) {
    report.Fail("the code at " + Hex(start) + " lies outside the sections");
    return "";
  }
  std::optional<std::string> text = ii::DisassembleFile(objdump, image.name, *offset, start, end);
  if (!text) report.Fail("cannot disassemble it with " + objdump);
  return text.value_or("");
}

// Prints "name bytes" items after a title, wrapped at about 100 columns.
void PrintItems(const char *title, std::vector<std::pair<std::string, uint32_t>> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const auto &a, const auto &b) { return a.second > b.second; });
  std::string line = std::string("  ") + title;
  const size_t indent = line.size();
  for (size_t i = 0; i < items.size(); ++i) {
    std::string item = items[i].first + " " + std::to_string(items[i].second) +
                       (i + 1 < items.size() ? "," : "");
    if (line.size() + 1 + item.size() > 100 && line.size() > indent) {
      std::printf("%s\n", line.c_str());
      line = std::string(indent, ' ');
    }
    line += " " + item;
  }
  std::printf("%s\n", line.c_str());
}

void PrintSizes(const Image &image, const std::string &name, std::optional<uint64_t> limit,
                const std::vector<ii::Piece> &pieces) {
  std::vector<std::pair<std::string, uint32_t>> functions, tables;
  std::map<std::string, uint32_t> listed;  // by output section
  uint32_t code = 0, data = 0;
  for (const ii::Piece &p : pieces) {
    listed[p.output] += p.size;
    if (p.output == ".reloc") continue;
    const std::string name = p.symbol.empty() ? "(unnamed " + p.input + ")" : p.symbol;
    if (p.code()) {
      functions.push_back({name, p.size});
      code += p.size;
    } else {
      tables.push_back({name, p.size});
      data += p.size;
    }
  }
  uint32_t sections = 0;
  std::string layout;
  for (const fmt::Section &s : image.headers.sections) {
    sections += s.raw_size;
    layout += ", " + s.name + " " + std::to_string(s.raw_size);
    const uint32_t linker = s.raw_size - std::min(s.raw_size, listed[s.name]);
    if (s.name != ".reloc" && linker != 0) layout += " (" + std::to_string(linker) + " linker data and padding)";
  }
  const std::string most = limit ? " (at most " + std::to_string(*limit) + ")" : "";
  std::printf("%s: %zu bytes%s: headers %zu%s\n", name.c_str(), image.bytes.size(), most.c_str(),
              image.bytes.size() - sections, layout.c_str());
  std::printf("  code %u bytes in %zu functions, tables %u bytes in %zu:\n", code, functions.size(),
              data, tables.size());
  PrintItems("functions", functions);
  PrintItems("tables   ", tables);
}

std::vector<ii::Function> CodeFunctions(const std::vector<ii::Piece> &pieces) {
  std::vector<ii::Function> functions;
  for (const ii::Piece &p : pieces) {
    if (!p.code()) continue;
    functions.push_back({p.symbol.empty() ? Hex(p.rva) : p.symbol, p.rva, p.rva + p.size});
  }
  return functions;
}

// The entry point and every function whose address the module's tables hold: the handlers
// the PEI Foundation calls. Code that takes a function's address itself could call it
// indirectly, which the bound cannot follow.
std::vector<uint32_t> Handlers(const Image &image, const std::vector<ii::Function> &functions,
                               const std::map<uint32_t, uint32_t> &pointers, Report &report) {
  auto in_code = [&](uint32_t rva) {
    return std::any_of(functions.begin(), functions.end(),
                       [&](const ii::Function &f) { return rva >= f.start && rva < f.end; });
  };
  std::vector<uint32_t> roots = {image.headers.entry_rva};
  for (const auto &[place, target] : pointers) {
    if (!in_code(target)) continue;
    if (in_code(place)) {
      report.Fail("the code at " + Hex(place) + " takes the address of the function at " + Hex(target) +
                  ": an indirect call to module code that the stack bound cannot follow");
    } else if (std::find(roots.begin(), roots.end(), target) == roots.end()) {
      roots.push_back(target);
    }
  }
  return roots;
}

void PrintStack(const std::string &title, const ii::StackAnalysis &analysis, uint32_t limit,
                Report &report) {
  for (const std::string &error : analysis.errors) report.Fail("stack bound: " + error);
  std::printf("%s: stack bound per handler (module frames, return addresses and arguments; at most %u B)\n",
              title.c_str(), limit);
  for (const auto &[name, bound] : analysis.roots) {
    std::string path;
    for (const std::string &step : bound.path) path += (path.empty() ? "" : " > ") + step;
    std::printf("  %-20s %4u B  %s\n", name.c_str(), bound.bytes, path.c_str());
    if (bound.bytes > limit) {
      report.Fail("the stack of " + name + " may reach " + std::to_string(bound.bytes) +
                  " bytes, more than " + std::to_string(limit));
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: imageinspect IMAGE MAP OBJDUMP [--as NAME] [--max-size BYTES] [--sizes] "
               "[--max-stack BYTES]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return Usage();
  Image image;
  image.name = argv[1];
  const std::string map_path = argv[2], objdump = argv[3];
  std::optional<uint64_t> max_size, max_stack;
  std::string name = std::filesystem::path(image.name).filename();
  bool sizes = false;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--sizes") {
      sizes = true;
    } else if (option == "--as" && i + 1 < argc) {
      name = argv[++i];
    } else if ((option == "--max-size" || option == "--max-stack") && i + 1 < argc) {
      (option == "--max-size" ? max_size : max_stack) = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return Usage();
    }
  }
  Report report(name);

  std::optional<std::string> bytes = ii::ReadFile(image.name);
  std::optional<std::string> map_text = ii::ReadFile(map_path);
  if (!bytes || !map_text) {
    std::fprintf(stderr, "imageinspect: cannot read %s\n", (!bytes ? image.name : map_path).c_str());
    return 2;
  }
  image.bytes.assign(bytes->begin(), bytes->end());
  std::string error;
  std::optional<fmt::Headers> headers = fmt::ParseHeaders(image.bytes, &error);
  std::optional<std::vector<ii::Piece>> pieces = ii::ParseLinkerMap(*map_text, &error);
  if (!headers || !pieces) {
    std::fprintf(stderr, "imageinspect: %s: %s\n", (!headers ? image.name : map_path).c_str(),
                 error.c_str());
    return 2;
  }
  image.headers = *headers;

  CheckSections(image, report);
  const std::map<uint32_t, uint32_t> pointers = CheckRelocations(image, report);
  const std::vector<ii::Function> functions = CodeFunctions(*pieces);
  if (functions.empty()) report.Fail("the map lists no code");
  std::vector<ii::Instruction> code;
  if (!functions.empty()) {
    const uint32_t start = functions.front().start, end = functions.back().end;
    code = ii::ParseDisassembly(Disassemble(image, objdump, start, end, report), end);
    for (const ii::Instruction &in : ii::FloatingPointInstructions(code)) {
      report.Fail("floating-point or SSE code at " + Hex(in.address) + ": " + in.mnemonic + " " +
                  in.operands);
    }
  }

  if (sizes) PrintSizes(image, name, max_size, *pieces);
  if (max_size && image.bytes.size() > *max_size) {
    report.Fail(std::to_string(image.bytes.size()) + " bytes, more than " + std::to_string(*max_size));
  }
  if (max_stack) {
    const std::vector<uint32_t> roots = Handlers(image, functions, pointers, report);
    PrintStack(name, ii::BoundStack(functions, code, roots),
               static_cast<uint32_t>(*max_stack), report);
  }
  return report.failed() ? 1 : 0;
}
