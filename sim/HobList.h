// A HOB list in the PI format over a fixed region of memory: the PHIT first, the
// end-of-list HOB last, new HOBs where the end marker stood.
#ifndef SIM_HOB_LIST_H_
#define SIM_HOB_LIST_H_

#include <cstdint>
#include <vector>

#include "pi/PiHob.h"
#include "pi/PiStatus.h"
#include "sim/Bytes.h"

namespace sim {

class HobList {
 public:
  static constexpr size_t kDefaultCapacity = 64 * 1024;
  // Room for the PHIT and the end-of-list HOB.
  static constexpr size_t kSmallestCapacity = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + 8;

  HobList(EFI_BOOT_MODE boot_mode, size_t capacity = kDefaultCapacity);

  EFI_HOB_HANDOFF_INFO_TABLE *phit();

  // Length includes the header and is rounded up to 8. The header is filled in; the
  // body keeps whatever the memory held.
  // @retval EFI_INVALID_PARAMETER  Length above 0xFFF8 or below the header, or Hob NULL.
  // @retval EFI_OUT_OF_RESOURCES   The list's memory is full.
  EFI_STATUS Create(UINT16 type, UINT16 length, VOID **hob);

  // A GUID-extension HOB with that data, as another module would publish it.
  EFI_STATUS PublishGuid(const EFI_GUID &guid, const Bytes &data);

  struct GuidHob {
    EFI_GUID guid;
    Bytes data;  // the whole data area, rounding included
  };
  std::vector<GuidHob> GuidHobs();

 private:
  uint8_t *base();
  std::vector<uint64_t> memory_;  // 8-aligned
};

}  // namespace sim

#endif  // SIM_HOB_LIST_H_
