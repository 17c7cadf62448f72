// Numbers and names as peisim's files and reports write them: C-syntax numbers, PI boot
// modes and UEFI status codes.
#ifndef TOOLS_PEISIM_SUPPORT_NAMES_H_
#define TOOLS_PEISIM_SUPPORT_NAMES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace peisim {

// "0xAC", "172" or "0254": hex with 0x, octal with a leading 0, decimal otherwise.
// nullopt for anything else (signs, spaces, suffixes) and for values above 64 bits.
std::optional<uint64_t> ParseCNumber(std::string_view text);

// "0x" and `digits` upper-case hex digits: Hex(0xAC, 2) is "0xAC".
std::string Hex(uint64_t value, int digits);

// The PI name of a boot mode ("BOOT_ON_S3_RESUME"), or its value in hex.
std::string BootModeName(uint32_t mode);
std::optional<uint32_t> BootModeByName(std::string_view name);

// The UEFI name of a status ("EFI_NOT_FOUND"), or its value in hex.
std::string StatusName(uint32_t status);
std::optional<uint32_t> StatusByName(std::string_view name);

// The length of the valid UTF-8 sequence of two or more bytes at text[at], or 0. The C1
// controls (U+0080 to U+009F) count as invalid: terminals act on them.
size_t Utf8Length(std::string_view text, size_t at);

// `text` safe to print on a terminal, on one line: printable ASCII and valid UTF-8 as
// they are, \\ for a backslash, \n \r \t, and \xNN for every other control byte, for
// DEL and the C1 controls, and for each byte that is not valid UTF-8.
std::string Escaped(std::string_view text);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SUPPORT_NAMES_H_
