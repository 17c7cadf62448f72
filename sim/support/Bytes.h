// Byte strings and their hex form: two lower-case digits a byte, first byte first.
#ifndef SIM_SUPPORT_BYTES_H_
#define SIM_SUPPORT_BYTES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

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
