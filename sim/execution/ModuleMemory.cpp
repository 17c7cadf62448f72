/*
 * Keeps the list of address ranges that a module's pointers are checked against, ordered by start
 * address. Ranges enter through Add, which drops what is already covered; AddStack and AddCode
 * also note their bounds for quicker or special tests, and AddHostModule derives ranges from the
 * loaded object around an entry point and may copy them in whole. Lookups that miss the header's
 * two recent copies end in Search, and Problem words the refusal once a check has failed.
 */
#include "sim/execution/ModuleMemory.h"

#include <link.h>
#include <pthread.h>

#include <algorithm>

namespace sim {
namespace {

uintptr_t Address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

struct HostRegion {
  uintptr_t begin;
  size_t size;
  ModuleMemory::Access access;
  const char *name;
};

// Regions keep only the pointer to their name, and AddHostModule caches them for the thread's
// life, so these are literals with static storage.
constexpr const char *kHostObject = "the host build's code and data";
constexpr const char *kHostStack = "the stack of peisim's thread";

// The loaded segments of the object that holds `address`, relocation-protected data as
// read-only; none when no loaded object holds it.
std::vector<HostRegion> SegmentsHolding(uintptr_t address) {
  // Carries the input and the result through the callback's void pointer, as a lambda without
  // captures is needed to pass as a C function pointer.
  struct Search {
    uintptr_t address;
    std::vector<HostRegion> segments;
  } search{address, {}};
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        auto *search = static_cast<Search *>(data);
        bool holds = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr) &header = info->dlpi_phdr[i];
          const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
          // The unsigned subtraction tests both bounds at once: an address below begin wraps to a
          // huge value and fails the comparison.
          if (header.p_type == PT_LOAD && search->address - begin < header.p_memsz) holds = true;
        }
        if (!holds) return 0;
        uintptr_t relro_begin = 0, relro_end = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr) &header = info->dlpi_phdr[i];
          if (header.p_type != PT_GNU_RELRO) continue;
          relro_begin = info->dlpi_addr + header.p_vaddr;
          relro_end = relro_begin + header.p_memsz;
        }
        using Access = ModuleMemory::Access;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr) &header = info->dlpi_phdr[i];
          if (header.p_type != PT_LOAD) continue;
          const uintptr_t begin = info->dlpi_addr + header.p_vaddr, end = begin + header.p_memsz;
          if ((header.p_flags & PF_W) == 0) {
            search->segments.push_back({begin, end - begin, Access::kRead, kHostObject});
            continue;
          }
          // The relocation-protected part of a writable segment is read-only once loaded.
          const uintptr_t protected_begin = std::clamp(relro_begin, begin, end);
          // Clamping splits the segment into three adjoining pieces. For a segment 0x3000 to
          // 0x5000 protected from 0x3000 to 0x4000, they are an empty one, a read-only 0x3000 to
          // 0x4000 and a writable 0x4000 to 0x5000. Without a protected range both bounds clamp to
          // begin, leaving the whole segment writable. Add drops the empty pieces.
          const uintptr_t protected_end = std::clamp(relro_end, protected_begin, end);
          search->segments.push_back({begin, protected_begin - begin, Access::kWrite, kHostObject});
          search->segments.push_back({protected_begin, protected_end - protected_begin, Access::kRead, kHostObject});
          search->segments.push_back({protected_end, end - protected_end, Access::kWrite, kHostObject});
        }
        // A nonzero result ends the iteration, so only the first object that holds the address is
        // recorded.
        return 1;
      },
      &search);
  return search.segments;
}

HostRegion ThreadStack() {
  pthread_attr_t attributes;
  void *bottom = nullptr;
  size_t size = 0;
  // On failure the size stays 0, and Add then ignores the region.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstack(&attributes, &bottom, &size);
    pthread_attr_destroy(&attributes);
  }
  return {Address(bottom), size, ModuleMemory::Access::kWrite, kHostStack};
}

}  // namespace

ModuleMemory::ModuleMemory() { regions_.reserve(48); }

void ModuleMemory::Add(const void *begin, size_t size, Access access, const char *name) {
  if (size == 0) return;
  const Region region{Address(begin), Address(begin) + size, access, name};
  if (regions_.empty() || region.begin >= regions_.back().end) {
    regions_.push_back(region);  // past every region: neither held nor inserted
    return;
  }
  const auto after = std::upper_bound(regions_.begin(), regions_.end(), region.begin,
                                      [](uintptr_t at, const Region &r) { return at < r.begin; });
  if (after != regions_.begin()) {
    const Region &before = *(after - 1);
    const bool within = region.begin < before.end && region.end <= before.end;
    // Dropped only if the holder allows at least the same access: a read-only range inside a
    // writable one adds nothing, while a writable range inside a read-only one goes on to be
    // inserted.
    if (within && (access == Access::kRead || before.access == Access::kWrite)) return;
  }
  regions_.insert(after, region);
}

void ModuleMemory::AddStack(const void *begin, size_t size, const uintptr_t *floor) {
  Add(begin, size, Access::kWrite, "the module's stack");
  stack_begin_ = Address(begin);
  stack_floor_ = floor;
  // Tested by its bounds when it is a region of its own (not within one held before).
  const Region *held = Search(stack_begin_);
  // A size of 0 turns off the quick stack test in Extent, as no unsigned offset is below 0;
  // lookups then go through Find.
  stack_size_ = held != nullptr && held->begin == stack_begin_ && held->end - held->begin == size ? size : 0;
}

void ModuleMemory::AddCode(const void *begin, size_t size, const char *name) {
  Add(begin, size, Access::kRead, name);
  code_begin_ = Address(begin);
  code_end_ = Address(begin) + size;
}

void ModuleMemory::AddHostModule(const void *entry) {
  // Found once for each thread and entry point, and kept as the regions they make: a boot
  // makes no system call for them, and copies them whole when nothing came before.
  struct Found {
    const void *entry = nullptr;
    std::vector<Region> regions;
  };
  thread_local Found found;
  if (found.entry != entry) {
    std::vector<HostRegion> segments = SegmentsHolding(Address(entry));
    // The thread's stack comes only with a loaded object; otherwise the cached list stays empty
    // and nothing is added.
    if (!segments.empty()) segments.push_back(ThreadStack());
    ModuleMemory held;
    for (const HostRegion &region : segments) {
      held.Add(reinterpret_cast<const void *>(region.begin), region.size, region.access, region.name);
    }
    found = {entry, std::move(held.regions_)};
  }
  // Copying the list bypasses Add, so the stack bounds and recent copies that described earlier
  // regions are cleared with it.
  if (regions_.empty()) {
    regions_ = found.regions;
    stack_size_ = 0;
    ForgetRecent();
    return;
  }
  for (const Region &region : found.regions) {
    Add(reinterpret_cast<const void *>(region.begin), region.end - region.begin, region.access, region.name);
  }
}

const ModuleMemory::Region *ModuleMemory::Search(uintptr_t address) const {
  // Finds the first region starting past the address; with no overlaps, only the one before it can
  // hold the address.
  const auto after = std::upper_bound(regions_.begin(), regions_.end(), address,
                                      [](uintptr_t at, const Region &r) { return at < r.begin; });
  if (after == regions_.begin() || !Contains(*(after - 1), address)) return nullptr;
  if (after[-1].begin == stack_begin_) return &after[-1];  // below the floor: not copied
  last_found_ ^= 1;
  recent_[last_found_] = *(after - 1);
  return &recent_[last_found_];
}

std::string ModuleMemory::Problem(const void *at, size_t size, Access) const {
  const Region *region = Find(Address(at));
  if (region == nullptr) return "is not in memory the module may hand over";
  if (InPeisimsFrames(*region, Address(at))) return "lies below the module's stack pointer, in peisim's own frames";
  // Compares with the bytes left rather than computing an end address, which could wrap. With 4
  // bytes left and a size of 8, the message says 4 bytes past the end.
  if (size > region->end - Address(at)) {
    return "runs " + std::to_string(size - (region->end - Address(at))) + " bytes past the end of " +
           region->name;
  }
  // Held but for the access: a write to read-only memory.
  return std::string("lies in ") + region->name + ", which is read-only";
}

}  // namespace sim
