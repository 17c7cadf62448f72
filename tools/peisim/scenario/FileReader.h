// Reading peisim's JSON files into the machine's types: a value with the JSON path that
// leads to it, and readers of the values the files share (numbers in C syntax, byte
// strings, GUIDs, boot modes, controller keys, CMOS bytes). Every mistake is an
// InputError naming the path.
#ifndef TOOLS_PEISIM_SCENARIO_FILEREADER_H_
#define TOOLS_PEISIM_SCENARIO_FILEREADER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pi/PiGuid.h"
#include "sim/support/Bytes.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/scenario/InputError.h"
#include "tools/peisim/support/Json.h"

namespace peisim {

// A value of the file and the JSON path that leads to it.
class At {
 public:
  At(const Json &value, std::string path) : value_(value), path_(std::move(path)) {}

  const Json &operator*() const { return value_; }
  const Json *operator->() const { return &value_; }
  const std::string &path() const { return path_; }

  std::string Join(const std::string &name) const {
    return path_.empty() ? PathName(name) : path_ + "." + PathName(name);
  }
  At Field(const std::string &name) const { return {value_.at(name), Join(name)}; }
  At Item(size_t index) const { return {value_.at(index), path_ + "[" + std::to_string(index) + "]"}; }

  [[noreturn]] void Fail(const std::string &what) const {
    throw InputError(path_.empty() ? "top level" : path_, what);
  }

 private:
  const Json &value_;
  std::string path_;
};

// "a string", "an object", ...
std::string TypeName(const Json &value);
// Fails with "expected `expected`, found ..." unless `ok`.
void Expect(const At &at, bool ok, const std::string &expected);
// "a, b, c"
std::string JoinNames(const std::vector<std::string> &names);
// An object whose fields are all among `known`.
void CheckFields(const At &at, const std::vector<std::string> &known);

template <typename Read>
void IfField(const At &object, const char *name, Read read) {
  if (object->contains(name)) read(object.Field(name));
}

At Required(const At &object, const char *name);
std::string String(const At &at);
bool Boolean(const At &at);
// A whole number up to `max`: a JSON number, or a string in C syntax ("0xAC").
uint64_t Number(const At &at, uint64_t max);
// Hex digits, two a byte.
sim::Bytes ByteString(const At &at);
// A GUID by name or as 8-4-4-4-12 hex digits.
EFI_GUID Guid(const At &at);
void CheckKeyName(const At &at, const std::string &key);
// A PI boot mode by name or number.
uint32_t BootMode(const At &at);
// A UEFI status other than success, by name or number.
uint32_t Status(const At &at);
// CMOS offsets to a byte or a byte string stored from that offset on.
void ReadCmos(const At &cmos, std::map<uint32_t, uint8_t> &bytes);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_FILEREADER_H_
