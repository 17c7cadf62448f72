// The build's checks of the linked image hold on the PE32 and on the TE alike: each image
// as built passes, and a copy spoilt in one way is turned down with the reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/support/ImageFormat.h"
#include "tests/support/SimFixture.h"

namespace {

namespace fmt = sim::image_format;

// Runs an external inspector over the PE32 and TE images and checks its exit code and error text.
// One test passes both images as they are. The parameterized test pairs each image with each entry
// of a spoil table: it reads the bytes, parses the headers, lets the entry patch a copy in memory,
// writes that to a temporary file and inspects it. The headers are parsed before patching, so a
// spoil finds its target from the unspoilt layout.
const std::string kPe32 = BOOTSTATE_IMAGE_PE32;
const std::string kTe = BOOTSTATE_IMAGE_TE;

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Inspection {
  int code;
  std::string errors;
};

// Standard output is dropped and standard error goes to a temporary file named after the image,
// which is read back once the command has ended.
Inspection Inspect(const std::string &image) {
  const std::string errors = test::ProcessTempPath(std::filesystem::path(image).filename().string() + ".err");
  const std::string command = std::string("'") + IMAGEINSPECT + "' '" + image + "' '" + BOOTSTATE_IMAGE_MAP +
                              "' '" + IMAGE_OBJDUMP + "' --max-stack 512 >/dev/null 2>'" + errors + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  // A tool killed by a signal gives -1, which matches neither the 0 of a pass nor the 1 of a
  // rejection.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// Writes the low size bytes of value in little-endian order: 0xEED9 with size 2 is stored as D9
// EE. A write past the end throws from at() and does not grow the file.
void Put(std::vector<uint8_t> &file, uint32_t offset, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) file.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t SectionHeader(const fmt::Headers &h, const std::string &name) {
  for (size_t i = 0; i < h.sections.size(); ++i) {
    if (h.sections[i].name == name) return h.section_table + static_cast<uint32_t>(i) * fmt::kSectionHeaderSize;
  }
  ADD_FAILURE() << "no section " << name;
  return 0;
}

void SetRelocationType(std::vector<uint8_t> &file, const fmt::Headers &h, uint16_t type) {
  for (const fmt::Section &s : h.sections) {
    if (h.relocations.rva >= s.rva && h.relocations.rva < s.rva + s.raw_size) {
      // The 8 skips the relocation block's header (page address and block size) to reach its first
      // entry.
      const uint32_t at = h.FileOffset(s.raw_offset + (h.relocations.rva - s.rva)) + 8;
      // An entry holds its type in the top 4 bits and the page offset in the low 12, so only the
      // type changes: 0x3A04 with type 10 becomes 0xAA04.
      Put(file, at, (*fmt::Reader(file).Read<uint16_t>(at) & 0x0FFFu) | uint32_t{type} << 12, 2);
    }
  }
}

// The file offset of the first code byte: the entry point's.
uint32_t EntryCode(const fmt::Headers &h) {
  for (const fmt::Section &s : h.sections) {
    if (h.entry_rva >= s.rva && h.entry_rva < s.rva + s.raw_size) {
      return h.FileOffset(s.raw_offset + (h.entry_rva - s.rva));
    }
  }
  ADD_FAILURE() << "no section holds the entry point";
  return 0;
}

struct Spoil {
  std::string name;
  void (*spoil)(std::vector<uint8_t> &file, const fmt::Headers &headers);
  const char *error;
};

const Spoil kSpoils[] = {
    {"WritableText",
     [](std::vector<uint8_t> &f, const fmt::Headers &h) {
       // Offset 36 in a section header is the Characteristics field, and its top bit marks the
       // section as writable.
       const uint32_t flags = SectionHeader(h, ".text") + 36;
       Put(f, flags, *fmt::Reader(f).Read<uint32_t>(flags) | 0x80000000u, 4);
     },
     "section .text is writable"},
    {"ConstructorSection",
     [](std::vector<uint8_t> &f, const fmt::Headers &h) {
       Put(f, SectionHeader(h, ".reloc"), 0x5452432E, 4);  // ".CRT"
       // The name field is eight bytes long; without clearing the second half, the "oc" of
       // ".reloc" would remain and the name would read ".CRToc".
       Put(f, SectionHeader(h, ".reloc") + 4, 0, 4);
     },
     "a .CRT section"},
    {"Dir64Relocation", [](std::vector<uint8_t> &f, const fmt::Headers &h) { SetRelocationType(f, h, 10); },
     "a base relocation of type 10"},
    // fldz where the entry point begins.
    {"X87AtTheEntry", [](std::vector<uint8_t> &f, const fmt::Headers &h) { Put(f, EntryCode(h), 0xEED9, 2); },
     "floating-point or SSE code at"},
};

struct Case {
  std::string name;
  const std::string *image;
  const Spoil *spoil;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const std::string *image : {&kPe32, &kTe}) {
    for (const Spoil &spoil : kSpoils) {
      cases.push_back({(image == &kTe ? "Te" : "Pe32") + spoil.name, image, &spoil});
    }
  }
  return cases;
}

TEST(ImageChecks, BothImagesAsBuiltPass) {
  for (const std::string &image : {kPe32, kTe}) {
    const Inspection inspection = Inspect(image);
    EXPECT_EQ(inspection.code, 0) << image << ": " << inspection.errors;
  }
}

class SpoiltImageTest : public ::testing::TestWithParam<Case> {};

TEST_P(SpoiltImageTest, ImageChecks_TurnItDown) {
  const Case &c = GetParam();
  std::vector<uint8_t> file = ReadBytes(*c.image);
  std::string error;
  const std::optional<fmt::Headers> headers = fmt::ParseHeaders(file, &error);
  ASSERT_TRUE(headers) << error;
  c.spoil->spoil(file, *headers);
  const std::string path = test::ProcessTempPath(std::string("spoilt-") + c.name);
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the inspector opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), file.size());

  const Inspection inspection = Inspect(path);
  EXPECT_EQ(inspection.code, 1);
  EXPECT_NE(inspection.errors.find(c.spoil->error), std::string::npos) << inspection.errors;
}

INSTANTIATE_TEST_SUITE_P(Images, SpoiltImageTest, ::testing::ValuesIn(Cases()), test::CaseName());

}  // namespace
