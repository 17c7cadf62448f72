/*
 * Converts between bytes and hex text and between UTF-16 and UTF-8, and wraps memcpy and memset
 * for empty buffers. Parsing hex is strict and gives nothing at the first bad digit, while the UTF
 * conversions report no errors and turn whatever they are given into some output.
 */
#include "sim/support/Bytes.h"

#include <algorithm>
#include <cstring>

namespace sim {

std::string ToHex(const uint8_t *data, size_t size) {
  std::string hex(2 * size, '\0');
  WriteHex(hex.data(), data, size);
  return hex;
}

void CopyBytes(void *to, const void *from, size_t size) {
  if (size != 0) std::memcpy(to, from, size);
}

void FillBytes(void *to, uint8_t value, size_t size) {
  if (size != 0) std::memset(to, value, size);
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Both digits are 0 to 15 here, so "4C" becomes 4 << 4 | 12, which is 0x4C.
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string Utf16ToUtf8(const std::u16string &text) {
  std::string out;
  Utf16ToUtf8(text, out);
  return out;
}

void Utf16ToUtf8(const std::u16string &text, std::string &out) {
  // The names variables have are ASCII: one byte a character.
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
    // Copied a character at a time into the room `out` has: an assign from the other
    // string's iterators would build a string of its own first.
    out.resize(text.size());
    std::copy(text.begin(), text.end(), out.begin());
    return;
  }
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600, and ++i skips the second unit. A surrogate without its partner stays as it is and
    // takes the three-byte form below.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // The lead byte holds the top 4 bits and the next two hold 6 each: 0x20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    uint32_t c = lead;
    size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
    // three further bytes.
    if (extra > 0) c = lead & (0x3F >> extra);
    ++i;
    // Stops at the end of the text, so a sequence cut short yields the bits gathered so far.
    for (; extra > 0 && i < text.size(); --extra, ++i) c = c << 6 | (static_cast<uint8_t>(text[i]) & 0x3F);
    if (c >= 0x10000) {
      // Splits what lies above 0x10000 into two 10-bit halves: 0x1F600 leaves 0xF600, giving D83D
      // and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace sim
