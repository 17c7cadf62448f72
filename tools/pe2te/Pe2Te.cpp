// pe2te: turns an IA32 PE32 image into a TE image. The DOS header, the PE signature and
// the file and optional headers give way to one 40-byte TE header, followed by the section
// headers and then everything from the first section's data on, unchanged. The padding that
// filled the PE32's headers up to its file alignment is left out too: StrippedSize counts
// it, so TE file offset o still holds PE32 file offset o + StrippedSize - 40, and the
// image keeps its alignment in memory, which only the section alignment governs.
//
//   pe2te INPUT.efi OUTPUT.te
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sim/support/ImageFormat.h"

namespace {

namespace fmt = sim::image_format;

std::optional<std::vector<uint8_t>> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Put(std::vector<uint8_t> &out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The TE header for `pe`, or nullopt with `error` set when a field does not fit.
std::optional<std::vector<uint8_t>> TeHeader(const fmt::Headers &pe, uint32_t stripped,
                                             std::string *error) {
  if (pe.sections.size() > UINT8_MAX) *error = "more than 255 sections";
  if (pe.subsystem > UINT8_MAX) *error = "subsystem " + fmt::Hex(pe.subsystem) + " does not fit in a byte";
  if (stripped > UINT16_MAX) *error = "the headers are longer than 64 KB";
  if (!error->empty()) return std::nullopt;
  std::vector<uint8_t> header;
  Put(header, fmt::kTeSignature, 2);
  Put(header, pe.machine, 2);
  Put(header, pe.sections.size(), 1);
  Put(header, pe.subsystem, 1);
  Put(header, stripped, 2);  // StrippedSize: the headers but the section table, padding included
  Put(header, pe.entry_rva, 4);
  Put(header, pe.base_of_code, 4);
  Put(header, pe.image_base, 8);
  Put(header, pe.relocations.rva, 4);
  Put(header, pe.relocations.size, 4);
  Put(header, pe.debug.rva, 4);
  Put(header, pe.debug.size, 4);
  return header;
}

int Convert(const std::string &input, const std::string &output) {
  const std::optional<std::vector<uint8_t>> pe_file = ReadFile(input);
  if (!pe_file) {
    std::fprintf(stderr, "pe2te: %s: cannot read\n", input.c_str());
    return 1;
  }
  std::string error;
  const std::optional<fmt::Headers> pe = fmt::ParseHeaders(*pe_file, &error);
  if (pe && pe->te) error = "already a TE image";
  std::optional<std::vector<uint8_t>> te;
  uint32_t table_end = 0, first_data = 0, stripped = 0;
  if (error.empty()) {
    table_end = pe->section_table + static_cast<uint32_t>(pe->sections.size()) * fmt::kSectionHeaderSize;
    first_data = static_cast<uint32_t>(pe_file->size());
    for (const fmt::Section &s : pe->sections) {
      if (s.raw_size != 0) first_data = std::min(first_data, s.raw_offset);
    }
    if (first_data < table_end) error = "a section's data overlap the headers";
    stripped = first_data - (table_end - pe->section_table);
  }
  if (error.empty()) te = TeHeader(*pe, stripped, &error);
  if (!te) {
    std::fprintf(stderr, "pe2te: %s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  te->insert(te->end(), pe_file->begin() + pe->section_table, pe_file->begin() + table_end);
  te->insert(te->end(), pe_file->begin() + first_data, pe_file->end());

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(te->data()), static_cast<std::streamsize>(te->size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "pe2te: %s: cannot write\n", output.c_str());
    std::remove(output.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes (the PE32's %zu less StrippedSize %u, plus the 40-byte TE header)\n",
              std::filesystem::path(output).filename().c_str(), te->size(), pe_file->size(),
              static_cast<unsigned>(stripped));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pe2te INPUT.efi OUTPUT.te\n");
    return 2;
  }
  return Convert(argv[1], argv[2]);
}
