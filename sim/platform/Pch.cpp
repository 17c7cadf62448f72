#include "sim/platform/Pch.h"

#include <cstdio>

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

const Pch::Register kRegisters[] = {
    {"device ID", Block::kLpc, LPC_DEVICE_ID, 16, [](const MachineState &s) -> uint32_t { return s.device_id; }, nullptr},
    {"GPIOBASE", Block::kLpc, GPIOBASE, 16, [](const MachineState &s) -> uint32_t { return s.gpiobase; }, nullptr},
    {"GEN_PMCON_2", Block::kLpc, GEN_PMCON_2, 8, [](const MachineState &s) -> uint32_t { return s.gen_pmcon_2; }, nullptr},
    {"GEN_PMCON_3", Block::kLpc, GEN_PMCON_3, 8,
     [](const MachineState &s) -> uint32_t { return s.rtc_power_lost ? RTC_PWR_STS : 0; }, nullptr},
    {"RCBA", Block::kLpc, RCBA, 32, [](const MachineState &s) -> uint32_t { return s.rcba; }, nullptr},
    {"BUC", Block::kRootComplex, BUC, 8, [](const MachineState &s) -> uint32_t { return s.buc; }, WriteBuc},
    {"HSFS", Block::kRootComplex, HSFS, 16, [](const MachineState &s) -> uint32_t { return s.hsfs; }, nullptr},
};

}  // namespace

Pch::Pch(Boot &boot) : boot_(boot) {}

const Pch::Register *Pch::Find(uint32_t address, unsigned width, bool write) {
  const uint32_t root_complex = boot_.state().rcba & ~RCBA_ENABLE;
  for (const Register &reg : kRegisters) {
    const uint32_t base = reg.block == Block::kLpc ? PCH_LPC_CONFIG_BASE : root_complex;
    if (address != base + reg.offset) continue;
    if (width != reg.width) {
      char what[96];
      std::snprintf(what, sizeof what, "%u-bit %s of the %u-bit register %s", width,
                    write ? "write" : "read", reg.width, reg.name);
      Unmodelled(what, address, width);
    }
    if (write && reg.write == nullptr) Unmodelled("write to the read-only register", address, width);
    return &reg;
  }
  Unmodelled(write ? "write to an unmodelled address" : "read of an unmodelled address", address, width);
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
