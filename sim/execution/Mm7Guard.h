// The module's services pointer in MM7, kept across peisim's code.
//
// The module keeps its services pointer in MM7, and host code that touches x87 state
// (any floating point, formatting of doubles, libm) overwrites that register. So the entry
// stub of every call from module code into peisim keeps MM7 and runs emms (HostState.h),
// and HostEntry (ModuleBoundary.h) restores the module's MM7 before the call returns.
// Calls from peisim into the module load the module's MM7 just before the call and read it
// back right after.
#ifndef SIM_EXECUTION_MM7GUARD_H_
#define SIM_EXECUTION_MM7GUARD_H_

#include <cstdint>

namespace sim {

// The value MM7 holds before the module stores its pointer: recognisable, and never a
// valid services pointer.
constexpr uint64_t kMm7Poison = 0x5A5A5A5A5A5A5A5Aull;

// Always inlined: they run at every call between the module and peisim, inside the
// boundary's code.
__attribute__((always_inline)) inline uint64_t ReadMm7() {
  uint64_t value;
  asm volatile("movq %%mm7, %0" : "=m"(value));
  return value;
}
__attribute__((always_inline)) inline void WriteMm7(const uint64_t &value) {
  asm volatile("movq %0, %%mm7" : : "m"(value));
}

// Leaves MMX state for x87 code.
inline void Emms() { asm volatile("emms"); }

}  // namespace sim

#endif  // SIM_EXECUTION_MM7GUARD_H_
