/*
 * Turns a companion file into a Companion whose order and indexes later code can use without
 * checking again. ReadCompanion parses the text once, then pulls each value through Reader, which
 * throws a UsageError with the file's path and the JSON place at the first mismatch. Files are
 * read before instructions because each frame's file index is checked against them. The two path
 * functions give the place where a companion is looked for; they do not test that it exists.
 */
#include "tools/peisim/coverage/Companion.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "sim/support/FileRead.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Json.h"
#include "tools/peisim/support/Sha256.h"

namespace peisim {
namespace {

// A companion of this module is about 100 KB (the host build's a few hundred).
constexpr size_t kLargestCompanion = 64 << 20;

// Tests a value's JSON type before converting it. `where` is the place shown to the user, such as
// $.blocks[3][0].
class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}
  [[noreturn]] void Fail(const std::string &where, const std::string &what) const {
    throw UsageError(path_ + ": " + where + ": " + what);
  }
  // The key is tested first because operator[] on a const object requires it to exist. The result
  // refers into `object`, so the parsed document must outlive it.
  const Json &Field(const Json &object, const char *name, const std::string &where) const {
    if (!object.is_object() || !object.contains(name)) Fail(where, std::string("has no \"") + name + "\"");
    return object[name];
  }
  // A negative number or one written as 1.0 is not unsigned and fails. The range is tested on 64
  // bits, since 4294967296 would otherwise become 0 in the conversion.
  uint32_t Number(const Json &value, const std::string &where) const {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX) Fail(where, "is not a number from 0 to 2^32-1");
    return value.get<uint32_t>();
  }
  std::string Text(const Json &value, const std::string &where) const {
    if (!value.is_string()) Fail(where, "is not a string");
    return value.get<std::string>();
  }
  // A `size` of 0 accepts an array of whatever length, the empty one included.
  const Json &Array(const Json &value, const std::string &where, size_t size = 0) const {
    if (!value.is_array() || (size != 0 && value.size() != size)) {
      Fail(where, size == 0 ? "is not an array" : "is not an array of " + std::to_string(size));
    }
    return value;
  }

 private:
  std::string path_;
};

}  // namespace

// With source_root "/src", "module/a.cpp" gives "/src/module/a.cpp", while "/usr/include/b.h" is
// returned as it is. An index past the end makes at() throw std::out_of_range.
std::string Companion::SourcePath(uint32_t index) const {
  const std::string &file = files.at(index);
  return !file.empty() && file[0] == '/' ? file : source_root + "/" + file;
}

Companion ReadCompanion(const std::string &path) {
  std::string text, error;
  if (!sim::ReadWholeFile(path, kLargestCompanion, "a companion file", text, error)) throw UsageError(path + ": " + error);
  // With exceptions off, bad JSON comes back as a discarded value, so the error can be reported
  // with the path.
  const Json json = Json::parse(text, nullptr, false);
  const Reader r(path);
  if (json.is_discarded()) r.Fail("$", "is not JSON");
  if (!json.is_object() || json.value("companion", 0) != 1) r.Fail("$.companion", "is not 1: not a companion file peisim reads");
  Companion c;
  c.path = path;
  // The hash covers the raw text, so even a change of spacing makes it another companion to
  // MergeCoverage.
  c.sha256 = Sha256Hex(text);
  c.build = r.Text(r.Field(json, "build", "$"), "$.build");
  if (c.build != "image" && c.build != "host") r.Fail("$.build", "is neither \"image\" nor \"host\"");
  if (c.build == "image") {
    const Json &images = r.Array(r.Field(json, "images", "$"), "$.images");
    for (size_t i = 0; i < images.size(); ++i) {
      const std::string where = "$.images[" + std::to_string(i) + "]";
      c.images.push_back({r.Text(r.Field(images[i], "name", where), where + ".name"),
                          r.Text(r.Field(images[i], "sha256", where), where + ".sha256")});
    }
  } else {
    c.code_sha256 = r.Text(r.Field(json, "code_sha256", "$"), "$.code_sha256");
  }
  c.source_root = r.Text(r.Field(json, "source_root", "$"), "$.source_root");
  const Json &files = r.Array(r.Field(json, "files", "$"), "$.files");
  for (size_t i = 0; i < files.size(); ++i) c.files.push_back(r.Text(files[i], "$.files[" + std::to_string(i) + "]"));
  const Json &functions = r.Array(r.Field(json, "functions", "$"), "$.functions");
  for (size_t i = 0; i < functions.size(); ++i) {
    const std::string where = "$.functions[" + std::to_string(i) + "]";
    c.functions.push_back({r.Text(r.Field(functions[i], "name", where), where + ".name"),
                           r.Number(r.Field(functions[i], "start", where), where + ".start"),
                           r.Number(r.Field(functions[i], "end", where), where + ".end")});
  }
  const Json &blocks = r.Array(r.Field(json, "blocks", "$"), "$.blocks");
  for (size_t i = 0; i < blocks.size(); ++i) {
    const std::string where = "$.blocks[" + std::to_string(i) + "]";
    r.Array(blocks[i], where, 2);
    const uint32_t start = r.Number(blocks[i][0], where + "[0]"), end = r.Number(blocks[i][1], where + "[1]");
    // Ranges are half-open: after [0, 16), a start of 16 is accepted and 12 is refused. Gaps may
    // remain between blocks. BlockOfInstruction walks the list once and depends on this order.
    if (end <= start || (!c.blocks.empty() && start < c.blocks.back().second)) {
      r.Fail(where, "is not a range after the block before it");
    }
    c.blocks.push_back({start, end});
  }
  const Json &instructions = r.Array(r.Field(json, "instructions", "$"), "$.instructions");
  for (size_t i = 0; i < instructions.size(); ++i) {
    const std::string where = "$.instructions[" + std::to_string(i) + "]";
    r.Array(instructions[i], where, 3);
    CompanionInstruction in;
    in.offset = r.Number(instructions[i][0], where + "[0]");
    in.length = r.Number(instructions[i][1], where + "[1]");
    // After an instruction at 4 of length 2, the next may start at 6 or later, so gaps are allowed
    // and overlaps are not.
    if (!c.instructions.empty() && in.offset < c.instructions.back().offset + c.instructions.back().length) {
      r.Fail(where, "does not follow the instruction before it");
    }
    const Json &frames = r.Array(instructions[i][2], where + "[2]");
    for (size_t f = 0; f < frames.size(); ++f) {
      const std::string at = where + "[2][" + std::to_string(f) + "]";
      r.Array(frames[f], at, 3);
      CompanionFrame frame{r.Number(frames[f][0], at + "[0]"), r.Number(frames[f][1], at + "[1]"),
                           r.Text(frames[f][2], at + "[2]")};
      // Summarize and SourcePath index the file list with this number, so a bad one is refused
      // here.
      if (frame.file >= c.files.size()) r.Fail(at + "[0]", "names no file of $.files");
      in.frames.push_back(std::move(frame));
    }
    c.instructions.push_back(std::move(in));
  }
  if (c.blocks.empty()) r.Fail("$.blocks", "is empty");
  return c;
}

// Only the last extension is replaced: "out/a.b.te" gives "out/a.b.companion.json".
std::string CompanionPathOf(const std::string &image_path) {
  std::filesystem::path path(image_path);
  return (path.parent_path() / (path.stem().string() + ".companion.json")).string();
}

// The suffix is appended to the executable's full path. If the link cannot be read, the name is
// relative to the working directory.
std::string HostCompanionPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::string("peisim") : self.string()) + ".companion.json";
}

}  // namespace peisim
