// pe2te: turns an IA32 PE32 image into a TE image. The DOS header, the PE signature and
// the file and optional headers give way to one 40-byte TE header; the section headers
// and everything after them are copied unchanged.
//
//   pe2te INPUT.efi OUTPUT.te
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sim/ImageFormat.h"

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
std::optional<std::vector<uint8_t>> TeHeader(const fmt::Headers &pe, std::string *error) {
  if (pe.sections.size() > UINT8_MAX) *error = "more than 255 sections";
  if (pe.subsystem > UINT8_MAX) *error = "subsystem " + fmt::Hex(pe.subsystem) + " does not fit in a byte";
  if (pe.section_table > UINT16_MAX) *error = "the headers are longer than 64 KB";
  if (!error->empty()) return std::nullopt;
  std::vector<uint8_t> header;
  Put(header, fmt::kTeSignature, 2);
  Put(header, pe.machine, 2);
  Put(header, pe.sections.size(), 1);
  Put(header, pe.subsystem, 1);
  Put(header, pe.section_table, 2);  // StrippedSize: everything before the section headers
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
  if (error.empty()) te = TeHeader(*pe, &error);
  if (!te) {
    std::fprintf(stderr, "pe2te: %s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  te->insert(te->end(), pe_file->begin() + pe->section_table, pe_file->end());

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
              static_cast<unsigned>(pe->section_table));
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
