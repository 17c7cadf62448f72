#include "sim/pei/HobList.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/execution/ModuleBoundary.h"
#include "sim/support/Unaligned.h"

namespace sim {
namespace {

constexpr UINT16 kLargestLength = 0xFFF8;

uintptr_t Address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

void WriteHeader(uint8_t *at, UINT16 type, UINT16 length) {
  EFI_HOB_GENERIC_HEADER header{type, length, 0};
  std::memcpy(at, &header, sizeof header);
}

}  // namespace

// The memory lists live in: 0xAF wherever nothing has been written, read-only but for the
// pages marked writable, and followed by a page nothing may touch, so that a read or write
// past the end faults where it happens instead of reaching whatever is mapped next.
class HobMemory {
 public:
  explicit HobMemory(size_t bytes) : pages_((bytes + kPage - 1) / kPage), writable_(new bool[pages_]) {
    ModuleBoundary::EnsureSignalHandlers();
    ModuleBoundary::SetWriteFaultTaker(TakeHobWriteFault, OpenHobMemory);
    // Shared, so that a module run in a process of its own writes the very bytes peisim reads.
    void *region = mmap(nullptr, Mapped(), PROT_NONE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
      std::perror("peisim: HOB memory");
      std::abort();
    }
    base_ = static_cast<uint8_t *>(region);
    mprotect(base_, size(), PROT_READ | PROT_WRITE);
    std::memset(base_, kFree, size());
    mprotect(base_, size(), PROT_READ);
    std::fill_n(writable_.get(), pages_, false);
  }
  ~HobMemory() { munmap(base_, Mapped()); }
  HobMemory(const HobMemory &) = delete;
  HobMemory &operator=(const HobMemory &) = delete;

  uint8_t *base() const { return base_; }
  size_t size() const { return pages_ * kPage; }
  size_t Mapped() const { return size() + kPage; }  // the guard page included

  // Every page the last list may have written filled again. A page once written stays
  // writable, and is filled for every list after: no system call a boot.
  void Refill() {
    for (size_t page = 0; page < writable_end_; ++page) {
      if (writable_[page]) std::memset(base_ + page * kPage, kFree, kPage);
    }
  }

  // Before peisim writes the list's bytes at [offset, offset + length).
  void MakeWritable(size_t offset, size_t length) {
    for (size_t page = offset / kPage; page <= (offset + length - 1) / kPage && page < pages_; ++page) {
      MakePageWritable(page);
    }
  }

  void MakeAllWritable() { MakeWritable(0, size()); }

  // In the signal handler.
  bool TakeWriteFault(const void *address) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(address), bottom = reinterpret_cast<uintptr_t>(base_);
    if (at < bottom || at - bottom >= size() || writable_[(at - bottom) / kPage]) return false;
    MakePageWritable((at - bottom) / kPage);
    return true;
  }

  HobMemory *next_in_use = nullptr;  // on this thread
  // The memory is a shared mapping: a process forked from its owner (a worker) maps its own.
  const pid_t owner = getpid();

 private:
  static constexpr size_t kPage = 4096;
  static constexpr uint8_t kFree = 0xAF;

  void MakePageWritable(size_t page) {
    if (writable_[page]) return;
    mprotect(base_ + page * kPage, kPage, PROT_READ | PROT_WRITE);
    writable_[page] = true;
    writable_end_ = std::max(writable_end_, page + 1);
  }

  uint8_t *base_ = nullptr;
  size_t pages_;
  std::unique_ptr<bool[]> writable_;
  size_t writable_end_ = 0;  // past the last writable page
};

namespace {

// The memory of the last list that ended on this thread, kept for the next, and the
// memory of the lists alive on it, for the signal handler.
thread_local std::unique_ptr<HobMemory> t_spare;
thread_local HobMemory *t_in_use = nullptr;

}  // namespace

bool TakeHobWriteFault(const void *address) {
  for (HobMemory *memory = t_in_use; memory != nullptr; memory = memory->next_in_use) {
    if (memory->TakeWriteFault(address)) return true;
  }
  return false;
}

void OpenHobMemory() {
  for (HobMemory *memory = t_in_use; memory != nullptr; memory = memory->next_in_use) memory->MakeAllWritable();
}

HobList::HobList(EFI_BOOT_MODE boot_mode, size_t capacity)
    : size_(std::max<size_t>(capacity, kSmallestCapacity) / 8 * 8) {
  if (t_spare && t_spare->owner != getpid()) t_spare.reset();
  std::unique_ptr<HobMemory> memory = t_spare && t_spare->size() >= size_ ? std::move(t_spare) : nullptr;
  if (memory) {
    memory->Refill();
  } else {
    memory = std::make_unique<HobMemory>(size_);
  }
  memory_ = memory.release();
  memory_->next_in_use = t_in_use;
  t_in_use = memory_;
  WritePhit(boot_mode);
}

void HobList::Reset(EFI_BOOT_MODE boot_mode) {
  memory_->Refill();
  WritePhit(boot_mode);
}

// Memory a real Foundation would hand out is not cleared either: it reads 0xAF, so that
// a reader of an uninitialised HOB body sees something recognisable.
void HobList::WritePhit(EFI_BOOT_MODE boot_mode) {
  memory_->MakeWritable(0, sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER));
  const uintptr_t bottom = Address(base());
  EFI_HOB_HANDOFF_INFO_TABLE table{};
  table.Header = {EFI_HOB_TYPE_HANDOFF, sizeof table, 0};
  table.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  table.BootMode = boot_mode;
  table.EfiMemoryBottom = bottom;
  table.EfiMemoryTop = bottom + size_;
  table.EfiFreeMemoryTop = table.EfiMemoryTop;
  table.EfiEndOfHobList = bottom + sizeof table;
  table.EfiFreeMemoryBottom = table.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  std::memcpy(base(), &table, sizeof table);
  WriteHeader(base() + sizeof table, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
}

HobList::~HobList() {
  for (HobMemory **link = &t_in_use; *link != nullptr; link = &(*link)->next_in_use) {
    if (*link == memory_) {
      *link = memory_->next_in_use;
      break;
    }
  }
  std::unique_ptr<HobMemory> memory(memory_);
  if (!t_spare || memory->size() > t_spare->size()) t_spare = std::move(memory);
}

uint8_t *HobList::base() { return memory_->base(); }

EFI_HOB_HANDOFF_INFO_TABLE *HobList::phit() {
  return reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(base());
}

std::string HobList::PhitProblem() {
  const uint64_t end = phit()->EfiEndOfHobList;
  const uintptr_t bottom = Address(base());
  // Compared with the region's last place for an end marker: end + 8 may wrap.
  if (end < bottom + sizeof(EFI_HOB_HANDOFF_INFO_TABLE) || end > bottom + size() - sizeof(EFI_HOB_GENERIC_HEADER) ||
      (end - bottom) % 8 != 0) {
    char problem[128];
    std::snprintf(problem, sizeof problem, "the PHIT's EfiEndOfHobList 0x%llx is not in the HOB list's memory",
                  static_cast<unsigned long long>(end));
    return problem;
  }
  return "";
}

EFI_STATUS HobList::Create(UINT16 type, UINT16 length, VOID **hob) {
  if (hob == nullptr || length > kLargestLength || length < sizeof(EFI_HOB_GENERIC_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!PhitProblem().empty()) return EFI_OUT_OF_RESOURCES;
  const UINT16 rounded = static_cast<UINT16>((length + 7) & ~7);
  EFI_HOB_HANDOFF_INFO_TABLE *table = phit();
  // The list grows up to EfiFreeMemoryTop, which the module may have moved: never past
  // the region itself.
  const uint64_t top = std::min<uint64_t>(table->EfiFreeMemoryTop, Address(base()) + size());
  if (table->EfiEndOfHobList + rounded + sizeof(EFI_HOB_GENERIC_HEADER) > top) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *at = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(table->EfiEndOfHobList));
  memory_->MakeWritable(static_cast<size_t>(at - base()), rounded + sizeof(EFI_HOB_GENERIC_HEADER));
  WriteHeader(at, type, rounded);
  WriteHeader(at + rounded, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  table->EfiEndOfHobList += rounded;
  table->EfiFreeMemoryBottom = table->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  Store(hob, static_cast<VOID *>(at));
  return EFI_SUCCESS;
}

EFI_STATUS HobList::PublishGuid(const EFI_GUID &guid, const Bytes &data) {
  const size_t length = sizeof(EFI_HOB_GUID_TYPE) + data.size();
  if (length > kLargestLength) return EFI_INVALID_PARAMETER;
  VOID *hob = nullptr;
  const EFI_STATUS status = Create(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(length), &hob);
  if (EFI_ERROR(status)) return status;
  auto *guid_hob = static_cast<EFI_HOB_GUID_TYPE *>(hob);
  std::memcpy(&guid_hob->Name, &guid, sizeof guid);
  if (!data.empty()) std::memcpy(guid_hob + 1, data.data(), data.size());
  return EFI_SUCCESS;
}

bool HobList::GuidHobs(std::vector<GuidHob> &hobs, std::string &problem) {
  hobs.clear();
  const uint8_t *const begin = base();
  char text[128];
  for (size_t at = 0;;) {
    EFI_HOB_GENERIC_HEADER header;
    if (size() - at < sizeof header) {
      problem = "the HOB list has no end-of-list HOB in its memory";
      return false;
    }
    std::memcpy(&header, begin + at, sizeof header);
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return true;
    if (header.HobLength < sizeof header || header.HobLength > size() - at) {
      std::snprintf(text, sizeof text, "the HOB at offset 0x%zx (type 0x%04x) has the bad length %u", at,
                    header.HobType, header.HobLength);
      problem = text;
      return false;
    }
    if (header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && header.HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      GuidHob hob;
      std::memcpy(&hob.guid, begin + at + sizeof header, sizeof hob.guid);
      hob.data = {begin + at + sizeof(EFI_HOB_GUID_TYPE), begin + at + header.HobLength};
      hobs.push_back(hob);
    }
    at += header.HobLength;
  }
}

}  // namespace sim
