/*
 * Keeps a HOB list in one fixed block of memory and grows it by replacing the end marker with a
 * new HOB and writing the marker again behind it. The PHIT at the start holds the current end, and
 * callers can write to it, so Create validates that pointer before using it. PublishGuid builds on
 * Create, while GuidHobs reads the list back by following HOB lengths. The block is passed from
 * one list to the next on the same thread.
 */
#include "sim/HobList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/Unaligned.h"

namespace sim {
namespace {

// The largest multiple of 8 that fits in 16 bits. Rounding 0xFFF9 up would give 0x10000, which
// becomes 0 as a UINT16.
constexpr UINT16 kLargestLength = 0xFFF8;

uintptr_t Address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

void WriteHeader(uint8_t *at, UINT16 type, UINT16 length) {
  EFI_HOB_GENERIC_HEADER header{type, length, 0};
  std::memcpy(at, &header, sizeof header);
}

}  // namespace

// The memory of the last list that ended on this thread, kept for the next: a boot does
// not allocate 64 KiB and clear it before marking it.
thread_local std::vector<uint64_t> t_spare_memory;

HobList::HobList(EFI_BOOT_MODE boot_mode, size_t capacity) {
  memory_.swap(t_spare_memory);
  // Capacity is counted in 8-byte words and rounded down, so 100 bytes become 12 words, or 96
  // bytes.
  memory_.resize(std::max<size_t>(capacity, kSmallestCapacity) / 8);
  // Memory a real Foundation would hand out is not cleared either: mark it so that a
  // reader of an uninitialised HOB body sees something recognisable.
  std::memset(memory_.data(), 0xAF, memory_.size() * 8);
  const uintptr_t bottom = Address(base());
  EFI_HOB_HANDOFF_INFO_TABLE table{};
  table.Header = {EFI_HOB_TYPE_HANDOFF, sizeof table, 0};
  table.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  table.BootMode = boot_mode;
  table.EfiMemoryBottom = bottom;
  table.EfiMemoryTop = bottom + memory_.size() * 8;
  table.EfiFreeMemoryTop = table.EfiMemoryTop;
  // Points at the end marker, not past it, because that is where the next HOB goes. Free memory
  // starts 8 bytes later, after the marker.
  table.EfiEndOfHobList = bottom + sizeof table;
  table.EfiFreeMemoryBottom = table.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  std::memcpy(base(), &table, sizeof table);
  WriteHeader(base() + sizeof table, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
}

HobList::~HobList() {
  // Keeps the larger of the two blocks; the other is freed with this object.
  if (memory_.capacity() > t_spare_memory.capacity()) memory_.swap(t_spare_memory);
}

uint8_t *HobList::base() { return reinterpret_cast<uint8_t *>(memory_.data()); }

EFI_HOB_HANDOFF_INFO_TABLE *HobList::phit() {
  return reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(base());
}

// Returns an empty string when the end pointer is usable: past the PHIT, with room for an end
// marker, and a multiple of 8 from the base. In a 65536-byte region the highest accepted offset is
// 65528.
std::string HobList::PhitProblem() {
  const uint64_t end = phit()->EfiEndOfHobList;
  const uintptr_t bottom = Address(base());
  if (end < bottom + sizeof(EFI_HOB_HANDOFF_INFO_TABLE) || end + sizeof(EFI_HOB_GENERIC_HEADER) > bottom + size() ||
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
  // PublishGuid arrives here without the check that Foundation::CreateHob makes.
  if (!PhitProblem().empty()) return EFI_OUT_OF_RESOURCES;
  // Keeps the next HOB 8-aligned: a length of 29 becomes 32.
  const UINT16 rounded = static_cast<UINT16>((length + 7) & ~7);
  EFI_HOB_HANDOFF_INFO_TABLE *table = phit();
  // The list grows up to EfiFreeMemoryTop, which the module may have moved: never past
  // the region itself.
  const uint64_t top = std::min<uint64_t>(table->EfiFreeMemoryTop, Address(base()) + size());
  // Needs room for the HOB and for the end marker that moves behind it.
  if (table->EfiEndOfHobList + rounded + sizeof(EFI_HOB_GENERIC_HEADER) > top) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *at = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(table->EfiEndOfHobList));
  // Overwrites the old end marker. The header carries the rounded length, so a walker lands
  // exactly on the next header.
  WriteHeader(at, type, rounded);
  WriteHeader(at + rounded, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  table->EfiEndOfHobList += rounded;
  table->EfiFreeMemoryBottom = table->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  Store(hob, static_cast<VOID *>(at));
  return EFI_SUCCESS;
}

EFI_STATUS HobList::PublishGuid(const EFI_GUID &guid, const Bytes &data) {
  const size_t length = sizeof(EFI_HOB_GUID_TYPE) + data.size();
  // Must come before the cast to UINT16, which would cut off a larger length.
  if (length > kLargestLength) return EFI_INVALID_PARAMETER;
  VOID *hob = nullptr;
  const EFI_STATUS status = Create(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(length), &hob);
  if (EFI_ERROR(status)) return status;
  auto *guid_hob = static_cast<EFI_HOB_GUID_TYPE *>(hob);
  std::memcpy(&guid_hob->Name, &guid, sizeof guid);
  if (!data.empty()) std::memcpy(guid_hob + 1, data.data(), data.size());
  return EFI_SUCCESS;
}

// Walks by HobLength from the base and does not rely on the PHIT's end pointer. On failure, hobs
// keeps the entries found before the bad one.
bool HobList::GuidHobs(std::vector<GuidHob> &hobs, std::string &problem) {
  hobs.clear();
  const uint8_t *const begin = base();
  char text[128];
  for (size_t at = 0;;) {
    EFI_HOB_GENERIC_HEADER header;
    // The length check below keeps at within size(), so this subtraction cannot wrap.
    if (size() - at < sizeof header) {
      problem = "the HOB list has no end-of-list HOB in its memory";
      return false;
    }
    std::memcpy(&header, begin + at, sizeof header);
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return true;
    // A length of 0 would otherwise keep the walk on the same HOB forever.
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
