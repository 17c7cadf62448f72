// The HOB list a module hands back. The module may write all of the list's memory: fuzz
// bytes describe what it left there (HOBs of any type and length, one after another or
// not, with or without an end marker, and a PHIT whose end and free-memory pointers lie
// anywhere), and peisim walks the list as it does at the end of every boot and creates
// HOBs on it. Every walk and every HOB created stays inside the list's memory (and
// AddressSanitizer catches a read or write past it), and a broken list is told with a
// reason.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "sim/pei/HobList.h"

namespace {

constexpr UINT16 kTypes[] = {EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_END_OF_HOB_LIST, EFI_HOB_TYPE_UNUSED,
                             EFI_HOB_TYPE_HANDOFF};

class Memory {
 public:
  explicit Memory(std::span<uint8_t> bytes)
      : bytes_(bytes), base_(reinterpret_cast<uintptr_t>(bytes.data())) {}

  size_t size() const { return bytes_.size(); }
  uintptr_t base() const { return base_; }

  // Writes what fits of `data` at `offset`: the module may write anywhere in the list.
  void Write(size_t offset, const void *data, size_t size) {
    if (offset >= bytes_.size() || size == 0) return;
    std::memcpy(bytes_.data() + offset, data, std::min(size, bytes_.size() - offset));
  }

  bool Holds(uintptr_t address, size_t size) const {
    return address >= base_ && address - base_ <= bytes_.size() && size <= bytes_.size() - (address - base_);
  }

 private:
  std::span<uint8_t> bytes_;
  uintptr_t base_;
};

// What a module left in the list: HOBs from the PHIT's end on, then the PHIT changed.
void Spoil(FuzzedDataProvider &in, sim::HobList &list, Memory &memory) {
  size_t at = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 48); n > 0 && at < memory.size(); --n) {
    const UINT16 type = in.ConsumeBool() ? kTypes[in.ConsumeIntegralInRange<size_t>(0, std::size(kTypes) - 1)]
                                         : in.ConsumeIntegral<UINT16>();
    // A length in 8-byte steps, as a HOB's should be, or any.
    const UINT16 length = in.ConsumeBool() ? static_cast<UINT16>(8 * in.ConsumeIntegralInRange<unsigned>(1, 0x1FFF))
                                           : in.ConsumeIntegral<UINT16>();
    const EFI_HOB_GENERIC_HEADER header{type, length, 0};
    memory.Write(at, &header, sizeof header);
    const std::vector<uint8_t> body = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 24));
    memory.Write(at + sizeof header, body.data(), body.size());
    // The next HOB where this one says it ends, or anywhere after it.
    const size_t step = in.ConsumeBool() ? length : in.ConsumeIntegral<UINT16>();
    if (step == 0) break;
    at += step;
  }
  EFI_HOB_HANDOFF_INFO_TABLE *phit = list.phit();
  // Pointers into the list's memory (8-aligned or not, up to a little past its end), or any.
  auto pointer = [&]() -> EFI_PHYSICAL_ADDRESS {
    if (in.ConsumeBool()) return in.ConsumeIntegral<uint64_t>();
    return memory.base() + in.ConsumeIntegralInRange<size_t>(0, memory.size() + 64);
  };
  if (in.ConsumeBool()) phit->EfiEndOfHobList = pointer();
  if (in.ConsumeBool()) phit->EfiFreeMemoryTop = pointer();
  if (in.ConsumeBool()) phit->Header.HobLength = in.ConsumeIntegral<UINT16>();
}

// The walk at the end of a boot: inside the memory, or a broken list with a reason.
void CheckWalk(sim::HobList &list, const Memory &memory) {
  std::vector<sim::HobList::GuidHob> hobs;
  std::string problem;
  if (!list.GuidHobs(hobs, problem)) {
    fuzz::Check(!problem.empty(), "a broken HOB list without a reason");
    return;
  }
  for (const sim::HobList::GuidHob &hob : hobs) {
    fuzz::Check(memory.Holds(reinterpret_cast<uintptr_t>(hob.data.data()), hob.data.size()),
                "a GUID HOB's data past the list's memory");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  sim::HobList list(BOOT_WITH_FULL_CONFIGURATION);  // the list every boot has
  Memory memory(list.region());
  Spoil(in, list, memory);
  CheckWalk(list, memory);
  const std::string broken = list.PhitProblem();
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 8); n > 0; --n) {
    const auto type = in.ConsumeIntegral<UINT16>();
    const auto length = in.ConsumeIntegral<UINT16>();
    VOID *hob = nullptr;
    if (EFI_ERROR(list.Create(type, length, &hob))) continue;
    fuzz::Check(broken.empty(), "a HOB created on a list whose PHIT is broken: " + broken);
    // The HOB, rounded to 8 bytes, and the end marker after it.
    const size_t taken = ((length + 7u) & ~7u) + sizeof(EFI_HOB_GENERIC_HEADER);
    fuzz::Check(memory.Holds(reinterpret_cast<uintptr_t>(hob), taken), "a HOB created past the list's memory");
  }
  CheckWalk(list, memory);
  return 0;
}
