#include "tools/peisim/scenario/StrictJson.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/peisim/scenario/InputError.h"

namespace peisim {


namespace {

// Builds the document as the parser reads it and watches for a field given twice in one
// object, which JSON parsers would otherwise settle silently by keeping one of them, and
// for nesting beyond `deepest` levels. (The parser's callback form would do the same, but
// it looks through an array's elements at the end of each object in it: a scenario of a
// million boots would take hours.)
//
// With an `on_boot`, each element of the top level's "boots" is built as a document of its
// own, handed to it as soon as it is complete and dropped, and the scenario's document
// keeps an empty "boots": a scenario of a million boots is never held whole.
class CheckingParser {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  CheckingParser(Json &root, const BootHandler *on_boot, size_t deepest)
      : dom_(root), on_boot_(on_boot), deepest_(deepest) {}

  bool null() { return Value([](Dom &d) { return d.null(); }); }
  bool boolean(bool value) { return Value([&](Dom &d) { return d.boolean(value); }); }
  bool number_integer(Json::number_integer_t value) {
    return Value([&](Dom &d) { return d.number_integer(value); });
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return Value([&](Dom &d) { return d.number_unsigned(value); });
  }
  bool number_float(Json::number_float_t value, const std::string &text) {
    return Value([&](Dom &d) { return d.number_float(value, text); });
  }
  bool string(std::string &value) { return Value([&](Dom &d) { return d.string(value); }); }
  bool binary(Json::binary_t &value) { return Value([&](Dom &d) { return d.binary(value); }); }
  bool start_object(size_t elements) {
    return Open(true) && Send([&](Dom &d) { return d.start_object(elements); });
  }
  bool start_array(size_t elements) {
    return Open(false) && Send([&](Dom &d) { return d.start_array(elements); });
  }
  bool key(std::string &name) {
    Level &level = levels_.back();
    level.key = name;
    if (!level.keys.insert(level.key).second) throw InputError(Path(), "given twice");
    return Send([&](Dom &d) { return d.key(name); });
  }
  bool end_object() { return Close([](Dom &d) { return d.end_object(); }); }
  bool end_array() { return Close([](Dom &d) { return d.end_array(); }); }
  template <typename Exception>  // the parser's own type, which the DOM parser throws
  bool parse_error(size_t position, const std::string &token, const Exception &error) {
    error_position_ = position;
    return dom_.parse_error(position, token, error);
  }
  // Where the parser gave up: a number too large for any type carries no position itself.
  size_t error_position() const { return error_position_; }

 private:
  struct Level {
    bool object;
    std::set<std::string> keys;
    std::string key;  // the field being read
    long index;       // the element being read
  };

  // The events of a boot go to its own document, all others to the scenario's.
  template <typename Event>
  bool Send(Event event) {
    return boot_dom_ ? event(*boot_dom_) : event(dom_);
  }

  // Directly inside the top level's "boots", where each value is a boot.
  bool AtBoot() const { return in_boots_ && levels_.size() == 2 && !boot_dom_; }

  void BeginBoot() {
    boot_ = Json();
    boot_dom_.emplace(boot_);
  }

  // Hands the boot over once its last event is in; false when the handler wants no more.
  bool EndBootIfComplete() {
    if (!boot_dom_ || levels_.size() != 2) return true;
    boot_dom_.reset();
    const bool more = (*on_boot_)(boot_);
    boot_ = Json();
    return more;
  }

  template <typename Event>
  bool Value(Event event) {
    CountElement();
    if (AtBoot()) BeginBoot();
    return Send(event) && EndBootIfComplete();
  }

  bool Open(bool object) {
    CountElement();
    if (levels_.size() == deepest_) {
      throw InputError(Path(), "nested deeper than " + std::to_string(deepest_) + " levels");
    }
    if (AtBoot()) BeginBoot();
    levels_.push_back({object, {}, {}, -1});
    if (on_boot_ && !object && levels_.size() == 2 && levels_[0].object && levels_[0].key == "boots") {
      in_boots_ = true;
    }
    return true;
  }

  template <typename Event>
  bool Close(Event event) {
    levels_.pop_back();
    if (levels_.size() == 1) in_boots_ = false;
    return Send(event) && EndBootIfComplete();
  }

  void CountElement() {
    if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
  }

  std::string Path() const {
    std::string path;
    for (const Level &level : levels_) {
      if (level.object) {
        path += (path.empty() ? "" : ".") + PathName(level.key);
      } else {
        path += "[" + std::to_string(level.index) + "]";
      }
    }
    return path;
  }

  Dom dom_;
  const BootHandler *on_boot_;
  size_t deepest_;
  bool in_boots_ = false;  // between the top level's "boots" [ and ]
  Json boot_;
  std::optional<Dom> boot_dom_;
  size_t error_position_ = 0;
  std::vector<Level> levels_;
};

// "line L, column C" of the character before byte `end` (the parser's count: from 1).
std::string Position(std::string_view text, size_t end) {
  end = std::min(end, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(std::max<size_t>(end - line_start, 1));
}

// "line L, column C" as the parser counts them (the character it stopped at).
std::string LineAndColumn(std::string_view text, const Json::parse_error &error) {
  const std::string what = error.what();
  const size_t from = what.find("line ");
  const size_t to = what.find(": ", from);
  if (from != std::string::npos && to != std::string::npos) return what.substr(from, to - from);
  return Position(text, error.byte);
}

// The parser's explanation without its prefixes: "unexpected '}'; expected string literal".
std::string Explanation(std::string what) {
  for (const char *prefix : {"] ", ": ", " - "}) {
    const size_t at = what.find(prefix);
    if (at != std::string::npos) what.erase(0, at + std::strlen(prefix));
  }
  return what;
}

}  // namespace

Json ParseJsonNested(std::string_view text, const BootHandler *on_boot, size_t deepest) {
  // The parser takes a NUL for the end of the text and would ignore what follows it.
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) throw InputError(Position(text, nul + 1), "not valid JSON: a NUL byte");
  Json root;
  CheckingParser parser(root, on_boot, deepest);
  try {
    Json::sax_parse(text.begin(), text.end(), &parser);
    return root;
  } catch (const Json::parse_error &e) {
    throw InputError(LineAndColumn(text, e), "not valid JSON: " + Explanation(e.what()));
  } catch (const Json::out_of_range &e) {
    throw InputError(Position(text, parser.error_position()), "not valid JSON: " + Explanation(e.what()));
  }
}

Json ParseJsonText(std::string_view text, const BootHandler *on_boot) {
  return ParseJsonNested(text, on_boot, kDeepestNesting);
}

}  // namespace peisim
