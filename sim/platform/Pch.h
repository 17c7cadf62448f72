// The PCH registers peisim models: the LPC bridge's configuration space in the ECAM
// window, the root-complex block at the RCBA value, and the GPIO register in I/O
// space. Each register has its width; an access at any other address or width is a
// fault of the boot. Values come from the persistent machine state; BUC is the only
// register that can be written, and with Top Swap locked its bit 0 cannot be cleared.
#ifndef SIM_PLATFORM_PCH_H_
#define SIM_PLATFORM_PCH_H_

#include <cstdint>
#include <optional>

namespace sim {

class Boot;

class Pch {
 public:
  explicit Pch(Boot &boot);

  uint32_t MmioRead(uint32_t address, unsigned width);
  void MmioWrite(uint32_t address, unsigned width, uint32_t value);
  void IoWrite(uint16_t port, unsigned width, uint32_t value);

  // The last value written to the GPIO register on this boot.
  std::optional<uint32_t> gpio_value() const { return gpio_value_; }

  struct Register;

 private:
  const Register *Lookup(uint32_t address) const;
  // The register at `address`; a fault of the boot when none is, or the access is not one
  // it takes.
  const Register *Find(uint32_t address, unsigned width, bool write);
  [[noreturn]] void Unmodelled(const char *what, uint32_t address, unsigned width);

  Boot &boot_;
  std::optional<uint32_t> gpio_value_;
};

}  // namespace sim

#endif  // SIM_PLATFORM_PCH_H_
