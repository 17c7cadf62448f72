#include "tools/peisim/scenario/BootSplitter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/peisim/support/Json.h"

namespace peisim {
namespace {

constexpr size_t kChunk = 64 * 1024;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the text in chunks, one character at a time, copying what it reads to `sink` when
// there is one.
class Splitter {
 public:
  Splitter(const ScenarioSource &source, std::string *skeleton)
      : source_(source), skeleton_(skeleton), buffer_(std::min(kChunk, source.size() + 1)) {}

  Split Run(const std::function<bool(std::string_view)> &on_boot) {
    sink_ = skeleton_;
    SkipSpace();
    if (Next() != '{') return Split::kUnsure;
    bool boots_seen = false;
    for (;;) {
      SkipSpace();
      std::string key;
      if (!Key(key)) return Split::kUnsure;
      SkipSpace();
      if (Next() != ':') return Split::kUnsure;
      SkipSpace();
      if (key == "boots") {
        if (boots_seen || Peek() != '[') return Split::kUnsure;
        boots_seen = true;
        Next();
        const Split split = Elements(on_boot);
        if (split != Split::kDone) return split;
      } else if (!Value()) {
        return Split::kUnsure;
      }
      SkipSpace();
      const int c = Next();
      if (c == '}') break;
      if (c != ',') return Split::kUnsure;
    }
    SkipSpace();
    return boots_seen && AtEnd() ? Split::kDone : Split::kUnsure;
  }

 private:
  static constexpr int kEnd = -1;  // the end of the text, or a NUL byte (which JSON never holds)

  int Peek() {
    if (at_ == end_ && !Fill()) return kEnd;
    const char c = buffer_[at_];
    return c == '\0' ? kEnd : static_cast<unsigned char>(c);
  }

  int Next() {
    const int c = Peek();
    if (c == kEnd) return c;
    ++at_;
    if (sink_) sink_->push_back(static_cast<char>(c));
    return c;
  }

  bool Fill() {
    offset_ += end_;
    at_ = 0;
    end_ = source_.Read(offset_, buffer_.data(), buffer_.size());
    return end_ > 0;
  }

  bool AtEnd() { return Peek() == kEnd && offset_ + at_ == source_.size(); }

  void SkipSpace() {
    while (IsSpace(Peek())) Next();
  }

  bool String() {
    if (Next() != '"') return false;
    for (;;) {
      const int c = Next();
      if (c == kEnd) return false;
      if (c == '"') return true;
      if (c == '\\' && Next() == kEnd) return false;
    }
  }

  // Brackets of either kind counted, strings skipped: whether they match is the parser's
  // to say.
  bool Nested() {
    int depth = 0;
    for (;;) {
      const int c = Peek();
      if (c == kEnd) return false;
      if (c == '"') {
        if (!String()) return false;
        continue;
      }
      Next();
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return true;
    }
  }

  // A number or a literal, or whatever else stands there: up to the next space or mark.
  void Scalar() {
    for (int c = Peek(); c != kEnd && !IsSpace(c) && !std::strchr(",:[]{}\"", c); c = Peek()) Next();
  }

  bool Value() {
    const int c = Peek();
    if (c == '"') return String();
    if (c == '{' || c == '[') return Nested();
    if (c == kEnd || IsSpace(c) || std::strchr(",:]}", c)) return false;
    Scalar();
    return true;
  }

  // A field's name, decoded (the parser's decoding, so that "boo\u0074s" is "boots" too).
  bool Key(std::string &name) {
    std::string raw;
    sink_ = &raw;
    const bool read = String();
    sink_ = skeleton_;
    if (!read) return false;
    if (skeleton_) skeleton_->append(raw);
    if (raw.find('\\') == std::string::npos) {
      name = raw.substr(1, raw.size() - 2);
      return true;
    }
    try {
      name = Json::parse(raw).get<std::string>();
      return true;
    } catch (const Json::exception &) {
      return false;
    }
  }

  // The elements of "boots", from after its [ to after its ]. Neither they nor what stands
  // between them goes to the skeleton, which gets an empty array.
  Split Elements(const std::function<bool(std::string_view)> &on_boot) {
    sink_ = nullptr;
    SkipSpace();
    if (Peek() == ']') return Split::kUnsure;  // no boots: the whole reading says so
    std::string element;
    for (;;) {
      element.clear();
      sink_ = &element;
      const bool read = Value();
      sink_ = nullptr;
      if (!read) return Split::kUnsure;
      if (!on_boot(element)) return Split::kStopped;
      SkipSpace();
      const int c = Next();
      if (c == ']') break;
      if (c != ',') return Split::kUnsure;
      SkipSpace();
    }
    sink_ = skeleton_;
    if (skeleton_) skeleton_->push_back(']');
    return Split::kDone;
  }

  const ScenarioSource &source_;
  std::string *skeleton_;
  std::string *sink_ = nullptr;
  std::vector<char> buffer_;
  size_t offset_ = 0;  // of the buffer's first byte in the text
  size_t at_ = 0;
  size_t end_ = 0;
};

}  // namespace

Split SplitBoots(const ScenarioSource &source, const std::function<bool(std::string_view boot)> &on_boot,
                 std::string *skeleton) {
  return Splitter(source, skeleton).Run(on_boot);
}

}  // namespace peisim
