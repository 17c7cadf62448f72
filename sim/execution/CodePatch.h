// Writing into module code while it runs (coverage marks, a debugger's breakpoints): its
// pages are read-only and executable, and stay executable while a byte changes, since
// other code may share them.
#ifndef SIM_EXECUTION_CODEPATCH_H_
#define SIM_EXECUTION_CODEPATCH_H_

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sim {

// How often module code has changed in this process: every write through WithWritableCode
// and every image loaded counts one. Module code is read-only otherwise, so a copy of it
// taken at one count is still the code while the count stands.
inline std::atomic<uint64_t> g_code_changes{0};
inline uint64_t CodeChanges() { return g_code_changes.load(); }
inline void CountCodeChange() { g_code_changes.fetch_add(1); }

// Makes the pages of [at, at + size) writable for `write`, then read-only and executable
// again. Returns false when the pages cannot be made writable or put back.
template <typename Write>
bool WithWritableCode(uint8_t *at, size_t size, const Write &write) {
  constexpr uintptr_t kPageSize = 4096;
  const uintptr_t first = reinterpret_cast<uintptr_t>(at) & ~(kPageSize - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + size + kPageSize - 1) & ~(kPageSize - 1);
  void *page = reinterpret_cast<void *>(first);
  if (mprotect(page, end - first, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) return false;
  write();
  CountCodeChange();
  return mprotect(page, end - first, PROT_READ | PROT_EXEC) == 0;
}

}  // namespace sim

#endif  // SIM_EXECUTION_CODEPATCH_H_
