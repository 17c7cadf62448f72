/*
 * Checks JSON values and converts them to the simulator's types, reporting a mistake by throwing
 * through At::Fail with the value's path. The readers build on each other: Number does the range
 * check for boot modes, statuses and single CMOS bytes, and String does the type check for GUIDs
 * and byte strings. Since Fail does not return, the code after a check can rely on it, for
 * instance when it dereferences an optional.
 */
#include "tools/peisim/scenario/FileReader.h"

#include <optional>

#include "sim/trace/GuidNames.h"
#include "tools/peisim/support/Names.h"

namespace peisim {

std::string TypeName(const Json &value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

void Expect(const At &at, bool ok, const std::string &expected) {
  if (!ok) at.Fail("expected " + expected + ", found " + TypeName(*at));
}

std::string JoinNames(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// An object whose fields are all among `known`.
void CheckFields(const At &at, const std::vector<std::string> &known) {
  Expect(at, at->is_object(), "an object");
  for (const auto &[name, value] : at->items()) {
    // The path is extended to the unknown field itself, so the error points at the misspelt name
    // and not at its parent.
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      At(value, at.Join(name)).Fail("unknown field (expected " + JoinNames(known) + ")");
    }
  }
}

At Required(const At &object, const char *name) {
  if (!object->contains(name)) throw InputError(object.Join(name), "required, but missing");
  return object.Field(name);
}

std::string String(const At &at) {
  Expect(at, at->is_string(), "a string");
  return at->get<std::string>();
}

bool Boolean(const At &at) {
  Expect(at, at->is_boolean(), "true or false");
  return at->get<bool>();
}

namespace {

// Counts the hex digits needed to write max, so that the limit prints at its natural width. For
// 0xFF, one shift by 4 leaves 0xF and a shift by 8 leaves 0, which gives 2; a max of 0 still gives
// 1.
int HexDigits(uint64_t max) {
  int digits = 1;
  while (max >> (4 * digits)) ++digits;
  return digits;
}

}  // namespace

uint64_t Number(const At &at, uint64_t max) {
  uint64_t value = 0;
  // The unsigned test must come first: is_number_integer holds for unsigned values too, so in the
  // other order a plain 172 would be refused as negative.
  if (at->is_number_unsigned()) {
    value = at->get<uint64_t>();
  } else if (at->is_number_integer()) {
    at.Fail("must not be negative");
  } else if (at->is_number_float()) {
    at.Fail("expected a whole number, found " + at->dump());
  } else if (at->is_string()) {
    const std::string text = at->get<std::string>();
    const std::optional<uint64_t> parsed = ParseCNumber(text);
    if (!parsed) at.Fail("\"" + text + "\" is not a number (write 172, \"172\" or \"0xAC\")");
    value = *parsed;
  } else {
    at.Fail("expected a number, found " + TypeName(*at));
  }
  // Both spellings, JSON number and string, meet the same limit here, which is what lets callers
  // cast the result to a narrower type.
  if (value > max) at.Fail("out of range: " + Hex(value, 0) + " is above " + Hex(max, HexDigits(max)));
  return value;
}

sim::Bytes ByteString(const At &at) {
  const std::string text = String(at);
  std::optional<sim::Bytes> bytes = sim::FromHex(text);
  if (!bytes) {
    // The conversion has already failed here; the length just picks the more helpful of two
    // messages.
    at.Fail(text.size() % 2 ? "odd number of hex digits (two digits a byte)"
                            : "not a hex byte string (two hex digits a byte, as in \"5a4f5641\")");
  }
  return *bytes;
}

EFI_GUID Guid(const At &at) {
  const std::string text = String(at);
  const std::optional<EFI_GUID> guid = sim::ParseGuid(text);
  if (!guid) {
    at.Fail("unknown GUID \"" + text + "\" (a name such as gCmosAccessPpiGuid, or 8-4-4-4-12 hex digits)");
  }
  return *guid;
}

void CheckKeyName(const At &at, const std::string &key) {
  // The size counts bytes, so "SIP" is refused and "SIP " passes. A byte of 0x80 or more fails one
  // of the two bounds whether char is signed or not.
  bool printable = key.size() == 4;
  for (char c : key) printable = printable && c >= 0x20 && c <= 0x7E;
  if (!printable) {
    at.Fail("a controller key is four characters (\"SIP \" keeps its space), not \"" + key + "\"");
  }
}

uint32_t BootMode(const At &at) {
  if (at->is_string()) {
    const std::string text = at->get<std::string>();
    if (const auto mode = BootModeByName(text)) return *mode;
    // Text that is neither a name nor a number is caught here, because Number's own message would
    // not mention boot mode names. Numeric text goes on to Number for the range check.
    if (!ParseCNumber(text)) {
      at.Fail("unknown boot mode \"" + text + "\" (a number or a PI name such as BOOT_ON_S3_RESUME)");
    }
  }
  return static_cast<uint32_t>(Number(at, UINT32_MAX));
}

uint32_t Status(const At &at) {
  std::optional<uint32_t> status;
  if (at->is_string()) status = StatusByName(at->get<std::string>());
  if (!status) status = static_cast<uint32_t>(Number(at, UINT32_MAX));
  // Tested after both ways of reading, so a name that stands for 0 is refused like the number.
  if (*status == 0) at.Fail("0 is success: a rule fails the call with an error or a warning");
  return *status;
}

// A CMOS value: one byte (a number or "0x.."), or a byte string stored from its offset on.
sim::Bytes CmosValue(const At &at) {
  if (at->is_number()) return {static_cast<uint8_t>(Number(at, 0xFF))};
  Expect(at, at->is_string(), "a byte or a hex byte string");
  const std::string text = at->get<std::string>();
  // The prefix decides how a string is read: "0x10" goes through Number as one value, while "10"
  // is a hex byte string. So the string "10" is the byte 0x10, but the JSON number 10 is 0x0A.
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
    return {static_cast<uint8_t>(Number(at, 0xFF))};
  }
  sim::Bytes bytes = ByteString(at);
  if (bytes.empty()) at.Fail("empty byte string");
  return bytes;
}

void ReadCmos(const At &cmos, std::map<uint32_t, uint8_t> &bytes) {
  Expect(cmos, cmos->is_object(), "an object of offsets");
  // Remembers which key of this object set each byte. Comparing offsets and not key texts catches
  // overlaps between different spellings, such as "16" and "0x10", and between a long string and a
  // later entry inside its range.
  std::map<uint32_t, std::string> given_by;
  for (const auto &[key, value] : cmos->items()) {
    const At entry(value, cmos.Join(key));
    const std::optional<uint64_t> offset = ParseCNumber(key);
    if (!offset) entry.Fail("\"" + key + "\" is not a CMOS offset (a number from 0 to 0xFF)");
    // Bounding the offset first also keeps the sum in the next check from wrapping around.
    if (*offset >= sim::kCmosSize) entry.Fail("out of range: offset " + Hex(*offset, 0) + " is above 0xFF");
    const sim::Bytes data = CmosValue(entry);
    // Three bytes from 0xFE would end at 257, above 256, and fail; two bytes fill 0xFE and 0xFF
    // exactly.
    if (*offset + data.size() > sim::kCmosSize) {
      entry.Fail(std::to_string(data.size()) + " bytes from " + Hex(*offset, 2) +
                 " run past the last CMOS byte, 0xFF");
    }
    for (size_t i = 0; i < data.size(); ++i) {
      const auto byte = static_cast<uint32_t>(*offset + i);
      // emplace leaves an existing entry alone and returns it, which is how the message can name
      // the earlier key.
      const auto [earlier, fresh] = given_by.emplace(byte, key);
      if (!fresh) entry.Fail("byte " + Hex(byte, 2) + " is already given by \"" + earlier->second + "\"");
      bytes[byte] = data[i];
    }
  }
}

}  // namespace peisim
