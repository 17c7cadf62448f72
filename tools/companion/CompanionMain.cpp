// companion: writes the companion file of a build of the module, the facts that peisim's
// coverage (and a debugger) need of code that carries no debug data itself: where each
// function and basic block of the module's code lies, and the source line of each
// instruction with the functions inlined there.
//
//   companion image PE32 TE DEBUG_PE32 MAP OBJDUMP SYMBOLIZER SOURCE_ROOT OUT
//   companion host EXECUTABLE SECTION OBJDUMP SYMBOLIZER SOURCE_ROOT OUT
//   companion gdb-symbols COMPANION PE32 OUT
//
// image: PE32 and TE are the shipped images; DEBUG_PE32 is a second link of the same
// objects with a PDB, whose sections must hold the shipped bytes unchanged (the link only
// appends its debug directory to the code section): the companion is refused otherwise.
// Offsets are RVAs, which a PE32 and its TE share. host: the module's code in peisim, the
// section SECTION of EXECUTABLE; offsets count from the section's start.
//
// The file is JSON; see docs/coverage.md for its fields.
//
// gdb-symbols: the image's symbols and line table for gdb, from its companion file, as
// assembly for the GNU assembler: the shipped code's bytes at their RVAs (from RVA 0, so
// that the linked file's addresses are RVAs), a label a function and a .loc an
// instruction (its innermost source line). gdb reads no PDB, and a DWARF link of the image
// makes other code; this file describes the shipped code itself.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/support/ImageFormat.h"
#include "tools/imageinspect/ImageInspect.h"
#include "tools/peisim/support/Sha256.h"

namespace {

namespace fmt = sim::image_format;
namespace ii = image_inspect;
using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "companion: %s\n", what.c_str());
  std::exit(1);
}

std::string Read(const std::string &path) {
  std::optional<std::string> text = ii::ReadFile(path);
  if (!text) Fail("cannot read " + path);
  return *text;
}

// The code to describe: where it lies in a file, the address it has there, its functions.
struct Code {
  std::string file;         // the file objdump and the symbolizer read
  uint32_t file_offset = 0; // of the code's first byte
  uint32_t start = 0;       // the address of that byte, as the symbolizer takes it
  uint32_t end = 0;
  uint32_t base = 0;        // what offsets in the companion count from
  std::vector<std::pair<uint32_t, uint32_t>> functions;  // [start, end) of each function
};

// One source location of an instruction: innermost first, then the functions it is inlined in.
struct Frame {
  std::string file;
  unsigned line = 0;
  std::string function;
};

bool IsJump(const std::string &mnemonic) { return !mnemonic.empty() && mnemonic[0] == 'j'; }
bool EndsBlock(const std::string &mnemonic) {
  return IsJump(mnemonic) || mnemonic.rfind("ret", 0) == 0 || mnemonic == "ud2" || mnemonic == "int3" ||
         mnemonic == "hlt";
}

// The instructions of the code's functions, in address order.
std::vector<ii::Instruction> Instructions(const Code &code, const std::string &objdump) {
  std::optional<std::string> text = ii::DisassembleFile(objdump, code.file, code.file_offset, code.start, code.end);
  if (!text) Fail("cannot disassemble " + code.file + " with " + objdump);
  std::vector<ii::Instruction> all = ii::ParseDisassembly(*text, code.end), kept;
  for (const ii::Instruction &in : all) {
    for (const auto &[first, last] : code.functions) {
      if (in.address >= first && in.address < last) {
        kept.push_back(in);
        break;
      }
    }
  }
  return kept;
}

// Basic blocks: each starts at a function's entry, at the target of a jump, or after an
// instruction that does not fall through to the next one or may branch elsewhere.
std::vector<std::pair<uint32_t, uint32_t>> Blocks(const Code &code, const std::vector<ii::Instruction> &instructions) {
  std::set<uint32_t> leaders;
  for (const auto &function : code.functions) leaders.insert(function.first);
  for (size_t i = 0; i < instructions.size(); ++i) {
    const ii::Instruction &in = instructions[i];
    if (IsJump(in.mnemonic)) {
      static const std::regex direct("0x([0-9a-f]+)");
      std::smatch m;
      if (std::regex_match(in.operands, m, direct)) leaders.insert(static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)));
    }
    if (EndsBlock(in.mnemonic) && i + 1 < instructions.size()) leaders.insert(instructions[i + 1].address);
  }
  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  for (size_t i = 0; i < instructions.size(); ++i) {
    const ii::Instruction &in = instructions[i];
    const bool contiguous = !blocks.empty() && blocks.back().second == in.address;
    if (leaders.count(in.address) != 0 || !contiguous) {
      blocks.push_back({in.address, in.address + in.length});
    } else {
      blocks.back().second = in.address + in.length;
    }
  }
  return blocks;
}

// A function's name without the anonymous namespace, which CodeView and DWARF spell
// differently: the host build's and the image's names then agree.
std::string PlainName(std::string name) {
  for (const std::string prefix : {"`anonymous namespace'::", "(anonymous namespace)::"}) {
    if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
  }
  return name;
}

// Every instruction's source frames, from llvm-symbolizer run once over all of them.
std::vector<std::vector<Frame>> Locate(const Code &code, const std::vector<ii::Instruction> &instructions,
                                       const std::string &symbolizer) {
  std::string addresses;
  for (const ii::Instruction &in : instructions) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x ", in.address);
    addresses += text;
  }
  std::vector<std::string> argv = {symbolizer, "--obj=" + code.file, "--inlining", "--functions=short",
                                   "--demangle", "--output-style=JSON"};
  // The addresses go on the command line: a few thousand fit easily.
  std::istringstream list(addresses);
  for (std::string a; list >> a;) argv.push_back(a);
  std::optional<std::string> text = ii::ProgramOutput(argv);
  if (!text) Fail("cannot read the line table of " + code.file + " with " + symbolizer);
  // With the addresses on its command line it prints one JSON array, an answer each.
  const Json answers = Json::parse(*text, nullptr, false);
  if (!answers.is_array()) Fail("the symbolizer's answer is not a JSON array");
  std::vector<std::vector<Frame>> frames;
  for (const Json &answer : answers) {
    if (!answer.contains("Symbol")) Fail("the symbolizer found no symbol at " + answer.value("Address", "?"));
    std::vector<Frame> here;
    for (const Json &symbol : answer["Symbol"]) {
      const std::string file = symbol.value("FileName", "");
      const unsigned number = symbol.value("Line", 0u);
      if (file.empty() || number == 0) continue;
      here.push_back({file, number, PlainName(symbol.value("FunctionName", ""))});
    }
    frames.push_back(std::move(here));
  }
  if (frames.size() != instructions.size()) Fail("the symbolizer answered for a different number of addresses");
  return frames;
}

// The JSON of the code: functions, blocks and the instructions' lines, with files named
// relative to the source root (files outside it keep their path).
Json Describe(const Code &code, const std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> &names,
              const std::string &objdump, const std::string &symbolizer, const std::string &source_root) {
  const std::vector<ii::Instruction> instructions = Instructions(code, objdump);
  if (instructions.empty()) Fail(code.file + ": no code to describe");
  const std::vector<std::vector<Frame>> frames = Locate(code, instructions, symbolizer);
  const std::string root = source_root + "/";
  std::vector<std::string> files;
  std::map<std::string, size_t> file_index;
  auto index_of = [&](std::string path) {
    if (path.rfind(root, 0) == 0) path = path.substr(root.size());
    auto [at, added] = file_index.emplace(path, files.size());
    if (added) files.push_back(path);
    return at->second;
  };
  Json lines = Json::array();
  for (size_t i = 0; i < instructions.size(); ++i) {
    Json located = Json::array();
    for (const Frame &frame : frames[i]) located.push_back({index_of(frame.file), frame.line, frame.function});
    lines.push_back({instructions[i].address - code.base, instructions[i].length, located});
  }
  Json functions = Json::array();
  for (const auto &[name, range] : names) {
    functions.push_back({{"name", name}, {"start", range.first - code.base}, {"end", range.second - code.base}});
  }
  Json blocks = Json::array();
  for (const auto &[first, last] : Blocks(code, instructions)) blocks.push_back({first - code.base, last - code.base});
  Json out;
  out["source_root"] = source_root;
  out["files"] = files;
  out["functions"] = functions;
  out["blocks"] = blocks;
  out["instructions"] = lines;
  return out;
}

int WriteText(const std::string &text, const std::string &path) {
  std::FILE *file = std::fopen(path.c_str(), "w");
  if (file == nullptr) Fail("cannot write " + path);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) Fail("cannot write " + path);
  return 0;
}

int Write(const Json &out, const std::string &path) { return WriteText(out.dump() + "\n", path); }

fmt::Headers Headers(const std::vector<uint8_t> &bytes, const std::string &path) {
  std::string error;
  std::optional<fmt::Headers> headers = fmt::ParseHeaders(bytes, &error);
  if (!headers) Fail(path + ": " + error);
  return *headers;
}

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// The shipped image's sections must be in the debug link with the same bytes, and at the
// same RVAs but for the base relocations, which follow the code the debug directory
// lengthened; the debug link may only add bytes after each section's own.
void CheckSameCode(const std::string &shipped_path, const std::vector<uint8_t> &shipped,
                   const std::string &debug_path, const std::vector<uint8_t> &debug) {
  const fmt::Headers a = Headers(shipped, shipped_path), b = Headers(debug, debug_path);
  for (const fmt::Section &s : a.sections) {
    auto match = std::find_if(b.sections.begin(), b.sections.end(), [&](const fmt::Section &t) { return t.name == s.name; });
    if (match == b.sections.end() || (match->rva != s.rva && s.name != ".reloc") || match->raw_size < s.raw_size ||
        !std::equal(shipped.begin() + a.FileOffset(s.raw_offset),
                    shipped.begin() + a.FileOffset(s.raw_offset) + std::min(s.raw_size, s.virtual_size),
                    debug.begin() + b.FileOffset(match->raw_offset))) {
      Fail(debug_path + ": section " + s.name + " differs from the shipped image " + shipped_path +
           ": the debug link did not make the same code");
    }
  }
}

// The host build: the module's code in a section of the executable, described from the
// section's start, with the section's SHA-256 as its identity (the executable is not
// position-independent, so the bytes in memory are the file's).
int HostCompanion(char **argv) {
  const std::string executable = argv[0], section = argv[1], objdump = argv[2], symbolizer = argv[3];
  const std::string source_root = argv[4], out_path = argv[5];
  std::optional<std::string> headers = ii::ProgramOutput({objdump, "-h", "-j", section, executable});
  static const std::regex header_form(" *[0-9]+ +(\\S+) +([0-9a-f]+) +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+).*");
  Code code;
  code.file = executable;
  bool found = false;
  std::istringstream lines(headers.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, header_form) || m[1] != section) continue;
    const uint32_t size = std::stoul(m[2], nullptr, 16);
    code.start = code.base = std::stoul(m[3], nullptr, 16);
    code.end = code.start + size;
    code.file_offset = std::stoul(m[4], nullptr, 16);
    found = true;
  }
  if (!found) Fail(executable + ": no section " + section);
  // The functions: the symbol table's entries in the section.
  std::optional<std::string> symbols = ii::ProgramOutput({objdump, "-t", "-C", "-j", section, executable});
  static const std::regex symbol_form("([0-9a-f]+) .{6}F \\S+\t([0-9a-f]+) +(?:\\.hidden +)?(.*)");
  std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> names;
  std::istringstream table(symbols.value_or(""));
  for (std::string line; std::getline(table, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, symbol_form)) continue;
    const uint32_t start = std::stoul(m[1], nullptr, 16), size = std::stoul(m[2], nullptr, 16);
    if (size == 0) continue;
    code.functions.push_back({start, start + size});
    const std::string name = ii::ShortName(m[3]);
    names.push_back({name.empty() ? std::string(m[3]) : name, {start, start + size}});
  }
  if (code.functions.empty()) Fail(executable + ": no functions in section " + section);
  std::sort(code.functions.begin(), code.functions.end());
  std::sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
  const std::string bytes = Read(executable);
  if (uint64_t{code.file_offset} + (code.end - code.start) > bytes.size()) Fail(executable + ": section " + section + " runs past the file");

  Json out;
  out["companion"] = 1;
  out["build"] = "host";
  out["code_sha256"] = peisim::Sha256Hex(std::string_view(bytes).substr(code.file_offset, code.end - code.start));
  out["code_size"] = code.end - code.start;
  out.update(Describe(code, names, objdump, symbolizer, source_root));
  return Write(out, out_path);
}

int ImageCompanion(char **argv) {
  const std::string pe32_path = argv[0], te_path = argv[1], debug_path = argv[2], map_path = argv[3];
  const std::string objdump = argv[4], symbolizer = argv[5], source_root = argv[6], out_path = argv[7];
  const std::string pe32 = Read(pe32_path), te = Read(te_path), debug = Read(debug_path);
  CheckSameCode(pe32_path, Bytes(pe32), debug_path, Bytes(debug));
  std::string error;
  std::optional<std::vector<ii::Piece>> pieces = ii::ParseLinkerMap(Read(map_path), &error);
  if (!pieces) Fail(map_path + ": " + error);

  Code code;
  code.file = debug_path;
  std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> names;
  for (const ii::Piece &p : *pieces) {
    if (!p.code()) continue;
    code.functions.push_back({p.rva, p.rva + p.size});
    names.push_back({p.symbol.empty() ? fmt::Hex(p.rva) : p.symbol, {p.rva, p.rva + p.size}});
  }
  if (code.functions.empty()) Fail(map_path + ": the map lists no code");
  code.start = code.functions.front().first;
  code.end = code.functions.back().second;
  const fmt::Headers headers = Headers(Bytes(debug), debug_path);
  bool found = false;
  for (const fmt::Section &s : headers.sections) {
    if (code.start >= s.rva && code.end <= s.rva + s.raw_size) {
      code.file_offset = headers.FileOffset(s.raw_offset) + (code.start - s.rva);
      found = true;
    }
  }
  if (!found) Fail(debug_path + ": the code lies outside its sections");

  Json out;
  out["companion"] = 1;
  out["build"] = "image";
  // Either shipped file is this build: a TE keeps its PE32's sections and RVAs.
  out["images"] = {{{"name", std::string(std::filesystem::path(pe32_path).filename())}, {"sha256", peisim::Sha256Hex(pe32)}},
                   {{"name", std::string(std::filesystem::path(te_path).filename())}, {"sha256", peisim::Sha256Hex(te)}}};
  out.update(Describe(code, names, objdump, symbolizer, source_root));
  return Write(out, out_path);
}

// gas takes any symbol name in quotes; a name two functions share gets a suffix.
std::string SymbolName(const std::string &name, std::map<std::string, int> &used) {
  std::string symbol = name;
  if (const int seen = used[name]++; seen > 0) symbol += "." + std::to_string(seen);
  std::string quoted = "\"";
  for (const char c : symbol) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

int GdbSymbols(char **argv) {
  const std::string companion_path = argv[0], pe32_path = argv[1], out_path = argv[2];
  Json companion;
  try {
    companion = Json::parse(Read(companion_path));
  } catch (const Json::exception &e) {
    Fail(companion_path + ": " + e.what());
  }
  if (companion.value("build", "") != "image") Fail(companion_path + ": not the companion of an image");
  const std::string pe32 = Read(pe32_path);
  if (companion["images"][0]["sha256"] != peisim::Sha256Hex(pe32)) Fail(pe32_path + ": not the image of " + companion_path);
  const fmt::Headers headers = Headers(Bytes(pe32), pe32_path);
  // The shipped bytes at each RVA of the code.
  const auto byte_at = [&](uint32_t rva) -> int {
    for (const fmt::Section &s : headers.sections) {
      if (rva >= s.rva && rva < s.rva + std::min(s.raw_size, s.virtual_size)) {
        return static_cast<uint8_t>(pe32[headers.FileOffset(s.raw_offset) + (rva - s.rva)]);
      }
    }
    return -1;
  };

  std::ostringstream out;
  out << "# The symbols and line table of " << std::filesystem::path(pe32_path).filename().string()
      << " for gdb, written by the companion tool from " << std::filesystem::path(companion_path).filename().string()
      << ".\n\t.text\n";
  const std::string root = companion["source_root"];
  const Json &files = companion["files"];
  for (size_t i = 0; i < files.size(); ++i) {
    out << "\t.file " << i + 1 << " \"" << root << "/" << files[i].get<std::string>() << "\"\n";
  }
  std::map<uint32_t, std::string> starts, ends;
  std::map<std::string, int> used;
  uint32_t first = UINT32_MAX, last = 0;
  for (const Json &f : companion["functions"]) {
    const uint32_t start = f["start"], end = f["end"];
    const std::string symbol = SymbolName(f["name"], used);
    starts[start] += "\t.globl " + symbol + "\n\t.type " + symbol + ", @function\n" + symbol + ":\n";
    ends[end] += "\t.size " + symbol + ", .-" + symbol + "\n";
    first = std::min(first, start);
    last = std::max(last, end);
  }
  if (first >= last) Fail(companion_path + ": no functions");
  std::map<uint32_t, std::pair<unsigned, unsigned>> lines;  // RVA: file number, line
  for (const Json &instruction : companion["instructions"]) {
    const Json &frames = instruction[2];
    if (frames.empty()) continue;
    lines[instruction[0]] = {frames[0][0].get<unsigned>() + 1, frames[0][1].get<unsigned>()};
  }
  out << "\t.skip " << first << "\n";
  for (uint32_t rva = first; rva < last; ++rva) {
    if (const auto end = ends.find(rva); end != ends.end()) out << end->second;
    if (const auto start = starts.find(rva); start != starts.end()) out << start->second;
    // gas places a .loc at the address where the next .loc comes: said twice, the first
    // lands at this instruction's address, and the second is replaced by the next's.
    if (const auto line = lines.find(rva); line != lines.end()) {
      for (int twice = 0; twice < 2; ++twice) out << "\t.loc " << line->second.first << " " << line->second.second << "\n";
    }
    const int byte = byte_at(rva);
    if (byte < 0) Fail(pe32_path + ": RVA " + fmt::Hex(rva) + " of a function lies in no section");
    out << "\t.byte " << byte << "\n";
  }
  if (const auto end = ends.find(last); end != ends.end()) out << end->second;
  return WriteText(out.str(), out_path);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::string(argv[1]) == "gdb-symbols") return GdbSymbols(argv + 2);
  if (argc == 10 && std::string(argv[1]) == "image") return ImageCompanion(argv + 2);
  if (argc == 8 && std::string(argv[1]) == "host") return HostCompanion(argv + 2);
  std::fprintf(stderr,
               "usage: companion image PE32 TE DEBUG_PE32 MAP OBJDUMP SYMBOLIZER SOURCE_ROOT OUT\n"
               "       companion host EXECUTABLE SECTION OBJDUMP SYMBOLIZER SOURCE_ROOT OUT\n"
               "       companion gdb-symbols COMPANION PE32 OUT\n");
  return 2;
}
