/*
 * Keeps numbers and byte strings in a temporary file that the C library deletes when it is closed.
 * Numbers take eight bytes in the machine's own byte order and nothing marks a value's type, so a
 * reader has to ask for values in the order they were put.
 */
#include "tools/peisim/output/Spill.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace peisim {

Spill::Spill() : file_(std::tmpfile()) {
  if (!file_) throw std::runtime_error(std::string("cannot create a scratch file: ") + std::strerror(errno));
}

Spill::~Spill() { std::fclose(file_); }

void Spill::Put(uint64_t value) {
  if (std::fwrite(&value, sizeof value, 1, file_) != 1) throw std::runtime_error("cannot write a scratch file");
}

void Spill::Put(std::span<const uint8_t> bytes) {
  Put(bytes.size());
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    throw std::runtime_error("cannot write a scratch file");
  }
}

void Spill::Put(const std::string &text) {
  Put(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

void Spill::Rewind() {
  // C streams allow reading after writing only once flushed or repositioned, so this belongs
  // between the last Put and the first read.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
    throw std::runtime_error("cannot read a scratch file back");
  }
}

void Spill::Read(void *into, size_t size) {
  if (size > 0 && std::fread(into, 1, size, file_) != size) throw std::runtime_error("scratch file cut short");
}

uint64_t Spill::Number() {
  uint64_t value = 0;
  Read(&value, sizeof value);
  return value;
}

std::string Spill::Text() {
  std::string text(Number(), '\0');
  Read(text.data(), text.size());
  return text;
}

}  // namespace peisim
