// The memory a module may hand peisim. Every pointer the module passes to a service or a
// PPI is checked against it before peisim reads or writes through it, so that a wild
// pointer ends the boot as the module's fault instead of crashing peisim or reading its
// heap.
//
// It holds the module's code and constant data (the firmware image's mapping; on the host
// build the loaded object that holds the entry point, and the stack of the thread that
// boots, where host-built module code may keep data), the module's stack, the HOB list's
// memory, and what peisim hands the module: the services table and the descriptors,
// GUIDs and interfaces of the PPIs it installs. Only the module's stack and the HOB list
// (and on the host build the object's writable data and the thread's stack) take writes.
#ifndef SIM_EXECUTION_MODULEMEMORY_H_
#define SIM_EXECUTION_MODULEMEMORY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class ModuleMemory {
 public:
  enum class Access { kRead, kWrite };

  ModuleMemory();

  // A region of `size` bytes at `begin`, named `name` in faults (the name must outlive
  // this memory). A region that lies within one already held is held already.
  void Add(const void *begin, size_t size, Access access, const char *name);
  // The module's stack, whose part below `*floor` (when not 0) is peisim's own frames.
  void AddStack(const void *begin, size_t size, const uintptr_t *floor);
  // The firmware image's mapping, which the module may read. Its pages are read-only to
  // peisim as well, so its bytes change only where CodeChanges() counts (CodePatch.h).
  void AddCode(const void *begin, size_t size, const char *name);
  // On the host build: the segments of the loaded object that holds `entry` and the stack
  // of this thread. Nothing when `entry` lies in no loaded object (a firmware image,
  // whose loader adds its mapping).
  void AddHostModule(const void *entry);

  // The regions held now, to be held again later (Restore): a boot starts from the regions
  // every boot holds, and finds them once. Restoring into room the memory had before
  // allocates nothing.
  struct Kept;
  void Keep(Kept &kept) const;
  void Restore(const Kept &kept);

  // Whether the `size` bytes at `at` lie in one region that allows `access` (a write
  // needs a writable region). Nothing to read or write is always held.
  bool Holds(const void *at, size_t size, Access access) const { return size == 0 || size <= Extent(at, access); }
  // How many bytes from `at` on lie in the region that holds it, if that allows `access`;
  // 0 if none do. A walk over memory of the module checks it once.
  size_t Extent(const void *at, Access access) const {
    const uintptr_t address = reinterpret_cast<uintptr_t>(at);
    // The module's stack above peisim's frames first, by its bounds: most outputs lie there.
    if (address - stack_begin_ < stack_size_ && address >= *stack_floor_) return stack_size_ - (address - stack_begin_);
    const Region *region = Find(address);
    if (region == nullptr || (access == Access::kWrite && region->access != Access::kWrite)) return 0;
    if (InPeisimsFrames(*region, address)) return 0;
    return region->end - address;
  }
  // Why they are not (asked only when they are not): "is not in memory the module may hand
  // over", "runs 4 bytes past the end of the module's stack", "lies in BootStatePei.te,
  // which is read-only".
  std::string Problem(const void *at, size_t size, Access access) const;

  struct Region {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    Access access = Access::kRead;
    const char *name = "";
  };
  // Every region, by address.
  const std::vector<Region> &regions() const { return regions_; }
  // Whether `region` is the mapping AddCode gave.
  bool IsCode(const Region &region) const { return region.begin == code_begin_ && region.end == code_end_; }

 private:
  // The region that holds `address`, or nullptr. Past the module's stack, checks mostly
  // look at one or two regions (the module's code and data, an interface of the platform):
  // copies of the last two found are looked at first, each in a place of its own and with
  // one comparison (an empty copy holds nothing). Regions do not overlap and are only ever
  // added to, so one that holds the address is the one, whatever was added since; a
  // Restore forgets them. The stack is never copied: its floor moves.
  const Region *Find(uintptr_t address) const {
    if (address - recent_[0].begin < recent_[0].end - recent_[0].begin) {
      last_found_ = 0;
      return &recent_[0];
    }
    if (address - recent_[1].begin < recent_[1].end - recent_[1].begin) {
      last_found_ = 1;
      return &recent_[1];
    }
    return Search(address);
  }
  void ForgetRecent() const { recent_[0] = recent_[1] = Region{}; }
  // The same, by a search of all regions; the region found takes the place of the copy
  // found before last.
  const Region *Search(uintptr_t address) const;
  static bool Contains(const Region &region, uintptr_t address) {
    return address >= region.begin && address < region.end;
  }

  // Whether `address` lies in the module's stack below the module's part of it.
  bool InPeisimsFrames(const Region &region, uintptr_t address) const {
    return region.begin == stack_begin_ && address < *stack_floor_;
  }

  std::vector<Region> regions_;  // by address, none overlapping
  mutable Region recent_[2] = {};  // the last two regions Find found
  mutable size_t last_found_ = 0;  // which of them it found last
  uintptr_t stack_begin_ = 0;
  size_t stack_size_ = 0;  // 0 while the regions held do not hold the stack
  const uintptr_t *stack_floor_ = &stack_begin_;
  uintptr_t code_begin_ = 0, code_end_ = 0;
};

struct ModuleMemory::Kept {
  std::vector<Region> regions;
  size_t stack_size = 0;
};

inline void ModuleMemory::Keep(Kept &kept) const {
  kept.regions = regions_;
  kept.stack_size = stack_size_;
}
inline void ModuleMemory::Restore(const Kept &kept) {
  regions_ = kept.regions;
  stack_size_ = kept.stack_size;
  ForgetRecent();
}

}  // namespace sim

#endif  // SIM_EXECUTION_MODULEMEMORY_H_
