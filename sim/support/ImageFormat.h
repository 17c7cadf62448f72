// The headers of the two IA32 firmware image formats, PE32 and TE, read from a file's
// bytes: what the image loader, the TE converter and the image checker need of them.
// Header-only: the build's tools share it with the loader without the simulator.
//
// A TE image is its PE32 with the DOS header, the PE signature, the file header and the
// optional header replaced by one 40-byte TE header; the section headers and the sections'
// data are kept byte for byte. StrippedSize is the number of header bytes removed (the
// padding after the section headers may be among them), so TE file offset o holds PE32
// file offset o + StrippedSize - 40, and section headers keep their PE32 file offsets.
#ifndef SIM_SUPPORT_IMAGEFORMAT_H_
#define SIM_SUPPORT_IMAGEFORMAT_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sim::image_format {

constexpr uint16_t kDosSignature = 0x5A4D;    // "MZ"
constexpr uint32_t kPeSignature = 0x00004550; // "PE\0\0"
constexpr uint16_t kTeSignature = 0x5A56;     // "VZ"
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kPe32Magic = 0x010B;

constexpr uint32_t kDosNewHeaderOffset = 0x3C;  // e_lfanew
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kTeHeaderSize = 40;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kBaseRelocationDirectory = 5;
constexpr uint32_t kDebugDirectory = 6;

// Section characteristics.
constexpr uint32_t kSectionCode = 0x00000020;
constexpr uint32_t kSectionExecute = 0x20000000;

// Base relocation entries: the type in the top 4 bits, the page offset below.
constexpr uint16_t kRelocationAbsolute = 0;  // padding
constexpr uint16_t kRelocationHighLow = 3;   // a 32-bit address

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Section {
  std::string name;
  uint32_t virtual_size = 0;
  uint32_t rva = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;  // in the PE32 file, also in a TE image
  uint32_t characteristics = 0;
};

// What a loader or converter needs of either format.
struct Headers {
  bool te = false;
  uint16_t machine = 0;
  uint16_t subsystem = 0;
  uint32_t entry_rva = 0;
  uint32_t base_of_code = 0;
  uint64_t image_base = 0;
  uint32_t size_of_image = 0;    // PE32: from the header; TE: the end of the last section
  uint32_t headers_offset = 0;   // where the headers go in memory: 0, or a TE's StrippedSize - 40
  uint32_t headers_size = 0;     // how many header bytes the file has from its start
  uint32_t section_table = 0;    // file offset of the section headers
  uint32_t stripped_size = 0;    // TE only
  DataDirectory relocations;
  DataDirectory debug;
  std::vector<Section> sections;

  // The file offset that holds PE32 file offset `pe_offset` (a section's raw data).
  uint32_t FileOffset(uint32_t pe_offset) const {
    return te ? pe_offset - stripped_size + kTeHeaderSize : pe_offset;
  }
};

// Little-endian reads that fail instead of reading past the end.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
  bool Has(uint64_t offset, uint64_t size) const { return offset + size <= bytes_.size(); }
  template <typename T>
  std::optional<T> Read(uint64_t offset) const {
    if (!Has(offset, sizeof(T))) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t{bytes_[offset + i]} << (8 * i);
    return static_cast<T>(value);
  }

 private:
  const std::vector<uint8_t> &bytes_;
};

inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

namespace detail {

inline bool Fail(std::string *error, std::string what) {
  *error = std::move(what);
  return false;
}

inline bool ReadSections(const Reader &file, Headers &h, uint32_t count, std::string *error) {
  if (!file.Has(h.section_table, uint64_t{count} * kSectionHeaderSize)) {
    return Fail(error, "the section headers run past the end of the file");
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = h.section_table + i * kSectionHeaderSize;
    Section s;
    for (uint32_t c = 0; c < 8; ++c) {
      const char letter = static_cast<char>(*file.Read<uint8_t>(at + c));
      if (letter == 0) break;
      s.name += letter;
    }
    s.virtual_size = *file.Read<uint32_t>(at + 8);
    s.rva = *file.Read<uint32_t>(at + 12);
    s.raw_size = *file.Read<uint32_t>(at + 16);
    s.raw_offset = *file.Read<uint32_t>(at + 20);
    s.characteristics = *file.Read<uint32_t>(at + 36);
    h.sections.push_back(s);
  }
  return true;
}

inline bool CheckMachine(const Headers &h, std::string *error) {
  if (h.machine == kMachineI386) return true;
  return Fail(error, "machine " + Hex(h.machine) + " is not IA32 (0x14C)");
}

inline bool ParsePe32(const Reader &file, Headers &h, std::string *error) {
  const std::optional<uint32_t> pe = file.Read<uint32_t>(kDosNewHeaderOffset);
  if (!pe || file.Read<uint32_t>(*pe) != kPeSignature) return Fail(error, "no PE signature");
  const uint32_t file_header = *pe + 4;
  const uint32_t optional = file_header + kFileHeaderSize;
  if (!file.Has(file_header, kFileHeaderSize)) return Fail(error, "the file header is cut short");
  h.machine = *file.Read<uint16_t>(file_header);
  if (!CheckMachine(h, error)) return false;
  const uint16_t section_count = *file.Read<uint16_t>(file_header + 2);
  const uint16_t optional_size = *file.Read<uint16_t>(file_header + 16);
  const std::optional<uint16_t> magic = file.Read<uint16_t>(optional);
  if (!magic) return Fail(error, "the optional header is missing");
  if (*magic != kPe32Magic) return Fail(error, "optional header magic " + Hex(*magic) + " is not PE32 (0x10B)");
  if (optional_size < 96 || !file.Has(optional, optional_size)) {
    return Fail(error, "the optional header is cut short");
  }
  h.entry_rva = *file.Read<uint32_t>(optional + 16);
  h.base_of_code = *file.Read<uint32_t>(optional + 20);
  h.image_base = *file.Read<uint32_t>(optional + 28);
  h.size_of_image = *file.Read<uint32_t>(optional + 56);
  h.headers_size = *file.Read<uint32_t>(optional + 60);
  h.subsystem = *file.Read<uint16_t>(optional + 68);
  const uint32_t directory_count = *file.Read<uint32_t>(optional + 92);
  auto directory = [&](uint32_t index) {
    DataDirectory d;
    if (index < directory_count && 96 + 8 * index + 8 <= optional_size) {
      d.rva = *file.Read<uint32_t>(optional + 96 + 8 * index);
      d.size = *file.Read<uint32_t>(optional + 100 + 8 * index);
    }
    return d;
  };
  h.relocations = directory(kBaseRelocationDirectory);
  h.debug = directory(kDebugDirectory);
  h.section_table = optional + optional_size;
  return ReadSections(file, h, section_count, error);
}

inline bool ParseTe(const Reader &file, Headers &h, std::string *error) {
  if (!file.Has(0, kTeHeaderSize)) return Fail(error, "the TE header is cut short");
  h.te = true;
  h.machine = *file.Read<uint16_t>(2);
  if (!CheckMachine(h, error)) return false;
  const uint8_t section_count = *file.Read<uint8_t>(4);
  h.subsystem = *file.Read<uint8_t>(5);
  h.stripped_size = *file.Read<uint16_t>(6);
  h.entry_rva = *file.Read<uint32_t>(8);
  h.base_of_code = *file.Read<uint32_t>(12);
  h.image_base = *file.Read<uint64_t>(16);
  h.relocations = {*file.Read<uint32_t>(24), *file.Read<uint32_t>(28)};
  h.debug = {*file.Read<uint32_t>(32), *file.Read<uint32_t>(36)};
  if (h.stripped_size < kTeHeaderSize) return Fail(error, "StrippedSize is smaller than the TE header");
  h.headers_offset = h.stripped_size - kTeHeaderSize;
  h.section_table = kTeHeaderSize;
  h.headers_size = kTeHeaderSize + section_count * kSectionHeaderSize;
  if (!ReadSections(file, h, section_count, error)) return false;
  for (const Section &s : h.sections) {
    if (s.raw_size != 0 && s.raw_offset < h.stripped_size) {
      return Fail(error, "section " + s.name + " lies in the stripped headers");
    }
    const uint64_t end = uint64_t{s.rva} + std::max(s.virtual_size, s.raw_size);
    if (end > UINT32_MAX) return Fail(error, "section " + s.name + " ends beyond 4 GB");
    h.size_of_image = std::max<uint32_t>(h.size_of_image, static_cast<uint32_t>(end));
  }
  return true;
}

}  // namespace detail

// Reads the headers of a PE32 or a TE image; on failure returns nullopt and sets `error`
// to what is wrong.
inline std::optional<Headers> ParseHeaders(const std::vector<uint8_t> &bytes, std::string *error) {
  const Reader file(bytes);
  Headers h;
  const std::optional<uint16_t> signature = file.Read<uint16_t>(0);
  bool parsed;
  if (signature == kDosSignature) {
    parsed = detail::ParsePe32(file, h, error);
  } else if (signature == kTeSignature) {
    parsed = detail::ParseTe(file, h, error);
  } else {
    parsed = detail::Fail(error, "not a PE32 or TE image (no MZ or VZ signature)");
  }
  if (!parsed) return std::nullopt;
  return h;
}

}  // namespace sim::image_format

#endif  // SIM_SUPPORT_IMAGEFORMAT_H_
