#include "sim/trace/GuidNames.h"

#include <cstdio>

#include "sim/oracle/ModuleFacts.h"
#include "sim/support/Bytes.h"

namespace sim {
namespace {

using oracle::kNamedGuids;
using oracle::NamedGuid;

}  // namespace

std::string CanonicalGuid(const EFI_GUID &g) {
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string GuidName(const EFI_GUID &guid) {
  for (const NamedGuid &named : kNamedGuids) {
    if (*named.guid == guid) return named.name;
  }
  return CanonicalGuid(guid);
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
  if (!bytes || bytes->size() != 16) return std::nullopt;
  const Bytes &b = *bytes;
  EFI_GUID guid{};
  guid.Data1 = static_cast<UINT32>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  guid.Data2 = static_cast<UINT16>(b[4] << 8 | b[5]);
  guid.Data3 = static_cast<UINT16>(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = b[8 + i];
  return guid;
}

}  // namespace sim
