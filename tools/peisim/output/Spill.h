// A scratch file for what an output needs from every boot before it can write its first
// byte (a VCD's signals, an SVG's axis): written boot by boot and read back once, so that
// memory does not grow with the number of boots.
#ifndef TOOLS_PEISIM_OUTPUT_SPILL_H_
#define TOOLS_PEISIM_OUTPUT_SPILL_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace peisim {

class Spill {
 public:
  Spill();
  ~Spill();
  Spill(const Spill &) = delete;
  Spill &operator=(const Spill &) = delete;

  void Put(uint64_t value);
  void Put(std::span<const uint8_t> bytes);  // its size, then its bytes
  void Put(const std::string &text);

  // Switches from writing to reading, from the start.
  void Rewind();
  uint64_t Number();
  std::string Text();  // what Put(bytes) or Put(text) wrote

 private:
  void Read(void *into, size_t size);
  std::FILE *file_;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_OUTPUT_SPILL_H_
