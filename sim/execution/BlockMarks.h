// Basic-block coverage of module code, by one-shot breakpoints.
//
// The first byte of every basic block of the module's code (the loaded image, or the host
// build's module code in peisim) is replaced by int3. The first time a block runs, its
// breakpoint traps; the trap dispatch hands the trap here, which records the block as
// seen, puts its byte back and resumes at the block. Each block costs one trap in each
// process, so once a run's blocks are known its boots cost nothing more.
//
// What was seen lives in memory shared with every process forked after Arm (worker
// processes), so their blocks count as well; each process takes the traps of its own
// copy of the code once.
#ifndef SIM_EXECUTION_BLOCKMARKS_H_
#define SIM_EXECUTION_BLOCKMARKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// Marks the blocks that start at `starts` (offsets from `base`, in the `length` bytes of
// read-only executable code at `base`). Marks of an earlier Arm are taken out first.
// Returns "" or why the code cannot be marked (an offset outside it).
std::string ArmBlockMarks(uint8_t *base, size_t length, const std::vector<uint32_t> &starts);

// Takes every mark out, and the record of what was seen with them.
void DisarmBlockMarks();

// Marks again the blocks whose flag is set in `which` (by index into Arm's `starts`), and
// forgets that any of them was seen: a run from here on sees them anew.
void RearmBlockMarks(const std::vector<bool> &which);

// The blocks seen since Arm (or since they were marked again), in this process or in any
// process forked from it after Arm.
std::vector<bool> SeenBlocks();

// The blocks this process saw since the last call (the indices, in the order seen).
std::vector<uint32_t> TakeBlocksSeenHere();

// Called by the trap dispatch with a SIGTRAP's context: true when the trap was a block's
// mark, which is then taken out, recorded and resumed.
bool TakeBlockMark(void *context);

// The host build's module code in this process (the module_text section of peisim), or
// {nullptr, 0} in a program linked without that section.
std::pair<uint8_t *, size_t> HostModuleCode();

}  // namespace sim

#endif  // SIM_EXECUTION_BLOCKMARKS_H_
