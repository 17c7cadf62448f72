/*
 * Turns GUIDs into text and text back into GUIDs. A hash table built at compile time gives a named
 * GUID's name; a GUID that isn't in it is written as canonical hex digits. Parsing goes the other
 * way, trying the names first and then the canonical form.
 */
#include "sim/trace/GuidNames.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "sim/oracle/ModuleFacts.h"
#include "sim/support/Bytes.h"

namespace sim {
namespace {

using oracle::kNamedGuids;
using oracle::NamedGuid;

// The named GUIDs found by their first word: a slot of kNameSlots for every named GUID,
// the next free one after its first word's where that is taken. The trace names a GUID in
// most of its lines, so a name is found in a step or two rather than by trying every one.
constexpr size_t kSlotCount = 64;
constexpr uint8_t kFreeSlot = 0xFF;
// More than half the slots stay free, so a probe for an unknown GUID always meets kFreeSlot and
// ends. An index also never equals that marker.
static_assert(std::size(kNamedGuids) < kSlotCount / 2 && std::size(kNamedGuids) < kFreeSlot);

// The product wraps at 32 bits and its top 6 bits are kept, which gives 0 to 63, one per slot:
// data1 = 1 gives 0x9E3779B1 >> 26 = 39. Changing kSlotCount means changing the shift.
constexpr size_t FirstSlot(uint32_t data1) { return (data1 * 0x9E3779B1u) >> 26; }

constexpr std::array<uint8_t, kSlotCount> kNameSlots = [] {
  std::array<uint8_t, kSlotCount> slots{};
  slots.fill(kFreeSlot);
  for (size_t i = 0; i < std::size(kNamedGuids); ++i) {
    size_t slot = FirstSlot(kNamedGuids[i].guid->Data1);
    while (slots[slot] != kFreeSlot) slot = (slot + 1) % kSlotCount;
    slots[slot] = static_cast<uint8_t>(i);
  }
  return slots;
}();

constexpr std::array<std::string_view, std::size(kNamedGuids)> kNames = [] {
  std::array<std::string_view, std::size(kNamedGuids)> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kNamedGuids[i].name;
  return names;
}();

constexpr bool IsIdentifier(std::string_view name) {
  for (const char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  // An empty name is refused because NameOfGuid returns an empty view for "no name".
  return !name.empty();
}
static_assert(std::ranges::all_of(kNames, IsIdentifier), "the trace writes a GUID's name as it is");
static_assert(std::ranges::all_of(kNames, [](std::string_view name) { return name.size() <= kMostGuidNameSize; }));

constexpr char kUpperDigits[] = "0123456789ABCDEF";

char *WriteHexDigits(char *to, uint32_t value, int digits) {
  // Highest digit first: 4 digits of 0x4271 use shifts 12, 8, 4 and 0.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *to++ = kUpperDigits[value >> shift & 0xF];
  return to;
}

}  // namespace

char *WriteCanonicalGuid(char *to, const EFI_GUID &g) {
  to = WriteHexDigits(to, g.Data1, 8);
  *to++ = '-';
  to = WriteHexDigits(to, g.Data2, 4);
  *to++ = '-';
  to = WriteHexDigits(to, g.Data3, 4);
  *to++ = '-';
  to = WriteHexDigits(to, g.Data4[0], 2);
  to = WriteHexDigits(to, g.Data4[1], 2);
  *to++ = '-';
  for (int i = 2; i < 8; ++i) to = WriteHexDigits(to, g.Data4[i], 2);
  return to;
}

std::string CanonicalGuid(const EFI_GUID &guid) {
  std::string text(kCanonicalGuidSize, '\0');
  WriteCanonicalGuid(text.data(), guid);
  return text;
}

std::string_view NameOfGuid(const EFI_GUID &guid) {
  // Probes in the order the table was filled, so GUIDs sharing a first slot are all reached before
  // a free one.
  for (size_t slot = FirstSlot(guid.Data1); kNameSlots[slot] != kFreeSlot; slot = (slot + 1) % kSlotCount) {
    if (*kNamedGuids[kNameSlots[slot]].guid == guid) return kNames[kNameSlots[slot]];
  }
  return {};
}

std::string GuidName(const EFI_GUID &guid) {
  const std::string_view name = NameOfGuid(guid);
  return name.empty() ? CanonicalGuid(guid) : std::string(name);
}

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  for (const NamedGuid &named : kNamedGuids) {
    if (text == named.name) return *named.guid;
  }
  // 8-4-4-4-12 hex digits.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  std::string digits;
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  std::optional<Bytes> bytes = FromHex(digits);
  // A dash out of place was dropped above, leaving fewer than 32 digits, so it fails here.
  if (!bytes || bytes->size() != 16) return std::nullopt;
  const Bytes &b = *bytes;
  EFI_GUID guid{};
  // The text has the highest byte first: E3CC8EC6 gives 0xE3CC8EC6. The cast keeps the shift by 24
  // out of the sign bit of an int.
  guid.Data1 = static_cast<UINT32>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  guid.Data2 = static_cast<UINT16>(b[4] << 8 | b[5]);
  guid.Data3 = static_cast<UINT16>(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = b[8 + i];
  return guid;
}

}  // namespace sim
