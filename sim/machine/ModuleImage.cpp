#include "sim/machine/ModuleImage.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "module/platform/PchRegisters.h"
#include "sim/boot/Boot.h"
#include "sim/support/FileRead.h"
#include "sim/execution/CodePatch.h"
#include "sim/execution/SystemCallFilter.h"
#include "sim/support/ImageFormat.h"
#include "sim/machine/Machine.h"
#include "sim/platform/Pch.h"
#include "sim/platform/Platform.h"

namespace sim {
namespace {

namespace fmt = image_format;

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kLpcConfigPage = PCH_LPC_CONFIG_BASE;  // the LPC bridge's 4 KB in the ECAM window
constexpr uint32_t kRootComplexSize = 0x4000;

uint32_t PageFloor(uint32_t address) { return address & ~(kPageSize - 1); }
uint64_t PageCeil(uint64_t size) { return (size + kPageSize - 1) & ~uint64_t{kPageSize - 1}; }

// What it may take in memory, its zero-filled data included.
constexpr uint64_t kLargestSizeOfImage = 64 << 20;

// Where images lie: the first a process loads at kImageAddress, each further one at the
// next free slot of kLargestSizeOfImage above it. peisim loads one, so the image and every
// address a fault names are the same from run to run. The range lies well above the
// executable and the start of its heap, and below AddressSanitizer's shadow.
constexpr uint32_t kImageSlots = 4;

// The image's place in this process, held from loading until the image is destroyed.
class ImageSlot {
 public:
  // Maps `length` bytes read-write at the first free slot; on failure returns nullptr and
  // sets `error`.
  static uint8_t *Take(size_t length, std::string *error) {
    for (uint32_t slot = 0; slot < kImageSlots; ++slot) {
      if (taken_[slot]) continue;
      void *wanted = SlotAddress(slot);
      void *got = mmap(wanted, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                       -1, 0);
      if (got == wanted) {
        taken_[slot] = true;
        return static_cast<uint8_t *>(got);
      }
      if (got != MAP_FAILED) munmap(got, length);  // a kernel that takes MAP_FIXED_NOREPLACE as a hint
      *error = "cannot load the image at " + fmt::Hex(kImageAddress + slot * kLargestSizeOfImage) + " to " +
               fmt::Hex(static_cast<uint32_t>(kImageAddress + slot * kLargestSizeOfImage + length - 1)) +
               ": that range is taken in this process";
      return nullptr;
    }
    *error = "cannot load the image: this process holds " + std::to_string(kImageSlots) + " images already";
    return nullptr;
  }

  static void Give(uint8_t *base, size_t length) {
    munmap(base, length);
    taken_[(reinterpret_cast<uintptr_t>(base) - kImageAddress) / kLargestSizeOfImage] = false;
  }

 private:
  static void *SlotAddress(uint32_t slot) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(kImageAddress + slot * kLargestSizeOfImage));
  }
  static inline bool taken_[kImageSlots] = {};
};

// The part of a section that the file gives bytes for (the rest of VirtualSize is zeros).
uint32_t FileBackedSize(const fmt::Section &section) {
  return section.virtual_size == 0 ? section.raw_size : std::min(section.raw_size, section.virtual_size);
}

// The entry point must be code that the file holds: an entry in zero-filled memory or in
// data would run whatever lies there.
bool EntryIsCode(const fmt::Headers &headers) {
  for (const fmt::Section &section : headers.sections) {
    const bool executable = (section.characteristics & (fmt::kSectionExecute | fmt::kSectionCode)) != 0;
    if (executable && headers.entry_rva - section.rva < FileBackedSize(section)) return true;
  }
  return false;
}

uint32_t RootComplexBase(const MachineState &state) { return state.rcba & ~RCBA_ENABLE; }

// Where the image finds the PCH: pages reserved with no access at all, so that every
// access there traps. They are shared by every image of the process and kept for its
// life; a page left over from an earlier RCBA value still traps, and an access there is
// then a crash, as it is anywhere outside the hardware.
class TrapWindows {
 public:
  static TrapWindows &Get() {
    static TrapWindows windows;
    return windows;
  }

  bool ReserveLpcConfig(std::string *error) {
    if (Reserve(kLpcConfigPage)) return true;
    *error = "cannot reserve the LPC bridge's configuration page at 0xE00F8000 in this process";
    return false;
  }

  // The root-complex block at `base`; false when part of it is memory of this process,
  // which the image would then read and write without trapping. Addresses wrap at 4 GB,
  // as the module's arithmetic does.
  bool CoverRootComplex(uint32_t base) {
    if (covered_ == base) return true;
    const uint32_t first = PageFloor(base);
    const uint32_t pages = (base - first + kRootComplexSize + kPageSize - 1) / kPageSize;
    for (uint32_t i = 0; i < pages; ++i) {
      if (!Reserve(first + i * kPageSize)) return false;
    }
    covered_ = base;
    return true;
  }

 private:
  bool Reserve(uint32_t page) {
    if (pages_.count(page) != 0) return true;
    void *wanted = reinterpret_cast<void *>(static_cast<uintptr_t>(page));
    void *got = mmap(wanted, kPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == wanted) {
      pages_.insert(page);
      return true;
    }
    if (got != MAP_FAILED) {  // a kernel that takes MAP_FIXED_NOREPLACE as a hint
      munmap(got, kPageSize);
      return false;
    }
    // A page that cannot be mapped at all (below mmap_min_addr) traps as well, as long
    // as nothing is there.
    unsigned char resident;
    return mincore(wanted, kPageSize, &resident) != 0 && errno == ENOMEM;
  }

  std::set<uint32_t> pages_;
  std::optional<uint32_t> covered_;
};

bool InPchWindow(uint32_t address, const MachineState &state) {
  return address - kLpcConfigPage < kPageSize || address - RootComplexBase(state) < kRootComplexSize;
}

// One hardware access in a form the image's PCH access functions use: movb/movw/movl
// through a register, either way, or outl %eax, %dx.
struct Access {
  enum class Kind { kLoad, kStore, kOut };
  Kind kind;
  unsigned width;   // bits
  unsigned reg;     // the ModRM reg field: the register loaded or stored
  uint32_t length;  // bytes of the instruction
};

constexpr uint32_t kLongestAccess = 4;  // 66 8B 45 00: movw 0(%ebp), %ax

std::optional<Access> DecodeAccess(const uint8_t *code) {
  uint32_t at = 0;
  const bool operand16 = code[at] == 0x66;
  if (operand16) ++at;
  const uint8_t opcode = code[at++];
  if (opcode == 0xEF && !operand16) return Access{Access::Kind::kOut, 32, 0, at};
  // 88/89: mov from a register to memory; 8A/8B: from memory to a register.
  if (opcode < 0x88 || opcode > 0x8B) return std::nullopt;
  const bool byte = (opcode & 1) == 0;
  if (byte && operand16) return std::nullopt;
  const uint8_t modrm = code[at++];
  const unsigned mod = modrm >> 6;
  const unsigned rm = modrm & 7;
  // (%reg), or 0(%ebp), which has no form without a displacement; nothing with an index.
  if (rm == 4 || mod > 1 || (mod == 0 && rm == 5)) return std::nullopt;
  if (mod == 1) ++at;
  return Access{(opcode & 2) != 0 ? Access::Kind::kLoad : Access::Kind::kStore,
                byte ? 8u : operand16 ? 16u : 32u, (modrm >> 3) & 7u, at};
}

// The saved registers by encoding number; 8-bit numbers 4 to 7 are AH, CH, DH and BH.
constexpr int kRegisterSlots[8] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_UESP, REG_EBP, REG_ESI, REG_EDI};

uint32_t ReadRegister(const greg_t *registers, unsigned reg, unsigned width) {
  if (width == 8) {
    const uint32_t value = static_cast<uint32_t>(registers[kRegisterSlots[reg & 3]]);
    return (reg < 4 ? value : value >> 8) & 0xFF;
  }
  const uint32_t value = static_cast<uint32_t>(registers[kRegisterSlots[reg]]);
  return width == 16 ? value & 0xFFFF : value;
}

void WriteRegister(greg_t *registers, unsigned reg, unsigned width, uint32_t value) {
  const unsigned slot = kRegisterSlots[width == 8 ? reg & 3 : reg];
  const unsigned shift = width == 8 && reg >= 4 ? 8 : 0;
  const uint32_t mask = (width == 32 ? 0xFFFFFFFFu : (1u << width) - 1) << shift;
  const uint32_t old = static_cast<uint32_t>(registers[slot]);
  registers[slot] = static_cast<greg_t>((old & ~mask) | ((value << shift) & mask));
}

void Perform(const Access &access, uint32_t address, greg_t *registers, Pch &pch) {
  switch (access.kind) {
    case Access::Kind::kLoad:
      WriteRegister(registers, access.reg, access.width, pch.MmioRead(address, access.width));
      break;
    case Access::Kind::kStore:
      pch.MmioWrite(address, access.width, ReadRegister(registers, access.reg, access.width));
      break;
    case Access::Kind::kOut:
      pch.IoWrite(static_cast<uint16_t>(registers[REG_EDX]), 32, static_cast<uint32_t>(registers[REG_EAX]));
      break;
  }
}

class LoadedImage final : public ModuleImage {
 public:
  LoadedImage(std::string name, uint8_t *base, size_t length, uint32_t entry_rva)
      : name_(std::move(name)), base_(base), length_(length), entry_rva_(entry_rva) {}
  ~LoadedImage() override { ImageSlot::Give(base_, length_); }

  EFI_PEIM_ENTRY_POINT2 entry() const override {
    return reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(base_ + entry_rva_);
  }

  std::pair<uint8_t *, size_t> memory() const override { return {base_, length_}; }

  void Attach(Machine &machine) override {
    // Every boot checks the window again at its first trap; this only places it early.
    TrapWindows::Get().CoverRootComplex(RootComplexBase(machine.state()));
    machine.set_trap_handler([this](int signal, void *info, void *context) {
      return HandleTrap(signal, *static_cast<siginfo_t *>(info), *static_cast<ucontext_t *>(context));
    });
    machine.set_address_namer([this](uint32_t address) { return Name(address); });
    machine.set_module_image(base_, length_, name_);
    machine.set_isolated(isolated_);
  }

  std::string RootComplexProblem(uint32_t rcba) override {
    const uint32_t base = rcba & ~RCBA_ENABLE;
    if (TrapWindows::Get().CoverRootComplex(base)) return "";
    return "the root-complex block at " + fmt::Hex(base) + " to " + fmt::Hex(base + kRootComplexSize - 1) +
           " lies on memory of peisim's own process, where an image run cannot model it";
  }

  // Copies the headers and sections from `file`, applies the base relocations and makes
  // the image read-only and executable.
  bool Place(const std::vector<uint8_t> &file, const fmt::Headers &headers, std::string *error);

 private:
  bool CopySections(const std::vector<uint8_t> &file, const fmt::Headers &headers, std::string *error);
  bool Relocate(const fmt::Headers &headers, std::string *error);
  uint32_t Read32(uint32_t rva) const {
    uint32_t value;
    std::memcpy(&value, base_ + rva, sizeof value);
    return value;
  }
  bool HandleTrap(int signal, const siginfo_t &info, ucontext_t &context);
  // "BootStatePei.te+0x832" for an address in the image, else "": the offsets stay the
  // same from one build of the image to the next when its code around them does.
  std::string Name(uint32_t address) const {
    const uint32_t offset = address - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_));
    if (offset >= length_) return "";
    char text[16];
    std::snprintf(text, sizeof text, "+0x%x", offset);
    return name_ + text;
  }

  std::string name_;
  uint8_t *base_;
  size_t length_;
  uint32_t entry_rva_;
};

bool LoadedImage::Place(const std::vector<uint8_t> &file, const fmt::Headers &headers, std::string *error) {
  const size_t header_bytes = std::min<size_t>(headers.headers_size, file.size());
  if (headers.headers_offset + header_bytes > headers.size_of_image) {
    *error = "the headers do not fit in SizeOfImage";
    return false;
  }
  std::memcpy(base_ + headers.headers_offset, file.data(), header_bytes);
  if (!CopySections(file, headers, error) || !Relocate(headers, error)) return false;
  if (mprotect(base_, length_, PROT_READ | PROT_EXEC) != 0) {
    *error = std::string("cannot make the image executable: ") + std::strerror(errno);
    return false;
  }
  CountCodeChange();
  return true;
}

bool LoadedImage::CopySections(const std::vector<uint8_t> &file, const fmt::Headers &headers,
                               std::string *error) {
  for (const fmt::Section &section : headers.sections) {
    // Raw data beyond VirtualSize is file alignment padding.
    const uint32_t size = FileBackedSize(section);
    const uint64_t from = headers.FileOffset(section.raw_offset);
    if (uint64_t{section.rva} + std::max(size, section.virtual_size) > headers.size_of_image) {
      *error = "section " + section.name + " lies outside SizeOfImage";
      return false;
    }
    if (from + size > file.size()) {
      *error = "the data of section " + section.name + " run past the end of the file";
      return false;
    }
    std::memcpy(base_ + section.rva, file.data() + from, size);  // the rest stays 0
  }
  return true;
}

bool LoadedImage::Relocate(const fmt::Headers &headers, std::string *error) {
  const fmt::DataDirectory directory = headers.relocations;
  if (uint64_t{directory.rva} + directory.size > headers.size_of_image) {
    *error = "the base relocations lie outside the image";
    return false;
  }
  const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_)) -
                         static_cast<uint32_t>(headers.image_base);
  const uint32_t end = directory.rva + directory.size;
  for (uint32_t block = directory.rva; end - block >= 8;) {
    const uint32_t page = Read32(block);
    const uint32_t block_size = Read32(block + 4);
    if (block_size < 8 || block_size > end - block) {
      *error = "the base relocation block at RVA " + fmt::Hex(block) + " has the bad size " + fmt::Hex(block_size);
      return false;
    }
    for (uint32_t at = block + 8; at + 2 <= block + block_size; at += 2) {
      uint16_t entry;
      std::memcpy(&entry, base_ + at, sizeof entry);
      const unsigned type = entry >> 12;
      const uint32_t target = page + (entry & 0xFFF);
      if (type == fmt::kRelocationAbsolute) continue;
      if (type != fmt::kRelocationHighLow) {
        *error = "base relocation type " + std::to_string(type) + " at RVA " + fmt::Hex(target) +
                 " is not supported (only HIGHLOW)";
        return false;
      }
      if (uint64_t{target} + 4 > headers.size_of_image) {
        *error = "the base relocation at RVA " + fmt::Hex(target) + " lies outside the image";
        return false;
      }
      const uint32_t value = Read32(target) + delta;
      std::memcpy(base_ + target, &value, sizeof value);
    }
    block += block_size;
  }
  return true;
}

// Runs in the boundary's signal handler, on the signal stack and with an FPU state of
// its own: the kernel gives the module back its registers, MM7 among them, on return.
// The PCH model is called directly, without the HostEntry guard of module callbacks.
bool LoadedImage::HandleTrap(int signal, const siginfo_t &info, ucontext_t &context) {
  if (signal != SIGSEGV) return false;
  greg_t *registers = context.uc_mcontext.gregs;
  const uint32_t eip = static_cast<uint32_t>(registers[REG_EIP]);
  // Only the image's own instructions are decoded: those are known to be readable.
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_));
  if (eip - base > length_ - kLongestAccess) return false;
  const std::optional<Access> access = DecodeAccess(base_ + (eip - base));
  if (!access) return false;

  Boot &boot = Boot::Active();
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.si_addr));
  if (access->kind == Access::Kind::kOut ? info.si_code != SI_KERNEL : !InPchWindow(address, boot.state())) {
    return false;
  }
  // The module reads RCBA before every root-complex access, so this trap puts the
  // window in place before the access that needs it.
  if (!TrapWindows::Get().CoverRootComplex(RootComplexBase(boot.state()))) {
    boot.boundary().InternalError("the root-complex block at " + fmt::Hex(RootComplexBase(boot.state())) +
                                  " overlaps memory of peisim's process; the image cannot reach it there");
  }
  try {
    Perform(*access, address, registers, boot.platform().pch());
  } catch (const std::exception &e) {
    boot.boundary().InternalError(e.what());
  }
  registers[REG_EIP] = static_cast<greg_t>(eip + access->length);
  return true;
}

}  // namespace

bool ModuleImage::ReserveFixedWindows(std::string *error) { return TrapWindows::Get().ReserveLpcConfig(error); }

std::unique_ptr<ModuleImage> ModuleImage::Load(const std::string &path, std::string *error) {
  std::string what;
  auto fail = [&](const std::string &reason) -> std::unique_ptr<ModuleImage> {
    *error = path + ": " + reason;
    return nullptr;
  };
  std::string bytes;
  if (!ReadWholeFile(path, kLargestImageFile, "a firmware image", bytes, what)) return fail(what);
  const std::vector<uint8_t> file(bytes.begin(), bytes.end());
  const std::optional<fmt::Headers> headers = fmt::ParseHeaders(file, &what);
  if (!headers) return fail(what);
  if (headers->image_base > UINT32_MAX) {
    return fail("ImageBase " + fmt::Hex(headers->image_base) + " lies beyond 4 GB");
  }
  if (headers->entry_rva == 0 || headers->entry_rva >= headers->size_of_image) {
    return fail("the entry point " + fmt::Hex(headers->entry_rva) + " lies outside the image");
  }
  if (!EntryIsCode(*headers)) {
    return fail("the entry point " + fmt::Hex(headers->entry_rva) +
                " lies in no executable section's data from the file");
  }
  if (headers->size_of_image > kLargestSizeOfImage) {
    return fail("SizeOfImage " + fmt::Hex(headers->size_of_image) + " is larger than " +
                SizeText(kLargestSizeOfImage) + ", the most peisim loads");
  }
  if (!ReserveFixedWindows(&what)) return fail(what);
  const std::string filter = TrapSystemCallsFrom(kImageAddress, kImageSlots * kLargestSizeOfImage);
  if (!filter.empty()) return fail("cannot keep the image from making system calls: " + filter);

  const auto length = static_cast<size_t>(PageCeil(headers->size_of_image));
  uint8_t *region = ImageSlot::Take(length, &what);
  if (region == nullptr) return fail(what);
  auto image = std::make_unique<LoadedImage>(std::filesystem::path(path).filename().string(), region, length,
                                             headers->entry_rva);
  if (!image->Place(file, *headers, &what)) return fail(what);
  return image;
}

}  // namespace sim
