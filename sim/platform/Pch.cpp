#include "sim/platform/Pch.h"

#include <array>
#include <cstdio>
#include <iterator>

#include "module/platform/PchRegisters.h"
#include "sim/boot/Boot.h"

namespace sim {

// One register: where it is, its width, and how it reads and writes the machine state.
struct Pch::Register {
  enum class Block { kLpc, kRootComplex };
  const char *name;
  Block block;
  uint32_t offset;
  unsigned width;
  uint32_t (*read)(const MachineState &);
  void (*write)(MachineState &, uint32_t);  // nullptr: read-only
};

namespace {

using Block = Pch::Register::Block;

void WriteBuc(MachineState &state, uint32_t value) {
  uint8_t byte = static_cast<uint8_t>(value);
  if (state.top_swap_locked) byte |= state.buc & BUC_TOP_SWAP;  // a locked bit keeps its 1
  state.buc = byte;
}

constexpr Pch::Register kRegisters[] = {
    {"device ID", Block::kLpc, LPC_DEVICE_ID, 16, [](const MachineState &s) -> uint32_t { return s.device_id; }, nullptr},
    {"GPIOBASE", Block::kLpc, GPIOBASE, 16, [](const MachineState &s) -> uint32_t { return s.gpiobase; }, nullptr},
    {"GEN_PMCON_2", Block::kLpc, GEN_PMCON_2, 8, [](const MachineState &s) -> uint32_t { return s.gen_pmcon_2; }, nullptr},
    {"GEN_PMCON_3", Block::kLpc, GEN_PMCON_3, 8,
     [](const MachineState &s) -> uint32_t { return s.rtc_power_lost ? RTC_PWR_STS : 0; }, nullptr},
    {"RCBA", Block::kLpc, RCBA, 32, [](const MachineState &s) -> uint32_t { return s.rcba; }, nullptr},
    {"BUC", Block::kRootComplex, BUC, 8, [](const MachineState &s) -> uint32_t { return s.buc; }, WriteBuc},
    {"HSFS", Block::kRootComplex, HSFS, 16, [](const MachineState &s) -> uint32_t { return s.hsfs; }, nullptr},
};

constexpr size_t kRegisterCount = std::size(kRegisters);

// The LPC registers lie at fixed offsets in the bridge's 256 configuration bytes: each
// offset's first register in kRegisters (its place there plus one; 0 for none), made at
// build time, so that an access to one is found without walking the table.
constexpr size_t kLpcSpace = 256;
constexpr std::array<uint8_t, kLpcSpace> kLpcPlaces = [] {
  std::array<uint8_t, kLpcSpace> places{};
  for (size_t i = kRegisterCount; i > 0; --i) {
    const Pch::Register &reg = kRegisters[i - 1];
    if (reg.block != Block::kLpc) continue;
    if (reg.offset >= kLpcSpace) throw "an LPC register outside the bridge's configuration space";
    places[reg.offset] = static_cast<uint8_t>(i);
  }
  return places;
}();

// The root-complex registers' places in kRegisters: their addresses move with RCBA.
constexpr size_t RootComplexCount() {
  size_t n = 0;
  for (const Pch::Register &reg : kRegisters) n += reg.block == Block::kRootComplex;
  return n;
}
constexpr std::array<uint8_t, RootComplexCount()> kRootComplexPlaces = [] {
  std::array<uint8_t, RootComplexCount()> places{};
  size_t n = 0;
  for (size_t i = 0; i < kRegisterCount; ++i) {
    if (kRegisters[i].block == Block::kRootComplex) places[n++] = static_cast<uint8_t>(i);
  }
  return places;
}();

}  // namespace

Pch::Pch(Boot &boot) : boot_(boot) {}

// The first register of kRegisters at `address`, or nullptr: a root-complex register that
// RCBA places over an LPC one is found first only where the table lists it first.
const Pch::Register *Pch::Lookup(uint32_t address) const {
  const uint32_t lpc_offset = address - PCH_LPC_CONFIG_BASE;
  const size_t lpc = lpc_offset < kLpcSpace && kLpcPlaces[lpc_offset] != 0 ? kLpcPlaces[lpc_offset] - 1u
                                                                             : kRegisterCount;
  const uint32_t root_complex = boot_.state().rcba & ~RCBA_ENABLE;
  for (const uint8_t place : kRootComplexPlaces) {
    if (place >= lpc) break;
    if (address == root_complex + kRegisters[place].offset) return &kRegisters[place];
  }
  return lpc < kRegisterCount ? &kRegisters[lpc] : nullptr;
}

const Pch::Register *Pch::Find(uint32_t address, unsigned width, bool write) {
  const Register *reg = Lookup(address);
  if (reg == nullptr) {
    Unmodelled(write ? "write to an unmodelled address" : "read of an unmodelled address", address, width);
  }
  if (width != reg->width) {
    char what[96];
    std::snprintf(what, sizeof what, "%u-bit %s of the %u-bit register %s", width, write ? "write" : "read",
                  reg->width, reg->name);
    Unmodelled(what, address, width);
  }
  if (write && reg->write == nullptr) Unmodelled("write to the read-only register", address, width);
  return reg;
}

void Pch::Unmodelled(const char *what, uint32_t address, unsigned width) {
  char error[160];
  std::snprintf(error, sizeof error, "access outside the modelled hardware: %s (0x%08X, %u bits)",
                what, address, width);
  boot_.Fault(error);
}

uint32_t Pch::MmioRead(uint32_t address, unsigned width) {
  const uint32_t value = Find(address, width, false)->read(boot_.state());
  boot_.trace().Record(EventKind::kMmioRead, {.numbers = {address, width, value}});
  return value;
}

void Pch::MmioWrite(uint32_t address, unsigned width, uint32_t value) {
  Find(address, width, true)->write(boot_.state(), value);
  boot_.trace().Record(EventKind::kMmioWrite, {.numbers = {address, width, value}});
}

void Pch::IoWrite(uint16_t port, unsigned width, uint32_t value) {
  const uint32_t gpio_register = (boot_.state().gpiobase & GPIOBASE_ADDRESS_MASK) + GPIO_HANDOFF_REGISTER;
  if (port != gpio_register || width != 32) {
    char error[160];
    std::snprintf(error, sizeof error,
                  "access outside the modelled hardware: %u-bit write to I/O port 0x%04X "
                  "(the GPIO register is the 32-bit port 0x%04X)",
                  width, port, gpio_register);
    boot_.Fault(error);
  }
  gpio_value_ = value;
  boot_.trace().Record(EventKind::kIoWrite, {.numbers = {port, width, value}});
}

}  // namespace sim
