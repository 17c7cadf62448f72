/*
 * Records which code blocks run by planting an int3 at the start of each and taking it out when it
 * is hit. ArmBlockMarks saves the original bytes and plants the marks; TakeBlockMark restores the
 * byte, notes the block and steps eip back so that the real instruction runs. A block therefore
 * traps once until RearmBlockMarks marks it again. The seen bytes sit in a shared mapping, so
 * forked processes add to one record, while the here list is each process's own.
 */
#include "sim/execution/BlockMarks.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/execution/CodePatch.h"

// The linker's bounds of the host build's module code (tools/peisim/cli/ModuleText.ld);
// weak, so that programs without the section link too.
extern "C" uint8_t __start_module_text[] __attribute__((weak));
extern "C" uint8_t __stop_module_text[] __attribute__((weak));

namespace sim {
namespace {

// A one-byte instruction, so a mark replaces just the first byte of its block.
constexpr uint8_t kInt3 = 0xCC;

// Index i means the same block in starts, original, armed and seen; here holds such indexes, not
// code offsets.
struct Marks {
  uint8_t *base = nullptr;
  size_t length = 0;
  std::vector<uint32_t> starts;   // sorted
  std::vector<uint8_t> original;  // the byte each mark replaced
  std::vector<uint8_t> armed;     // this process's copy of the code holds the mark
  uint8_t *seen = nullptr;        // shared with forked processes: a byte a block
  size_t seen_size = 0;
  std::vector<uint32_t> here;     // blocks this process saw, room for each once
  size_t here_count = 0;
};

Marks g_marks;

void ForgetSeen() {
  if (g_marks.seen != nullptr) munmap(g_marks.seen, g_marks.seen_size);
  g_marks.seen = nullptr;
  g_marks.seen_size = 0;
}

}  // namespace

std::string ArmBlockMarks(uint8_t *base, size_t length, const std::vector<uint32_t> &starts) {
  // Old marks must be out before the original bytes are read below, or an int3 could be saved as
  // original code.
  DisarmBlockMarks();
  std::vector<uint32_t> sorted = starts;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.empty()) return "no blocks to mark";
  // The list is sorted, so checking the last start covers them all.
  if (sorted.back() >= length) return "a block starts outside the code";
  const size_t seen_size = std::max<size_t>(sorted.size(), 1);
  void *seen = mmap(nullptr, seen_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (seen == MAP_FAILED) return std::string("cannot map the record of blocks seen: ") + std::strerror(errno);
  g_marks.base = base;
  g_marks.length = length;
  g_marks.starts = std::move(sorted);
  g_marks.original.resize(g_marks.starts.size());
  g_marks.armed.assign(g_marks.starts.size(), 0);
  g_marks.seen = static_cast<uint8_t *>(seen);
  g_marks.seen_size = seen_size;
  // Given its full size now, because the signal handler stores into it and must not allocate.
  g_marks.here.assign(g_marks.starts.size(), 0);
  g_marks.here_count = 0;
  for (size_t i = 0; i < g_marks.starts.size(); ++i) g_marks.original[i] = base[g_marks.starts[i]];
  RearmBlockMarks(std::vector<bool>(g_marks.starts.size(), true));
  return "";
}

void DisarmBlockMarks() {
  if (g_marks.base != nullptr) {
    WithWritableCode(g_marks.base, g_marks.length, [] {
      for (size_t i = 0; i < g_marks.starts.size(); ++i) {
        if (g_marks.armed[i]) g_marks.base[g_marks.starts[i]] = g_marks.original[i];
      }
    });
  }
  ForgetSeen();
  g_marks = Marks();
}

// Blocks beyond the end of a shorter `which` keep their state. Clearing a seen byte clears it for
// the forked processes as well.
void RearmBlockMarks(const std::vector<bool> &which) {
  if (g_marks.base == nullptr) return;
  WithWritableCode(g_marks.base, g_marks.length, [&] {
    for (size_t i = 0; i < g_marks.starts.size() && i < which.size(); ++i) {
      if (!which[i]) continue;
      g_marks.base[g_marks.starts[i]] = kInt3;
      g_marks.armed[i] = 1;
      g_marks.seen[i] = 0;
    }
  });
}

std::vector<bool> SeenBlocks() {
  std::vector<bool> seen(g_marks.starts.size());
  for (size_t i = 0; i < seen.size(); ++i) seen[i] = g_marks.seen[i] != 0;
  return seen;
}

// Returns indexes into the sorted starts and empties the list, so the next call reports only later
// hits.
std::vector<uint32_t> TakeBlocksSeenHere() {
  std::vector<uint32_t> seen(g_marks.here.begin(), g_marks.here.begin() + g_marks.here_count);
  g_marks.here_count = 0;
  return seen;
}

// Runs in the signal handler: no allocation, nothing but the mark's own byte touched.
bool TakeBlockMark(void *context) {
  if (g_marks.base == nullptr) return false;
  greg_t *registers = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  const uintptr_t after = static_cast<uint32_t>(registers[REG_EIP]);
  // After an int3, eip points one past it: a mark at base + 0x40 traps with base + 0x41, giving
  // offset 0x40. An address below base wraps to a huge offset and fails the range check.
  const uintptr_t offset = after - 1 - reinterpret_cast<uintptr_t>(g_marks.base);
  if (offset >= g_marks.length) return false;
  const auto at = std::lower_bound(g_marks.starts.begin(), g_marks.starts.end(), static_cast<uint32_t>(offset));
  if (at == g_marks.starts.end() || *at != offset) return false;
  const size_t index = static_cast<size_t>(at - g_marks.starts.begin());
  // With its mark already taken out, a trap here comes from the code itself and is left to the
  // caller.
  if (!g_marks.armed[index]) return false;
  uint8_t *mark = g_marks.base + offset;
  if (!WithWritableCode(mark, 1, [&] { *mark = g_marks.original[index]; })) return false;
  g_marks.armed[index] = 0;
  g_marks.seen[index] = 1;
  g_marks.here[g_marks.here_count++] = static_cast<uint32_t>(index);
  // Without this step back, execution would resume in the middle of the restored instruction.
  registers[REG_EIP] = static_cast<greg_t>(after - 1);
  return true;
}

std::pair<uint8_t *, size_t> HostModuleCode() {
  // Weak symbols are null when the program has no such section.
  if (__start_module_text == nullptr || __stop_module_text == nullptr) return {nullptr, 0};
  return {__start_module_text, static_cast<size_t>(__stop_module_text - __start_module_text)};
}

}  // namespace sim
