// The firmware image on peisim: the PE32 and the TE image boot exactly as the host build
// of the same sources does, event for event, and the loader turns down what it cannot run.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "module/entry/Guids.h"
#include "module/entry/ServicesTable.h"
#include "sim/support/ImageFormat.h"
#include "sim/machine/Machine.h"
#include "sim/machine/ModuleImage.h"
#include "tests/support/SimFixture.h"
#include "tools/peisim/output/TraceWriter.h"

namespace {

using peisim::Json;
using How = sim::BootOutcome::How;
namespace fmt = sim::image_format;

const std::string kPe32 = BOOTSTATE_IMAGE_PE32;
const std::string kTe = BOOTSTATE_IMAGE_TE;

// Each image is loaded once and kept for the whole run: the machines that boot it hold
// its entry point and its trap handler.
sim::ModuleImage *Image(const std::string &path) {
  static std::map<std::string, std::unique_ptr<sim::ModuleImage>> images;
  std::unique_ptr<sim::ModuleImage> &image = images[path];
  if (!image) {
    std::string error;
    image = sim::ModuleImage::Load(path, &error);
    EXPECT_NE(image, nullptr) << error;
  }
  return image.get();
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------------------------------
// Boots: the same machine and plans on the host build and on the image.

struct BootCase {
  const char *name;
  void (*prepare)(sim::MachineState &machine, std::vector<sim::BootPlan> &boots);
  const char *shows;  // a call or error the trace must hold: the case takes the road it names
};

sim::Bytes Ascii(const std::string &text) { return {text.begin(), text.end()}; }

const BootCase kBootCases[] = {
    {"RecoveryRoad",
     [](sim::MachineState &machine, std::vector<sim::BootPlan> &boots) {
       machine.cmos[0xAC] = 2;  // boot request 2
       machine.keys["HBKP"] = sim::Bytes(32, 0xA5);
       machine.keys["SIPB"] = {0x00};
       boots.resize(2);  // the request counted and closed, then a boot after it
     },
     "power_action 0x2"},
    {"S3Resume",
     [](sim::MachineState &, std::vector<sim::BootPlan> &boots) {
       boots.resize(1);
       boots[0].boot_mode = BOOT_ON_S3_RESUME;
     },
     "cmos.write 0xb0"},
    {"BbadShowsPattern4",
     [](sim::MachineState &machine, std::vector<sim::BootPlan> &boots) {
       machine.keys["BBAD"] = {0x01};
       boots.resize(1);
     },
     "key.read BBAD 01"},
    {"FinalizeWritesBuc",
     [](sim::MachineState &machine, std::vector<sim::BootPlan> &boots) {
       machine.cmos[0xAC] = 2;
       machine.buc = 0x01;  // Top Swap set and locked: "SIPB" is missing, so BUC is written
       machine.top_swap_locked = true;
       boots.resize(1);
     },
     "mmio.write 0xfed1f414 0x0"},
    {"HibernationScrub",
     [](sim::MachineState &machine, std::vector<sim::BootPlan> &boots) {
       machine.gen_pmcon_2 = 0x20;  // the PCH asks for the scrub
       const sim::Bytes signature = Ascii("ZOVA");
       std::copy(signature.begin(), signature.end(), machine.cmos.begin() + 0x80);
       machine.variables.push_back({u"ZuHibernateRTCVariables", gHibernateVariableGuid, 7, Ascii("ZOVA-data")});
       boots.resize(1);
     },
     "var.set ZuHibernateRTCVariables"},
    {"StrayAccessFaults",
     [](sim::MachineState &machine, std::vector<sim::BootPlan> &boots) {
       // HSFS (RCBA base + 0x3804) then lands on the 8-bit GEN_PMCON_3 of the LPC bridge.
       machine.rcba = 0xE00F80A4 - 0x3804 + 1;
       boots.resize(1);
     },
     "16-bit read of the 8-bit register GEN_PMCON_3"},
};

void PrintTo(const BootCase &c, std::ostream *os) { *os << c.name; }

std::vector<Json> RunBoots(sim::Machine &machine, const std::vector<sim::BootPlan> &boots) {
  std::vector<Json> events;
  for (const sim::BootPlan &plan : boots) {
    machine.RunBoot(plan);
    const std::vector<Json> boot = peisim::TraceJson(machine.trace());
    events.insert(events.end(), boot.begin(), boot.end());
  }
  return events;
}

// Every call in short form, and the errors of the boots that faulted.
std::string Trail(const std::vector<Json> &events) {
  std::string trail;
  for (const Json &event : events) {
    trail += test::CallOf(event) + (event.contains("error") ? " " + event["error"].get<std::string>() : "") + "\n";
  }
  return trail;
}

class ImageBootTest : public ::testing::TestWithParam<std::tuple<BootCase, std::string>> {};

TEST_P(ImageBootTest, ImageBoot_GivesTheHostBuildsTrace) {
  const auto &[c, path] = GetParam();
  sim::ModuleImage *image = Image(path);
  ASSERT_NE(image, nullptr);
  sim::MachineState initial;
  std::vector<sim::BootPlan> boots;
  c.prepare(initial, boots);

  sim::Machine host(initial);
  sim::Machine firmware(initial, image->entry());
  image->Attach(firmware);
  const std::vector<Json> expected = RunBoots(host, boots);
  const std::vector<Json> actual = RunBoots(firmware, boots);

  EXPECT_NE(Trail(expected).find(c.shows), std::string::npos) << Trail(expected);
  ASSERT_EQ(actual.size(), expected.size()) << Trail(actual);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(actual[i], expected[i]) << "event " << i + 1 << " of " << expected.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Boots, ImageBootTest,
                         ::testing::Combine(::testing::ValuesIn(kBootCases), ::testing::Values(kPe32, kTe)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == kTe ? "_Te" : "_Pe32");
                         });

// ---------------------------------------------------------------------------------------
// Faults of host code on a machine that boots the image: the trap handler takes only
// the image's own accesses, and the crash names the address and the instruction.

uint32_t g_stray_address = 0;

extern "C" EFI_STATUS EFIAPI ReadStrayAddress(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **services) {
  SetServicesTable(services);
  uint32_t value;
  asm volatile("movl (%%eax), %%eax" : "=a"(value) : "a"(g_stray_address) : "memory");  // 8b 00
  return value;
}

struct HostFault {
  const char *name;
  uint32_t address;
  const char *error;
};

const HostFault kHostFaults[] = {
    {"Unmapped", 0x12345678, "crash: SIGSEGV at address 0x12345678 (eip 0x"},
    {"PchWindow", 0xE00F8000 + 0xF0, "crash: SIGSEGV at address 0xe00f80f0 (eip 0x"},
};

void PrintTo(const HostFault &f, std::ostream *os) { *os << f.name; }

class HostFaultTest : public ::testing::TestWithParam<HostFault> {};

TEST_P(HostFaultTest, TrapHandler_LeavesFaultsOfOtherCodeToTheBoundary) {
  sim::ModuleImage *image = Image(kPe32);
  ASSERT_NE(image, nullptr);
  sim::Machine machine({}, ReadStrayAddress);
  image->Attach(machine);
  g_stray_address = GetParam().address;
  const sim::BootOutcome outcome = machine.RunBoot({});
  EXPECT_EQ(outcome.how, How::kFault);
  EXPECT_EQ(outcome.error.find(GetParam().error), 0u) << outcome.error;
  EXPECT_NE(outcome.error.find(", code 8b 00"), std::string::npos) << outcome.error;
}

INSTANTIATE_TEST_SUITE_P(Faults, HostFaultTest, ::testing::ValuesIn(kHostFaults),
                         test::CaseName());

// An RCBA that puts the root-complex block on memory of the process: the image's
// accesses there would not trap, so the boot stops before the module can make one.
TEST(ImageWindowTest, ImageBoot_StopsWhenTheRootComplexWouldLieOnHostMemory) {
  sim::ModuleImage *image = Image(kPe32);
  ASSERT_NE(image, nullptr);
  static uint8_t host_memory[0x8000];
  sim::MachineState initial;
  initial.rcba = ((static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host_memory)) + 0xFFF) & ~0xFFFu) | 1;
  sim::Machine machine(initial, image->entry());
  image->Attach(machine);
  const sim::BootOutcome outcome = machine.RunBoot({});
  EXPECT_EQ(outcome.how, How::kInternal);
  EXPECT_NE(outcome.error.find("overlaps memory of peisim's process"), std::string::npos) << outcome.error;
}

// ---------------------------------------------------------------------------------------
// An image that never returns.

// The file offset of the entry point's first byte.
uint32_t EntryOffset(const fmt::Headers &h) {
  for (const fmt::Section &s : h.sections) {
    if (h.entry_rva >= s.rva && h.entry_rva - s.rva < s.raw_size) return h.FileOffset(s.raw_offset + (h.entry_rva - s.rva));
  }
  ADD_FAILURE() << "no section holds the entry point";
  return 0;
}

std::string WriteSpoilt(const std::string &name, const std::vector<uint8_t> &file) {
  const std::string path = test::ProcessTempPath(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), file.size());
  return path;
}

TEST(ImageWatchdogTest, ImageBoot_EndsAnEntryThatSpinsAsAFaultAtTheImagesAddress) {
  for (const std::string &original : {kPe32, kTe}) {
    std::vector<uint8_t> file = ReadFile(original);
    std::string error;
    const std::optional<fmt::Headers> headers = fmt::ParseHeaders(file, &error);
    ASSERT_TRUE(headers) << error;
    const uint32_t entry = EntryOffset(*headers);
    file.at(entry) = 0xEB;  // jmp $
    file.at(entry + 1) = 0xFE;
    const std::string name = "spinning" + std::string(headers->te ? ".te" : ".efi");
    const std::unique_ptr<sim::ModuleImage> image = sim::ModuleImage::Load(WriteSpoilt(name, file), &error);
    ASSERT_NE(image, nullptr) << error;
    sim::Machine machine({}, image->entry());
    image->Attach(machine);
    machine.set_time_limit_us(200'000);
    const sim::BootOutcome outcome = machine.RunBoot({});
    EXPECT_EQ(outcome.how, How::kFault);
    char where[64];
    std::snprintf(where, sizeof where, "(eip %s+0x%x = 0x", name.c_str(), headers->entry_rva);
    EXPECT_NE(outcome.error.find(where), std::string::npos) << outcome.error;
  }
}

// ---------------------------------------------------------------------------------------
// Where the image lies: the same address on every load, so that a fault reads the same.

std::string SpinningImage(const std::string &original, uint32_t *entry_rva) {
  std::vector<uint8_t> file = ReadFile(original);
  std::string error;
  const std::optional<fmt::Headers> headers = fmt::ParseHeaders(file, &error);
  EXPECT_TRUE(headers) << error;
  const uint32_t entry = EntryOffset(*headers);
  file.at(entry) = 0xEB;  // jmp $
  file.at(entry + 1) = 0xFE;
  *entry_rva = headers->entry_rva;
  return WriteSpoilt("spinning-again.efi", file);
}

// Loads the image at `path`, boots it once on a machine of its own within 100 ms, and
// unloads it; `entries` takes its entry point.
sim::BootOutcome BootOnce(const std::string &path, bool isolated, std::vector<uintptr_t> &entries) {
  std::string error;
  const std::unique_ptr<sim::ModuleImage> image = sim::ModuleImage::Load(path, &error);
  if (image == nullptr) {
    ADD_FAILURE() << error;
    return {};
  }
  entries.push_back(reinterpret_cast<uintptr_t>(image->entry()));
  image->set_isolated(isolated);
  sim::Machine machine({}, image->entry());
  image->Attach(machine);
  machine.set_time_limit_us(100'000);
  return machine.RunBoot({});
}

TEST(ImagePlaceTest, ImageLoad_PutsTheImageAtOneAddressAndAFaultReadsTheSameEachTime) {
  uint32_t entry_rva = 0;
  const std::string path = SpinningImage(kPe32, &entry_rva);
  std::vector<std::string> errors;
  std::vector<uintptr_t> entries;
  for (int load = 0; load < 2; ++load) errors.push_back(BootOnce(path, false, entries).error);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], entries[1]);
  // Images this test process keeps loaded take the first slots.
  const uintptr_t base = entries[0] - entry_rva;
  EXPECT_EQ((base - sim::kImageAddress) % (64u << 20), 0u) << std::hex << base;
  EXPECT_LT(base - sim::kImageAddress, 4u * (64u << 20)) << std::hex << base;
  EXPECT_EQ(errors[0], errors[1]);
  char absolute[24];
  std::snprintf(absolute, sizeof absolute, "= 0x%08x", static_cast<uint32_t>(entries[0]));
  EXPECT_NE(errors[0].find(absolute), std::string::npos) << errors[0];
}

// The isolated runner keeps the image's process from boot to boot, and from machine to
// machine on one thread, while the image's bytes stand: another image loaded where the
// first lay must not run in the first one's process. The second spins, the first returns.
TEST(ImagePlaceTest, ImageLoad_AnotherImageInTheSamePlaceGetsAProcessOfItsOwn) {
  uint32_t entry_rva = 0;
  const std::string spinning = SpinningImage(kTe, &entry_rva);
  std::vector<uintptr_t> entries;
  for (const std::string &path : {kTe, spinning}) {
    const sim::BootOutcome outcome = BootOnce(path, true, entries);
    EXPECT_EQ(outcome.how, path == kTe ? How::kCompleted : How::kFault) << path << ": " << outcome.error;
  }
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], entries[1]) << "the two images lay in different places";
}

TEST(ImagePlaceTest, ImageLoad_SaysSoWhenItsAddressIsTaken) {
  EXPECT_EXIT(
      {
        for (uint32_t slot = 0; slot < 4; ++slot) {
          void *at = reinterpret_cast<void *>(static_cast<uintptr_t>(sim::kImageAddress + slot * (64u << 20)));
          mmap(at, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        }
        std::string error;
        const bool loaded = sim::ModuleImage::Load(kPe32, &error) != nullptr;
        std::fprintf(stderr, "%s\n", error.c_str());
        std::_Exit(loaded ? 0 : 7);
      },
      ::testing::ExitedWithCode(7), "cannot load the image at 0x1[0-9A-F]+ to 0x1[0-9A-F]+: that range is taken");
}

// The filter that keeps the image from making system calls outlives exec: the programs a
// process starts after loading an image (a shell, the sanitizers' symbolizer, 64-bit ones
// among them) still run. The filter once turned away every 64-bit call.
TEST(ImageFilterTest, ImageLoad_LeavesTheProgramsAProcessStartsAfterItAlone) {
  EXPECT_EXIT(
      {
        std::string error;
        if (sim::ModuleImage::Load(kPe32, &error) == nullptr) std::_Exit(1);
        const int status = std::system("exit 5");
        std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
      },
      ::testing::ExitedWithCode(5), "");
}

// ---------------------------------------------------------------------------------------
// Images the loader turns down.

// The file offset of the first base relocation entry.
uint32_t FirstRelocationEntry(const fmt::Headers &h) {
  for (const fmt::Section &s : h.sections) {
    if (h.relocations.rva >= s.rva && h.relocations.rva < s.rva + s.raw_size) {
      return h.FileOffset(s.raw_offset + (h.relocations.rva - s.rva)) + 8;
    }
  }
  ADD_FAILURE() << "no section holds the base relocations";
  return 0;
}

void Put16(std::vector<uint8_t> &file, uint32_t offset, uint16_t value) {
  file.at(offset) = static_cast<uint8_t>(value);
  file.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

uint32_t PeHeader(const std::vector<uint8_t> &file) {
  return *fmt::Reader(file).Read<uint32_t>(fmt::kDosNewHeaderOffset);
}

void SetRelocationType(std::vector<uint8_t> &file, const fmt::Headers &h, uint16_t type) {
  const uint32_t at = FirstRelocationEntry(h);
  Put16(file, at, static_cast<uint16_t>((*fmt::Reader(file).Read<uint16_t>(at) & 0x0FFF) | type << 12));
}

void Put32(std::vector<uint8_t> &file, uint32_t offset, uint32_t value) {
  Put16(file, offset, static_cast<uint16_t>(value));
  Put16(file, offset + 2, static_cast<uint16_t>(value >> 16));
}

// The file offset of the entry point's field in the headers.
uint32_t EntryField(const std::vector<uint8_t> &file, const fmt::Headers &h) {
  return h.te ? 8 : PeHeader(file) + 24 + 16;
}

// The file offset of the header of the section named `name`.
uint32_t SectionHeader(const fmt::Headers &h, const std::string &name) {
  for (size_t i = 0; i < h.sections.size(); ++i) {
    if (h.sections[i].name == name) return h.section_table + static_cast<uint32_t>(i) * fmt::kSectionHeaderSize;
  }
  ADD_FAILURE() << "no section " << name;
  return 0;
}

const fmt::Section &SectionNamed(const fmt::Headers &h, const std::string &name) {
  for (const fmt::Section &s : h.sections) {
    if (s.name == name) return s;
  }
  ADD_FAILURE() << "no section " << name;
  return h.sections.at(0);
}

struct Rejection {
  const char *name;
  const std::string &image;
  void (*spoil)(std::vector<uint8_t> &file, const fmt::Headers &headers);
  const char *error;
};

const Rejection kRejections[] = {
    {"BadMagic", kPe32, [](std::vector<uint8_t> &f, const fmt::Headers &) { f[0] = 'X'; },
     "not a PE32 or TE image (no MZ or VZ signature)"},
    {"NotIa32", kPe32, [](std::vector<uint8_t> &f, const fmt::Headers &) { Put16(f, PeHeader(f) + 4, 0x8664); },
     "machine 0x8664 is not IA32 (0x14C)"},
    {"Pe32Plus", kPe32, [](std::vector<uint8_t> &f, const fmt::Headers &) { Put16(f, PeHeader(f) + 24, 0x20B); },
     "optional header magic 0x20B is not PE32 (0x10B)"},
    {"Dir64Relocation", kPe32, [](std::vector<uint8_t> &f, const fmt::Headers &h) { SetRelocationType(f, h, 10); },
     "base relocation type 10 at RVA"},
    {"TeNotIa32", kTe, [](std::vector<uint8_t> &f, const fmt::Headers &) { Put16(f, 2, 0x01C4); },
     "machine 0x1C4 is not IA32 (0x14C)"},
    {"TeLowRelocation", kTe, [](std::vector<uint8_t> &f, const fmt::Headers &h) { SetRelocationType(f, h, 2); },
     "base relocation type 2 at RVA"},
    {"CutShort", kPe32, [](std::vector<uint8_t> &f, const fmt::Headers &) { f.resize(f.size() / 2); },
     "run past the end of the file"},
    // .text keeps one byte from the file: the entry point would run zero-filled memory.
    {"EntryPastTheTextsFileData", kPe32,
     [](std::vector<uint8_t> &f, const fmt::Headers &h) { Put32(f, SectionHeader(h, ".text") + 8, 1); },
     "lies in no executable section's data from the file"},
    {"TeEntryInTheRelocations", kTe,
     [](std::vector<uint8_t> &f, const fmt::Headers &h) { Put32(f, EntryField(f, h), SectionNamed(h, ".reloc").rva); },
     "lies in no executable section's data from the file"},
    {"SizeOfImageNear4GB", kPe32,
     [](std::vector<uint8_t> &f, const fmt::Headers &) { Put32(f, PeHeader(f) + 24 + 56, 0xFFFFF001); },
     "SizeOfImage 0xFFFFF001 is larger than 64 MiB, the most peisim loads"},
};

void PrintTo(const Rejection &r, std::ostream *os) { *os << r.name; }

class RejectionTest : public ::testing::TestWithParam<Rejection> {};

TEST_P(RejectionTest, Load_TurnsDownAnImageItCannotRun) {
  const Rejection &r = GetParam();
  std::vector<uint8_t> file = ReadFile(r.image);
  std::string error;
  const std::optional<fmt::Headers> headers = fmt::ParseHeaders(file, &error);
  ASSERT_TRUE(headers) << error;
  r.spoil(file, *headers);
  const std::string path = WriteSpoilt(std::string("spoilt-") + r.name, file);

  EXPECT_EQ(sim::ModuleImage::Load(path, &error), nullptr);
  EXPECT_EQ(error.find(path + ": "), 0u) << error;
  EXPECT_NE(error.find(r.error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Images, RejectionTest, ::testing::ValuesIn(kRejections),
                         test::CaseName());

// ---------------------------------------------------------------------------------------
// An image that hands the services bad pointers: each is the module's fault, named by the
// call, the argument and the address, relative to the image where it lies in it.

// Where the entry's pointer points: `code` leaves it in eax, from eax = the address just
// after `call $+5; pop eax`, that is entry + 5; where that lies in the image, `rva` says.
struct ImagePointer {
  const char *name;
  std::vector<uint8_t> (*code)(const fmt::Headers &headers);
  uint32_t (*rva)(const fmt::Headers &headers);
  uint8_t slot;             // the service's offset in the services table
  uint8_t zeros;            // arguments after the pointer, all 0
  const char *where;        // the address as the fault names it, with %s for the image's name
  const char *problem;      // with %s for the image's name
};

std::vector<uint8_t> Imm32(uint8_t opcode, uint32_t value) {
  return {opcode, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

uint32_t PageCeil(uint32_t size) { return (size + 0xFFF) & ~0xFFFu; }
uint32_t AfterTheCall(const fmt::Headers &h) { return h.entry_rva + 5; }
uint32_t LastBytesOfTheImage(const fmt::Headers &h) { return PageCeil(h.size_of_image) - 8; }

const ImagePointer kImagePointers[] = {
    {"InstallPpiListNearNull", [](const fmt::Headers &) { return Imm32(0xB8, 0x10); },  // mov $0x10, %eax
     AfterTheCall, 0x18, 0, "InstallPpi: the descriptor list at 0x00000010 (12 bytes) ",
     "is not in memory the module may hand over"},
    {"GetBootModeIntoTheImage", [](const fmt::Headers &) { return std::vector<uint8_t>{}; }, AfterTheCall, 0x28, 0,
     "GetBootMode: the output BootMode at %s+0x%x = 0x", "(4 bytes) lies in %s, which is read-only"},
    {"LocatePpiGuidPastTheImage",
     [](const fmt::Headers &h) { return Imm32(0x05, LastBytesOfTheImage(h) - AfterTheCall(h)); },  // add
     LastBytesOfTheImage, 0x20, 3, "LocatePpi: the GUID at %s+0x%x = 0x", "(16 bytes) runs 8 bytes past the end of %s"},
};

// Makes every base relocation one that changes nothing, so that code written over the
// image's stays as written.
void DropRelocations(std::vector<uint8_t> &file, const fmt::Headers &h) {
  const uint32_t first = FirstRelocationEntry(h) - 8;
  for (uint32_t block = first; block + 8 <= first + h.relocations.size;) {
    uint32_t size;
    std::memcpy(&size, &file.at(block + 4), sizeof size);
    if (size < 8) break;
    std::fill(file.begin() + block + 8, file.begin() + block + size, 0);
    block += size;
  }
}

// The entry code: the pointer in eax, then service(services, eax, 0...) through the table.
std::vector<uint8_t> EntryCode(const ImagePointer &pointer, const fmt::Headers &headers) {
  std::vector<uint8_t> code = {0xE8, 0, 0, 0, 0, 0x58};  // call $+5; pop %eax
  const std::vector<uint8_t> place = pointer.code(headers);
  code.insert(code.end(), place.begin(), place.end());
  for (int i = 0; i < pointer.zeros; ++i) code.insert(code.end(), {0x6A, 0x00});  // push $0
  const auto services = static_cast<uint8_t>(8 + 4 * (pointer.zeros + 1));
  code.insert(code.end(), {0x50, 0x8B, 0x4C, 0x24, services, 0x51,  // push %eax; mov services, %ecx; push %ecx
                           0x8B, 0x09, 0xFF, 0x51, pointer.slot,    // mov (%ecx), %ecx; call *slot(%ecx)
                           0x83, 0xC4, static_cast<uint8_t>(4 * (pointer.zeros + 2)), 0x31, 0xC0, 0xC3});
  return code;
}

std::string Format(const char *pattern, const std::string &name, uint32_t offset = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, name.c_str(), offset);
  return text;
}

class ImagePointerTest : public ::testing::TestWithParam<ImagePointer> {};

TEST_P(ImagePointerTest, ImageBoot_BadPointerIsAFaultNamedAtTheImage) {
  for (const std::string &original : {kPe32, kTe}) {
    std::vector<uint8_t> file = ReadFile(original);
    std::string error;
    const std::optional<fmt::Headers> headers = fmt::ParseHeaders(file, &error);
    ASSERT_TRUE(headers) << error;
    const std::vector<uint8_t> code = EntryCode(GetParam(), *headers);
    DropRelocations(file, *headers);
    std::copy(code.begin(), code.end(), file.begin() + EntryOffset(*headers));
    const std::string name = std::string(GetParam().name) + (headers->te ? ".te" : ".efi");
    const std::unique_ptr<sim::ModuleImage> image = sim::ModuleImage::Load(WriteSpoilt(name, file), &error);
    ASSERT_NE(image, nullptr) << error;
    sim::Machine machine({}, image->entry());
    image->Attach(machine);
    const sim::BootOutcome outcome = machine.RunBoot({});
    EXPECT_EQ(outcome.how, How::kFault);
    EXPECT_EQ(outcome.error.rfind(Format(GetParam().where, name, GetParam().rva(*headers)), 0), 0u) << outcome.error;
    EXPECT_NE(outcome.error.find(Format(GetParam().problem, name)), std::string::npos) << outcome.error;
  }
}

INSTANTIATE_TEST_SUITE_P(Pointers, ImagePointerTest, ::testing::ValuesIn(kImagePointers), test::CaseName());

// The module finds no value of peisim's in a register when it is called: a broken image
// that wrote through one would write into peisim's own memory.
TEST(ImageRegistersTest, ImageBoot_EntryFindsEveryRegisterCleared) {
  const std::vector<uint8_t> code = {
      0x09, 0xD8, 0x09, 0xF0, 0x09, 0xF8, 0x09, 0xC8, 0x09, 0xD0,  // or %ebx/%esi/%edi/%ecx/%edx, %eax
      0x85, 0xC0, 0x74, 0x02, 0x0F, 0x0B,                          // test %eax, %eax; jz +2; ud2
      0x8B, 0x44, 0x24, 0x08, 0x0F, 0x6E, 0xF8,                    // mov 8(%esp), %eax; movd %eax, %mm7
      0x31, 0xC0, 0xC3};                                           // xor %eax, %eax; ret
  for (const std::string &original : {kPe32, kTe}) {
    std::vector<uint8_t> file = ReadFile(original);
    std::string error;
    const std::optional<fmt::Headers> headers = fmt::ParseHeaders(file, &error);
    ASSERT_TRUE(headers) << error;
    DropRelocations(file, *headers);
    std::copy(code.begin(), code.end(), file.begin() + EntryOffset(*headers));
    const std::string name = std::string("registers") + (headers->te ? ".te" : ".efi");
    const std::unique_ptr<sim::ModuleImage> image = sim::ModuleImage::Load(WriteSpoilt(name, file), &error);
    ASSERT_NE(image, nullptr) << error;
    sim::Machine machine({}, image->entry());
    image->Attach(machine);
    const sim::BootOutcome outcome = machine.RunBoot({});
    EXPECT_EQ(outcome.how, How::kCompleted) << outcome.error;
  }
}

}  // namespace
