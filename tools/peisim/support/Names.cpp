/*
 * Converts between values and the text peisim shows or accepts for them. Boot modes and status
 * codes go both ways through two tables: a number without an entry is written in hex, and an
 * unknown name gives nullopt. ParseCNumber reads numbers as C spells them and Hex writes them.
 * Escaped turns arbitrary bytes into one line, asking Utf8Length which sequences may pass
 * unchanged.
 */
#include "tools/peisim/support/Names.h"

#include <algorithm>
#include <cstdio>

#include "pi/PiBootMode.h"
#include "pi/PiStatus.h"

namespace peisim {
namespace {

struct Named {
  const char *name;
  uint32_t value;
};

const Named kBootModes[] = {
    {"BOOT_WITH_FULL_CONFIGURATION", BOOT_WITH_FULL_CONFIGURATION},
    {"BOOT_WITH_MINIMAL_CONFIGURATION", BOOT_WITH_MINIMAL_CONFIGURATION},
    {"BOOT_ASSUMING_NO_CONFIGURATION_CHANGES", BOOT_ASSUMING_NO_CONFIGURATION_CHANGES},
    {"BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS", BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS},
    {"BOOT_WITH_DEFAULT_SETTINGS", BOOT_WITH_DEFAULT_SETTINGS},
    {"BOOT_ON_S4_RESUME", BOOT_ON_S4_RESUME},
    {"BOOT_ON_S5_RESUME", BOOT_ON_S5_RESUME},
    {"BOOT_WITH_MFG_MODE_SETTINGS", BOOT_WITH_MFG_MODE_SETTINGS},
    {"BOOT_ON_S2_RESUME", BOOT_ON_S2_RESUME},
    {"BOOT_ON_S3_RESUME", BOOT_ON_S3_RESUME},
    {"BOOT_ON_FLASH_UPDATE", BOOT_ON_FLASH_UPDATE},
    {"BOOT_IN_RECOVERY_MODE", BOOT_IN_RECOVERY_MODE},
};

// The UEFI status codes: errors carry the top bit, warnings do not.
const Named kStatuses[] = {
    {"EFI_LOAD_ERROR", EFIERR(1)},
    {"EFI_INVALID_PARAMETER", EFIERR(2)},
    {"EFI_UNSUPPORTED", EFIERR(3)},
    {"EFI_BAD_BUFFER_SIZE", EFIERR(4)},
    {"EFI_BUFFER_TOO_SMALL", EFIERR(5)},
    {"EFI_NOT_READY", EFIERR(6)},
    {"EFI_DEVICE_ERROR", EFIERR(7)},
    {"EFI_WRITE_PROTECTED", EFIERR(8)},
    {"EFI_OUT_OF_RESOURCES", EFIERR(9)},
    {"EFI_VOLUME_CORRUPTED", EFIERR(10)},
    {"EFI_VOLUME_FULL", EFIERR(11)},
    {"EFI_NO_MEDIA", EFIERR(12)},
    {"EFI_MEDIA_CHANGED", EFIERR(13)},
    {"EFI_NOT_FOUND", EFIERR(14)},
    {"EFI_ACCESS_DENIED", EFIERR(15)},
    {"EFI_NO_RESPONSE", EFIERR(16)},
    {"EFI_NO_MAPPING", EFIERR(17)},
    {"EFI_TIMEOUT", EFIERR(18)},
    {"EFI_NOT_STARTED", EFIERR(19)},
    {"EFI_ALREADY_STARTED", EFIERR(20)},
    {"EFI_ABORTED", EFIERR(21)},
    {"EFI_ICMP_ERROR", EFIERR(22)},
    {"EFI_TFTP_ERROR", EFIERR(23)},
    {"EFI_PROTOCOL_ERROR", EFIERR(24)},
    {"EFI_INCOMPATIBLE_VERSION", EFIERR(25)},
    {"EFI_SECURITY_VIOLATION", EFIERR(26)},
    {"EFI_CRC_ERROR", EFIERR(27)},
    {"EFI_END_OF_MEDIA", EFIERR(28)},
    {"EFI_END_OF_FILE", EFIERR(31)},
    {"EFI_INVALID_LANGUAGE", EFIERR(32)},
    {"EFI_COMPROMISED_DATA", EFIERR(33)},
    {"EFI_WARN_UNKNOWN_GLYPH", 1},
    {"EFI_WARN_DELETE_FAILURE", 2},
    {"EFI_WARN_WRITE_FAILURE", 3},
    {"EFI_WARN_BUFFER_TOO_SMALL", 4},
    {"EFI_WARN_STALE_DATA", 5},
    {"EFI_SUCCESS", EFI_SUCCESS},
};

// Names must match exactly, including case.
template <size_t N>
std::optional<uint32_t> ValueOf(const Named (&table)[N], std::string_view name) {
  for (const Named &entry : table) {
    if (name == entry.name) return entry.value;
  }
  return std::nullopt;
}

// `digits` matters only for a value without an entry: status 0x63 comes out as "0x00000063".
template <size_t N>
std::string NameOf(const Named (&table)[N], uint32_t value, int digits) {
  for (const Named &entry : table) {
    if (value == entry.value) return entry.name;
  }
  return Hex(value, digits);
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base, so the caller's single digit >= base test rejects both stray characters
  // and an 8 in an octal number.
  return 99;
}

}  // namespace

// The whole text must be digits; signs, blanks and suffixes give nullopt. "010" is 8 and "0x10" is
// 16.
std::optional<uint64_t> ParseCNumber(std::string_view text) {
  unsigned base = 10;
  // A bare "0x" is too short for this branch, falls to octal and fails on the x. A lone "0" stays
  // decimal.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const unsigned digit = DigitValue(c);
    if (digit >= base) return std::nullopt;
    // Tested before multiplying, since unsigned arithmetic would wrap silently.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// `digits` is a minimum, not a limit: with 4, 0x1F gives "0x001F" and 0x12345 gives "0x12345".
std::string Hex(uint64_t value, int digits) {
  // As printf's "0x%0*llX" writes it, without its cost: a report writes several a boot.
  int count = 1;
  while (count < 16 && value >> (4 * count) != 0) ++count;
  count = std::max(count, digits);
  std::string text(2 + static_cast<size_t>(count), '0');
  text[1] = 'x';
  // Fills in from the right and stops once the value runs out, leaving the zeros already there as
  // padding.
  for (size_t at = text.size() - 1; value != 0; --at, value >>= 4) text[at] = "0123456789ABCDEF"[value & 0xF];
  return text;
}

std::string BootModeName(uint32_t mode) { return NameOf(kBootModes, mode, 2); }

std::optional<uint32_t> BootModeByName(std::string_view name) { return ValueOf(kBootModes, name); }

std::string StatusName(uint32_t status) { return NameOf(kStatuses, status, 8); }

std::optional<uint32_t> StatusByName(std::string_view name) { return ValueOf(kStatuses, name); }

// The length of the multibyte sequence at `at`, or 0 when it must not be shown as it is. ASCII
// also gives 0, so Escaped handles it first. `at` must lie within the text.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  uint32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(at + i) & 0x3Fu);
  }
  // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong.
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = point >= smallest[length] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
  // U+0080 to U+009F are well-formed but are control characters, so they are refused too and end
  // up escaped.
  return valid && point > 0x9F ? length : 0;
}

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<uint8_t>(text[at]);
    if (c >= 0x20 && c < 0x7F) {
      // Doubled so that a backslash followed by n in the text stays distinct from an escaped
      // newline.
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++at;
    } else if (const size_t length = c >= 0x80 ? Utf8Length(text, at) : 0) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      const char *named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += named ? named : hex;
      // Moves on by one byte only, so a valid character right after a broken sequence is still
      // recognised.
      ++at;
    }
  }
  return out;
}

}  // namespace peisim
