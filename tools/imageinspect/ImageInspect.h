// What the build checks and reports of the linked firmware image, from the image's own
// bytes, the linker's map of it and a disassembly of its code: the layout by function
// and table, and the stack the module can use below each handler.
#ifndef TOOLS_IMAGEINSPECT_IMAGEINSPECT_H_
#define TOOLS_IMAGEINSPECT_IMAGEINSPECT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace image_inspect {

// One input section that the linker placed in the image, with the symbol it holds.
struct Piece {
  uint32_t rva = 0;
  uint32_t size = 0;
  std::string output;  // the image section it went to (".text", ".reloc")
  std::string input;   // its section in the object (".text", ".rdata")
  std::string symbol;  // a short name: "OnFinalize", "kPatterns"; empty when none
  bool code() const { return input == ".text" || input.rfind(".text$", 0) == 0; }
};

// The pieces of an lld /lldmap listing, in address order. Returns nullopt and sets
// `error` when a line does not have the listing's form.
std::optional<std::vector<Piece>> ParseLinkerMap(const std::string &text, std::string *error);

// The short name of a demangled symbol: its unqualified identifier, without the type, the
// parameters or a C underscore ("unsigned int __cdecl OnFinalize(...)" -> "OnFinalize").
std::string ShortName(const std::string &demangled);

// One decoded instruction: AT&T mnemonic and operands, as objdump prints them.
struct Instruction {
  uint32_t address = 0;
  uint32_t length = 0;
  std::string mnemonic;
  std::string operands;
};

// The whole of the file at `path`, or nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string &path);

// Runs a program and returns what it printed, or nullopt when it could not run or failed.
std::optional<std::string> ProgramOutput(const std::vector<std::string> &argv);

// objdump's listing of the i386 code at addresses `start` to `end` of the file at `path`,
// whose byte at `file_offset` lies at `start`; nullopt when objdump fails.
std::optional<std::string> DisassembleFile(const std::string &objdump, const std::string &path,
                                           uint32_t file_offset, uint32_t start, uint32_t end);

// The instructions of an `objdump -d --no-show-raw-insn` listing, lengths taken from the
// next address (the last one ends at `end`).
std::vector<Instruction> ParseDisassembly(const std::string &text, uint32_t end);

// Instructions that are floating-point, MMX or SSE, other than the moves between MM7 and
// a general register that keep the services pointer.
std::vector<Instruction> FloatingPointInstructions(const std::vector<Instruction> &code);

struct Function {
  std::string name;
  uint32_t start = 0;
  uint32_t end = 0;
};

// The deepest the stack gets below a handler: bytes from its own return address down to
// the return address of the last call it makes, arguments included. A call through a
// register (a PPI or the services table) ends at the boundary and counts its return
// address only.
struct StackBound {
  uint32_t bytes = 0;
  std::vector<std::string> path;  // the handler, then the functions down to the deepest point
};

struct StackAnalysis {
  std::map<std::string, StackBound> roots;  // by handler
  std::vector<std::string> errors;          // what keeps the graph from being bounded
};

// Bounds the stack of each root (a function start) over the functions' code.
StackAnalysis BoundStack(const std::vector<Function> &functions,
                         const std::vector<Instruction> &code, const std::vector<uint32_t> &roots);

}  // namespace image_inspect

#endif  // TOOLS_IMAGEINSPECT_IMAGEINSPECT_H_
