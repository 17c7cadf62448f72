// A HOB list in the PI format over a fixed region of memory: the PHIT first, the
// end-of-list HOB last, new HOBs where the end marker stood. The module can write all of
// that memory, the PHIT included: every read of it is checked against the region.
//
// Every list starts on memory that reads 0xAF wherever the list has not written. The
// memory is kept from list to list on a thread, and only the pages a list may have changed
// are filled again: the pages the lists' HOBs have taken are writable, every other page is
// read-only, and a write to one (by the module, or by peisim for it) is taken by the
// signal handler (TakeHobWriteFault), which makes the page writable and lets the write go
// on. Every writable page is filled again before each list.
#ifndef SIM_PEI_HOBLIST_H_
#define SIM_PEI_HOBLIST_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pi/PiHob.h"
#include "pi/PiStatus.h"
#include "sim/support/Bytes.h"

namespace sim {

class HobMemory;

// Called by peisim's SIGSEGV handler (the boundary's write-fault taker): true when `address` is in a read-only page of a HOB
// list's memory on this thread, which is writable from now on.
bool TakeHobWriteFault(const void *address);
// Makes every page of the lists in use on this thread writable at once (and filled again
// before each list after): for a module that runs in a process of its own, whose writes
// peisim's handler cannot take.
void OpenHobMemory();

class HobList {
 public:
  static constexpr size_t kDefaultCapacity = 64 * 1024;
  // Room for the PHIT and the end-of-list HOB.
  static constexpr size_t kSmallestCapacity = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + 8;

  HobList(EFI_BOOT_MODE boot_mode, size_t capacity = kDefaultCapacity);
  ~HobList();
  // A new list in the same memory: the PHIT and the end, the rest reading 0xAF again.
  void Reset(EFI_BOOT_MODE boot_mode);
  HobList(const HobList &) = delete;
  HobList &operator=(const HobList &) = delete;

  EFI_HOB_HANDOFF_INFO_TABLE *phit();
  // The list's whole memory, which the module may read and write.
  std::span<uint8_t> region() { return {base(), size()}; }

  // What is wrong with the PHIT's end of the list ("" when nothing is): a broken PHIT
  // makes Create refuse, and the caller ends the boot.
  std::string PhitProblem();

  // Length includes the header and is rounded up to 8. The header is filled in; the
  // body keeps whatever the memory held.
  // @retval EFI_INVALID_PARAMETER  Length above 0xFFF8 or below the header, or Hob NULL.
  // @retval EFI_OUT_OF_RESOURCES   The list's memory is full.
  //                                Also when the PHIT is broken (PhitProblem says how).
  EFI_STATUS Create(UINT16 type, UINT16 length, VOID **hob);

  // A GUID-extension HOB with that data, as another module would publish it.
  EFI_STATUS PublishGuid(const EFI_GUID &guid, const Bytes &data);

  // The most data one GUID HOB holds, and what a HOB with `data_size` bytes of data
  // takes in the list.
  static constexpr size_t kLargestGuidData = 0xFFF8 - sizeof(EFI_HOB_GUID_TYPE);
  static constexpr size_t GuidHobSize(size_t data_size) {
    return (sizeof(EFI_HOB_GUID_TYPE) + data_size + 7) & ~size_t{7};
  }
  // The room a list of `capacity` bytes has for HOBs, besides the PHIT and the end.
  static constexpr size_t RoomForHobs(size_t capacity = kDefaultCapacity) { return capacity - kSmallestCapacity; }

  struct GuidHob {
    EFI_GUID guid;
    std::span<const uint8_t> data;  // the whole data area, rounding included, in the list
  };
  // Walks the list from the PHIT to the end-of-list HOB; returns false and sets
  // `problem` when the list is broken (a HOB that is too short or runs past the region,
  // no end-of-list HOB).
  bool GuidHobs(std::vector<GuidHob> &hobs, std::string &problem);

 private:
  void WritePhit(EFI_BOOT_MODE boot_mode);
  uint8_t *base();
  size_t size() const { return size_; }
  HobMemory *memory_;
  size_t size_;
};

}  // namespace sim

#endif  // SIM_PEI_HOBLIST_H_
