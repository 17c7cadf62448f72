// Byte strings and their hex form: two lower-case digits a byte, first byte first.
#ifndef SIM_SUPPORT_BYTES_H_
#define SIM_SUPPORT_BYTES_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// "00" to "ff": a byte's two digits, to be copied at once.
inline constexpr std::array<char, 512> kHexPairs = [] {
  constexpr char kDigits[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (int b = 0; b < 256; ++b) {
    pairs[2 * b] = kDigits[b >> 4];
    pairs[2 * b + 1] = kDigits[b & 0xF];
  }
  return pairs;
}();

// Writes the hex form of `size` bytes at `to`: 2 * size characters, no terminator.
//
// @param[out] to    where the digits go
// @param[in]  data  the bytes
// @param[in]  size  how many
// @return the character after the last digit
inline char *WriteHex(char *to, const uint8_t *data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    std::memcpy(to, &kHexPairs[2 * data[i]], 2);
    to += 2;
  }
  return to;
}

std::string ToHex(const uint8_t *data, size_t size);

// memcpy and memset for buffers the module hands over: an empty one may be NULL, which
// the C library's functions do not take even for zero bytes.
void CopyBytes(void *to, const void *from, size_t size);
void FillBytes(void *to, uint8_t value, size_t size);
inline std::string ToHex(const Bytes &bytes) { return ToHex(bytes.data(), bytes.size()); }

// Parses hex digits, two a byte; nullopt for an odd length or a non-hex digit.
std::optional<Bytes> FromHex(std::string_view hex);

// UTF-16 to UTF-8 (names of variables are ASCII in practice; others are encoded).
std::string Utf16ToUtf8(const std::u16string &text);
// The same into `out`, in the room it has.
void Utf16ToUtf8(const std::u16string &text, std::string &out);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace sim

#endif  // SIM_SUPPORT_BYTES_H_
