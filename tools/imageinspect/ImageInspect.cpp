/*
 * Reads i386 code through the text output of a linker and of objdump, and works out how much stack
 * that code can take. ParseLinkerMap turns a map into pieces sorted by address; DisassembleFile
 * runs objdump, and ParseDisassembly turns its AT&T text into instructions with lengths.
 * BoundStack takes such instructions, has a FlowWalker follow the paths of each function, and then
 * adds the depths up along the calls. A path that cannot be followed is cut short and leaves an
 * entry in the error list, so a bound holds only when that list is empty.
 */
#include "tools/imageinspect/ImageInspect.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

// POSIX leaves this declaration to the program; ProgramOutput passes it on so that the child runs
// in this process's environment.
extern char **environ;

namespace image_inspect {

namespace {

// compare clamps the count to the text's length, so a text shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Hex(uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

}  // namespace

// Cuts the parameters first, so that spaces and scopes inside them do not count, then what stands
// before the last space (a return type), then the scopes: "void a::B::Run(int)" gives "Run". A
// name that begins with a parenthesis comes back empty, and the companion's host build then keeps
// the whole name.
std::string ShortName(const std::string &demangled) {
  std::string name = demangled.substr(0, demangled.find('('));
  const size_t space = name.find_last_of(' ');
  if (space != std::string::npos) name = name.substr(space + 1);
  const size_t scope = name.rfind("::");
  if (scope != std::string::npos) name = name.substr(scope + 2);
  // A C symbol carries the i386 underscore that the linker added.
  if (demangled.find(' ') == std::string::npos && StartsWith(name, "_")) name = name.substr(1);
  return name;
}

// A section line opens a piece and a symbol line below it names that piece, so the order of the
// lines matters until the final sort. One malformed line rejects the whole map; error must then
// point to a string.
std::optional<std::vector<Piece>> ParseLinkerMap(const std::string &text, std::string *error) {
  // "ADDRESS  SIZE     ALIGN " then the output section, an input section indented by 8 or
  // a symbol indented by 16.
  static const std::regex line_form("([0-9a-fA-F]{8}) ([0-9a-fA-F]{8}) +[0-9]+ ( *)(.*)");
  std::vector<Piece> pieces;
  std::string output;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (number == 1 || line.empty()) continue;  // the column titles
    std::smatch m;
    if (!std::regex_match(line, m, line_form)) {
      *error = "line " + std::to_string(number) + " is not an address, a size and a name";
      return std::nullopt;
    }
    const uint32_t address = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    const uint32_t size = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
    // The pattern has already taken one space after the alignment, so this counts only the indent:
    // 0 for an output section, 8 for an input section, 16 for a symbol. The limits 1 and 9
    // tolerate one space more.
    const size_t indent = m[3].length();
    const std::string name = m[4];
    if (indent <= 1) {
      output = name;
    } else if (indent <= 9) {
      // The last ":(" is taken, as a path may hold one too. For "a.obj:(.text)", 13 characters
      // with open at 5, the input is the 5 characters from 7 on, ".text".
      const size_t open = name.rfind(":(");
      if (open == std::string::npos || name.back() != ')') {
        *error = "line " + std::to_string(number) + " names no input section";
        return std::nullopt;
      }
      // An empty section holds no bytes, and as a piece it would share its address with the
      // section that follows.
      if (size == 0) continue;
      Piece piece;
      piece.rva = address;
      piece.size = size;
      piece.output = output;
      piece.input = name.substr(open + 2, name.size() - open - 3);
      pieces.push_back(piece);
    } else if (!pieces.empty() && pieces.back().symbol.empty() && address == pieces.back().rva) {
      // The first symbol at the piece's own address names it. Aliases at the same address and
      // symbols further inside are passed over.
      pieces.back().symbol = ShortName(name);
    }
  }
  // Callers rely on the order: the image companion takes the first code piece's start and the last
  // one's end as the range to disassemble.
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece &a, const Piece &b) { return a.rva < b.rva; });
  return pieces;
}

// An empty file gives an empty string; only a file that cannot be opened gives no value.
std::optional<std::string> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program without a shell, so arguments need no quoting, and returns its standard output;
// its standard error stays this process's. argv must hold at least the program's name. Output from
// a program that fails or is killed by a signal is dropped, so a caller never parses half an
// answer.
std::optional<std::string> ProgramOutput(const std::vector<std::string> &argv) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::vector<char *> args;
  // The pointers borrow from argv, which outlives the spawn; the cast only satisfies the
  // signature, as posix_spawnp does not write to the strings.
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before the reading starts: while it is open, read never
  // reports the end of the output.
  close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (spawned == 0 && (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  // The pipe is drained before the wait below; a child with more output than the pipe holds would
  // otherwise block on writing while this process waited for its exit.
  close(pipe_ends[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

// Has objdump read the file as flat bytes, so it needs no knowledge of the image format. The range
// is in addresses, not file offsets, and end is exclusive. The -z keeps runs of zero bytes in the
// listing, which objdump otherwise skips.
std::optional<std::string> DisassembleFile(const std::string &objdump, const std::string &path,
                                           uint32_t file_offset, uint32_t start, uint32_t end) {
  char adjust[16], first[16], last[16];
  // In a flat file an address is the file offset, so the difference is added: with start 0x1000 at
  // offset 0x400 the adjustment is 0xc00, and the byte at 0x400 prints as 0x1000.
  std::snprintf(adjust, sizeof adjust, "0x%x", start - file_offset);  // so that objdump prints addresses
  std::snprintf(first, sizeof first, "0x%x", start);
  std::snprintf(last, sizeof last, "0x%x", end);
  return ProgramOutput({objdump, "-D", "-z", "--no-show-raw-insn", "-b", "binary", "-m", "i386",
                        std::string("--adjust-vma=") + adjust, std::string("--start-address=") + first,
                        std::string("--stop-address=") + last, path});
}

// Lines that are not "address:, tab, mnemonic", such as objdump's headings, are passed over. The
// end must be the one the disassembly was made with, as the last instruction's length comes from
// it.
std::vector<Instruction> ParseDisassembly(const std::string &text, uint32_t end) {
  static const std::regex line_form(" *([0-9a-f]+):\t([^ \t]+)[ \t]*(.*)");
  std::vector<Instruction> code;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, line_form)) continue;
    Instruction instruction;
    instruction.address = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    instruction.mnemonic = m[2];
    instruction.operands = m[3];
    // A prefix reads as the mnemonic; the instruction it modifies follows it.
    static const std::set<std::string> prefixes = {"rep", "repz", "repnz", "repe", "repne",
                                                   "lock", "data16", "addr16"};
    while (prefixes.count(instruction.mnemonic) != 0 && !instruction.operands.empty()) {
      // For "rep stos %al,%es:(%edi)" the mnemonic becomes "rep stos" and the operands
      // "%al,%es:(%edi)", so that operand patterns see no mnemonic.
      const size_t space = instruction.operands.find_first_of(" \t");
      instruction.mnemonic += " " + instruction.operands.substr(0, space);
      instruction.operands = space == std::string::npos
                                 ? ""
                                 : instruction.operands.substr(
                                       instruction.operands.find_first_not_of(" \t", space));
    }
    const size_t comment = instruction.operands.find(" #");
    if (comment != std::string::npos) instruction.operands.resize(comment);
    // objdump pads its columns; the patterns applied later match operands whole, so a trailing
    // space would make them miss.
    while (!instruction.operands.empty() && instruction.operands.back() == ' ') {
      instruction.operands.pop_back();
    }
    code.push_back(instruction);
  }
  // Without raw bytes in the listing, a length is the distance to the next address: instructions
  // at 0x10 and 0x13 give the first a length of 3.
  for (size_t i = 0; i < code.size(); ++i) {
    const uint32_t next = i + 1 < code.size() ? code[i + 1].address : end;
    code[i].length = next - code[i].address;
  }
  return code;
}

// Returns the instructions that touch x87, MMX or vector state, in their original order. Moves
// between %mm7 and a general register are exempt, but only as movd and only with these exact
// operands.
std::vector<Instruction> FloatingPointInstructions(const std::vector<Instruction> &code) {
  static const std::regex services_move("%mm7,%e(ax|bx|cx|dx|si|di|bp)|%e(ax|bx|cx|dx|si|di|bp),%mm7");
  static const std::regex vector_register("%(x|y|z)?mm[0-9]|%st");
  // These need a list of their own because they name no vector register: they take no operands, a
  // memory operand or a general register.
  static const std::set<std::string> state_instructions = {
      "emms", "wait", "ldmxcsr", "stmxcsr", "sfence", "lfence", "mfence", "movnti"};
  std::vector<Instruction> found;
  for (const Instruction &instruction : code) {
    const std::string &mnemonic = instruction.mnemonic;
    if (mnemonic == "movd" && std::regex_match(instruction.operands, services_move)) continue;
    // Every x87 mnemonic begins with f; no integer one does.
    if (StartsWith(mnemonic, "f") || state_instructions.count(mnemonic) != 0 ||
        StartsWith(mnemonic, "prefetch") ||
        std::regex_search(instruction.operands, vector_register)) {
      found.push_back(instruction);
    }
  }
  return found;
}

namespace {

// The stack state on entry to an instruction: bytes below the caller's stack pointer,
// the function's own return address included, and %ebp when it holds a known depth.
struct Depth {
  // On entry only the return address lies on the stack, so the depth is 4; after "push %ebp" it is
  // 8.
  int32_t esp = 4;
  // The value esp had when it was copied to %ebp; empty once %ebp holds anything else.
  std::optional<int32_t> ebp;
  bool operator==(const Depth &other) const { return esp == other.esp && ebp == other.ebp; }
};

// A call the function makes, with the depth at the call instruction.
struct Call {
  std::optional<uint32_t> target;  // a module function; none for the boundary
  // Excludes the return address that a call pushes, since the callee's own count starts at 4 with
  // it.
  int32_t depth = 0;               // what the callee's frame starts below
};

struct FunctionFlow {
  int32_t deepest = 4;  // within the function itself
  std::vector<Call> calls;
};

// Matches only when the whole operand is a hexadecimal address; a register or a "*" operand gives
// no value.
std::optional<uint32_t> DirectTarget(const std::string &operands) {
  static const std::regex direct("0x([0-9a-f]+)");
  std::smatch m;
  if (!std::regex_match(operands, m, direct)) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
}

// An indirect operand whose address is a constant: a pointer read from the module's own
// data, such as a jump table or a descriptor.
bool ThroughModuleData(const std::string &operands) {
  // Matches "*0x1234" and "*0x1234(,%eax,4)", but not "*%eax" or "*0x8(%eax)", whose address comes
  // from a base register; those count as calls over the boundary.
  static const std::regex absolute("\\*0x[0-9a-f]+(\\(,%e[a-z]+,[1248]\\))?");
  return std::regex_match(operands, absolute);
}

int32_t Immediate(const std::string &text) {
  // Goes through the unsigned type so that sign-extended immediates come out negative: "ffffff80"
  // is -128, and adding that to %esp deepens the stack by 128.
  return static_cast<int32_t>(static_cast<uint32_t>(std::stoul(text, nullptr, 16)));
}

// Follows every path of one function from its entry, carrying the stack depth along. It holds
// references only, so the function, the code, the index by address and the error list must outlive
// it.
class FlowWalker {
 public:
  FlowWalker(const Function &function, const std::vector<Instruction> &code,
             const std::map<uint32_t, size_t> &at, std::vector<std::string> &errors)
      : function_(function), code_(code), at_(at), errors_(errors) {}

  // Works through a list of instructions still to visit instead of recursing. Each instruction is
  // stepped through once, with the depth of its first arrival, which is what ends the walk in a
  // loop.
  FunctionFlow Walk() {
    FunctionFlow flow;
    std::map<size_t, Depth> seen;
    std::vector<std::pair<size_t, Depth>> work;
    auto start = at_.find(function_.start);
    if (start == at_.end()) {
      Fail(function_.start, "no instruction starts the function");
      return flow;
    }
    work.push_back({start->second, Depth{}});
    while (!work.empty()) {
      auto [index, depth] = work.back();
      work.pop_back();
      auto known = seen.find(index);
      if (known != seen.end()) {
        // Paths that meet must agree on the depth. A loop that pushes 4 bytes a round comes back
        // with 4 more than at first, and is reported here, since no finite depth would cover it.
        if (known->second.esp != depth.esp) {
          Fail(code_[index].address, "is reached with " + std::to_string(known->second.esp) +
                                         " and with " + std::to_string(depth.esp) +
                                         " bytes on the stack");
        }
        continue;
      }
      seen[index] = depth;
      Step(index, depth, flow, work);
    }
    return flow;
  }

 private:
  void Fail(uint32_t address, const std::string &what) {
    errors_.push_back(function_.name + " at " + Hex(address) + ": " + what);
  }

  bool Inside(uint32_t address) const {
    return address >= function_.start && address < function_.end;
  }

  // Falling through past the function's last instruction is an error: what lies there belongs to
  // other code, whose depth this walk does not know.
  void Continue(size_t index, const Depth &depth,
                std::vector<std::pair<size_t, Depth>> &work) {
    if (index + 1 >= code_.size() || !Inside(code_[index + 1].address)) {
      Fail(code_[index].address, "runs off the end of the function");
      return;
    }
    work.push_back({index + 1, depth});
  }

  void Branch(size_t index, uint32_t target, const Depth &depth,
              std::vector<std::pair<size_t, Depth>> &work) {
    auto found = at_.find(target);
    if (found == at_.end()) {
      Fail(code_[index].address, "jumps into the middle of an instruction");
      return;
    }
    work.push_back({found->second, depth});
  }

  // Applies one instruction to its own copy of the depth and queues the successors. A return
  // without queuing ends the path, either because control leaves the function or because the depth
  // can no longer be told.
  void Step(size_t index, Depth depth, FunctionFlow &flow,
            std::vector<std::pair<size_t, Depth>> &work) {
    static const std::regex adjust("\\$0x([0-9a-f]+),%esp");
    static const std::regex lea_esp("(-?0x[0-9a-f]+)?\\(%e(sp|bp)\\),%esp");
    const Instruction &in = code_[index];
    const std::string &op = in.mnemonic;
    const std::string &args = in.operands;
    std::smatch m;
    flow.deepest = std::max(flow.deepest, depth.esp);

    // In AT&T order the destination comes last, so this asks whether the last operand is the
    // register itself; "(%esp)" is not. A compare ending in the register counts as a write too,
    // which errs towards giving up a known depth.
    auto writes = [&](const std::string &reg) {
      return args == reg || (args.size() > reg.size() &&
                             args.compare(args.size() - reg.size() - 1, reg.size() + 1,
                                          "," + reg) == 0);
    };

    if (op == "ret" || op == "retl") {
      if (depth.esp != 4) {
        Fail(in.address, "returns with " + std::to_string(depth.esp - 4) +
                             " bytes of its own on the stack");
      }
      return;
    }
    if (op == "hlt" || op == "ud2" || op == "int3") return;
    if (op == "(bad)") {
      Fail(in.address, "holds bytes that are no instruction");
      return;
    }
    if (op == "call" || op == "calll") {
      if (StartsWith(args, "*")) {
        if (ThroughModuleData(args)) {
          Fail(in.address, "calls through a pointer in the module's data: module code the bound cannot follow");
          return;
        }
        // The callee beyond the boundary is charged only for its return address, here and in
        // BoundStack.
        flow.deepest = std::max(flow.deepest, depth.esp + 4);
        flow.calls.push_back({std::nullopt, depth.esp});
      } else if (std::optional<uint32_t> target = DirectTarget(args)) {
        flow.calls.push_back({*target, depth.esp});
      } else {
        Fail(in.address, "calls " + args);
        return;
      }
      // The walk goes on at the same depth, taking it that the callee removes its return address
      // and nothing more.
      Continue(index, depth, work);
      return;
    }
    if (op == "jmp" || op == "jmpl") {
      if (StartsWith(args, "*")) {
        if (ThroughModuleData(args)) {
          Fail(in.address, "jumps through a table: a path the bound cannot follow");
          return;
        }
        // A tail call through an interface: the boundary takes this frame's place.
        flow.calls.push_back({std::nullopt, depth.esp - 4});
        return;
      }
      std::optional<uint32_t> target = DirectTarget(args);
      if (!target) {
        Fail(in.address, "jumps to " + args);
      } else if (Inside(*target)) {
        Branch(index, *target, depth, work);
      } else {
        // A tail call: the callee's frame replaces this one, return address and all.
        flow.calls.push_back({*target, depth.esp - 4});
      }
      return;
    }
    if ((StartsWith(op, "j") || StartsWith(op, "loop")) && DirectTarget(args)) {
      const uint32_t target = *DirectTarget(args);
      if (!Inside(target)) {
        Fail(in.address, "branches out of the function");
        return;
      }
      // Either way may be taken, so both the target and the next instruction are queued with the
      // same depth.
      Branch(index, target, depth, work);
      Continue(index, depth, work);
      return;
    }

    if (StartsWith(op, "push")) {
      if (op == "pusha" || op == "pushal" || op == "pushw") {
        Fail(in.address, op + " is not expected in module code");
        return;
      }
      depth.esp += 4;
    } else if (StartsWith(op, "pop")) {
      if (op == "popa" || op == "popal" || op == "popw" || args == "%esp") {
        Fail(in.address, op + " " + args + " is not expected in module code");
        return;
      }
      // The register now holds a value from the stack, usually the caller's, and no longer marks a
      // depth in this frame.
      if (args == "%ebp") depth.ebp.reset();
      depth.esp -= 4;
    } else if ((op == "sub" || op == "subl") && std::regex_match(args, m, adjust)) {
      // "sub $0x1c,%esp" at entry takes the depth from 4 to 32, and the matching add brings it
      // back to the 4 that ret demands.
      depth.esp += Immediate(m[1]);
    } else if ((op == "add" || op == "addl") && std::regex_match(args, m, adjust)) {
      depth.esp -= Immediate(m[1]);
    } else if (op == "lea" && std::regex_match(args, m, lea_esp)) {
      const int32_t offset = m[1].matched ? static_cast<int32_t>(std::stol(m[1], nullptr, 16)) : 0;
      if (m[2] == "sp") {
        depth.esp -= offset;
      } else if (depth.ebp) {
        // Offsets count upwards and depths downwards, hence the minus: with %ebp at depth 8, "lea
        // -0xc(%ebp),%esp" gives 8 + 12 = 20.
        depth.esp = *depth.ebp - offset;
      } else {
        Fail(in.address, "sets %esp from %ebp, whose depth is not known");
        return;
      }
    } else if (op == "mov" && args == "%esp,%ebp") {
      depth.ebp = depth.esp;
    } else if ((op == "mov" && args == "%ebp,%esp") || op == "leave") {
      if (!depth.ebp) {
        Fail(in.address, "sets %esp from %ebp, whose depth is not known");
        return;
      }
      depth.esp = *depth.ebp;
      // leave also pops the saved %ebp, so 4 bytes more go and the register's depth is lost.
      if (op == "leave") {
        depth.esp -= 4;
        depth.ebp.reset();
      }
    } else if (writes("%esp") || writes("%sp") || (StartsWith(op, "xchg") && args.find("%esp") != std::string::npos)) {
      // Aligning the stack with "and $0xfffffff0,%esp" ends up here: how far it moves depends on
      // the value at run time.
      Fail(in.address, "changes %esp in a way the bound cannot follow: " + op + " " + args);
      return;
    } else if (writes("%ebp") || writes("%bp")) {
      // Losing %ebp is no error by itself; one follows only if %esp is later restored from it.
      depth.ebp.reset();
    }
    // Recorded after the instruction's effect, so that a push or sub counts even if the path fails
    // at the next step.
    flow.deepest = std::max(flow.deepest, depth.esp);
    Continue(index, depth, work);
  }

  const Function &function_;
  const std::vector<Instruction> &code_;
  const std::map<uint32_t, size_t> &at_;
  std::vector<std::string> &errors_;
};

}  // namespace

// Walks each function alone first, then combines the results from the roots down. Functions that
// no root reaches are walked too, so their errors also show up in the result.
StackAnalysis BoundStack(const std::vector<Function> &functions,
                         const std::vector<Instruction> &code, const std::vector<uint32_t> &roots) {
  StackAnalysis analysis;
  std::map<uint32_t, size_t> at;
  for (size_t i = 0; i < code.size(); ++i) at[code[i].address] = i;
  std::map<uint32_t, const Function *> by_start;
  for (const Function &f : functions) by_start[f.start] = &f;

  std::map<uint32_t, FunctionFlow> flows;
  for (const Function &f : functions) {
    flows[f.start] = FlowWalker(f, code, at, analysis.errors).Walk();
  }

  // The deepest point below each function, found depth first; a function met again on
  // the way down is recursion, which no bound covers.
  std::map<uint32_t, StackBound> bounds;
  std::vector<uint32_t> way;
  std::function<StackBound(uint32_t)> bound = [&](uint32_t start) -> StackBound {
    // A function's bound does not depend on its caller, so it is computed once and reused.
    auto done = bounds.find(start);
    if (done != bounds.end()) return done->second;
    const Function &f = *by_start.at(start);
    // With A > B > C on the way and C calling B, the message reads "B > C > B". Zero bytes are
    // returned so that the search ends, and the error marks the bound as void.
    if (std::find(way.begin(), way.end(), start) != way.end()) {
      std::string cycle;
      for (auto it = std::find(way.begin(), way.end(), start); it != way.end(); ++it) {
        cycle += by_start.at(*it)->name + " > ";
      }
      analysis.errors.push_back("recursion: " + cycle + f.name);
      return {0, {f.name}};
    }
    way.push_back(start);
    const FunctionFlow &flow = flows.at(start);
    // Starts from the function's own deepest point, which may lie deeper than any of its calls
    // reaches.
    StackBound best{static_cast<uint32_t>(flow.deepest), {f.name}};
    for (const Call &call : flow.calls) {
      StackBound below{4, {}};  // the boundary: its return address only
      if (call.target) {
        if (by_start.count(*call.target) == 0) {
          analysis.errors.push_back(f.name + " calls " + Hex(*call.target) +
                                    ", which starts no function of the module");
          continue;
        }
        below = bound(*call.target);
      }
      // A call made at depth 32 to a function that needs 12 bytes totals 44. Only a larger total
      // replaces the path, so the first of equals stays.
      const uint32_t total = static_cast<uint32_t>(call.depth) + below.bytes;
      if (total > best.bytes) {
        best.bytes = total;
        best.path = {f.name};
        best.path.insert(best.path.end(), below.path.begin(), below.path.end());
      }
    }
    way.pop_back();
    bounds[start] = best;
    return best;
  };

  for (uint32_t root : roots) {
    if (by_start.count(root) == 0) {
      analysis.errors.push_back("handler at " + Hex(root) + " starts no function of the module");
      continue;
    }
    analysis.roots[by_start.at(root)->name] = bound(root);
  }
  return analysis;
}

}  // namespace image_inspect
