#include "tools/peisim/output/TraceWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <utility>

#include "sim/support/Bytes.h"
#include "sim/trace/GuidNames.h"

namespace peisim {
namespace {

// A constant piece of a line: a key with its quotes and colon ("cmos":), a field's key with
// the comma before it (,"size":), or an event's name with its key (,"ev":"cmos.read"). Made
// when peisim is built, from the events table, so that writing one is a copy of a fixed size.
constexpr size_t kFragmentRoom = 24;
struct Fragment {
  char text[kFragmentRoom] = {};
  uint8_t size = 0;
};

// `before`, the quoted name, `after`. Fails the build for a name that JSON would escape or
// a fragment that does not fit.
constexpr Fragment MakeFragment(std::string_view before, std::string_view name, std::string_view after) {
  Fragment fragment;
  if (before.size() + name.size() + after.size() + 2 > kFragmentRoom) throw "a fragment too long";
  for (const char c : before) fragment.text[fragment.size++] = c;
  fragment.text[fragment.size++] = '"';
  for (const char c : name) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') throw "a name JSON would escape";
    fragment.text[fragment.size++] = c;
  }
  fragment.text[fragment.size++] = '"';
  for (const char c : after) fragment.text[fragment.size++] = c;
  return fragment;
}
constexpr Fragment KeyOf(std::string_view name) { return MakeFragment("", name, ":"); }
constexpr Fragment FieldKey(std::string_view name) { return MakeFragment(",", name, ":"); }
constexpr Fragment EventHead(std::string_view name) { return MakeFragment(",\"ev\":", name, ""); }

constexpr Fragment kSeq = MakeFragment("{", "seq", ":"), kBoot = FieldKey("boot"), kTUs = FieldKey("t_us");
constexpr Fragment kBootMode = KeyOf("boot_mode"), kCmos = KeyOf("cmos"), kKeys = KeyOf("keys"),
                   kVariables = KeyOf("variables"), kName = KeyOf("name"), kGuid = KeyOf("guid"),
                   kAttributes = KeyOf("attributes"), kData = KeyOf("data"), kHobs = KeyOf("hobs"),
                   kInstalled = KeyOf("installed"), kBuc = KeyOf("buc"), kSettingsField = KeyOf("settings_field"),
                   kStateTUs = KeyOf("t_us");
constexpr Fragment kNull = MakeFragment("", "NULL", "");

// Every field's key and every event's head, from the events table.
template <sim::TraceField kField>
constexpr Fragment kFieldKey = FieldKey(sim::FieldName(kField));
template <sim::EventKind kKind>
constexpr Fragment kEventHead = EventHead(sim::EventName(kKind));

// How a byte of text is written: as it is, escaped as \<letter>, as \u00xx, or (not ASCII)
// left to nlohmann-json, which writes valid UTF-8 as it is and refuses the rest.
constexpr char kPlain = 0, kUnicode = 'u', kNotAscii = 1;
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> escapes{};
  for (int c = 0; c < 0x20; ++c) escapes[c] = kUnicode;
  escapes['\b'] = 'b';
  escapes['\t'] = 't';
  escapes['\n'] = 'n';
  escapes['\f'] = 'f';
  escapes['\r'] = 'r';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  for (int c = 0x80; c < 0x100; ++c) escapes[c] = kNotAscii;
  return escapes;
}();

// "00" to "99".
constexpr std::array<char, 200> kDecimalPairs = [] {
  std::array<char, 200> pairs{};
  for (int n = 0; n < 100; ++n) {
    pairs[2 * n] = static_cast<char>('0' + n / 10);
    pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
  }
  return pairs;
}();

constexpr uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// The most characters each piece writes.
constexpr size_t kMostDigits = 20;  // of a uint64_t
constexpr size_t kMostGuid = 2 + std::max(sim::kMostGuidNameSize, sim::kCanonicalGuidSize);
constexpr size_t MostText(size_t size) { return 2 + 6 * size; }  // \u00xx is the longest a byte becomes
constexpr size_t MostHex(size_t size) { return 2 + 2 * size; }

// Each piece writes at `to` and returns the character after the last it wrote.

inline __attribute__((always_inline)) char *Put(char *to, const Fragment &fragment) {
  std::memcpy(to, fragment.text, kFragmentRoom);
  return to + fragment.size;
}

// The number of digits: log10 from the number of bits (1233/4096 is just above log10 2),
// corrected by one power of ten.
inline __attribute__((always_inline)) unsigned DecimalDigits(uint32_t value) {
  const unsigned guess = static_cast<unsigned>(std::bit_width(value | 1)) * 1233 >> 12;
  return guess + (value >= kPowersOfTen[guess]);
}

// The digits of `value`, two at a time from the last.
inline __attribute__((always_inline)) char *PutDecimal(char *to, uint32_t value) {
  if (value < 10) {
    *to = static_cast<char>('0' + value);
    return to + 1;
  }
  char *const end = to + DecimalDigits(value);
  char *at = end;
  while (value >= 100) {
    const uint32_t rest = value / 100;
    at -= 2;
    std::memcpy(at, &kDecimalPairs[2 * (value - 100 * rest)], 2);
    value = rest;
  }
  if (value >= 10) {
    std::memcpy(at - 2, &kDecimalPairs[2 * value], 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

inline __attribute__((always_inline)) char *PutDecimal(char *to, uint64_t value) {
  // A 64-bit division is a library call on this build: the trace's numbers fit 32 bits but
  // for a run of more than four billion events or microseconds.
  if (value >> 32 == 0) return PutDecimal(to, static_cast<uint32_t>(value));
  return std::to_chars(to, to + kMostDigits, value).ptr;
}

char *PutHex(char *to, std::span<const uint8_t> bytes) {
  *to++ = '"';
  to = sim::WriteHex(to, bytes.data(), bytes.size());
  *to++ = '"';
  return to;
}

char *PutGuid(char *to, const EFI_GUID &guid) {
  const std::string_view name = sim::NameOfGuid(guid);
  *to++ = '"';
  if (name.empty()) {
    to = sim::WriteCanonicalGuid(to, guid);
  } else {
    std::memcpy(to, name.data(), name.size());
    to += name.size();
  }
  *to++ = '"';
  return to;
}

// Text as nlohmann-json's dump() writes it: ASCII here, the rest by nlohmann-json (UTF-8 as it
// is, so within MostText; what is not UTF-8 it refuses, throwing its type_error).
char *PutText(char *to, std::string_view text) {
  char *const start = to;
  *to++ = '"';
  for (const char c : text) {
    const char escape = kEscapes[static_cast<unsigned char>(c)];
    if (escape == kPlain) {
      *to++ = c;
    } else if (escape == kNotAscii) {
      const std::string dumped = Json(std::string(text)).dump();
      std::memcpy(start, dumped.data(), dumped.size());
      return start + dumped.size();
    } else if (escape == kUnicode) {
      std::memcpy(to, "\\u00", 4);
      std::memcpy(to + 4, &sim::kHexPairs[2 * static_cast<unsigned char>(c)], 2);
      to += 6;
    } else {
      to[0] = '\\';
      to[1] = escape;
      to += 2;
    }
  }
  *to++ = '"';
  return to;
}

// A line of compact JSON written straight into a buffer: what nlohmann's dump() writes, byte
// for byte. Each piece first takes room for the most it might write; the line is counted in
// the buffer when it is finished, and a line that throws (text that is not UTF-8) is dropped
// whole. Within an object or array, values are separated by commas as they come; a field's
// key brings its own.
class JsonLine {
 public:
  explicit JsonLine(sim::AppendBuffer<char> &out) : out_(out), line_start_(out.size()) {}
  ~JsonLine() {
    if (!finished_) out_.Shrink(line_start_);
  }
  JsonLine(const JsonLine &) = delete;
  JsonLine &operator=(const JsonLine &) = delete;

  // Room for `size` more characters; the piece written there goes on at Advance.
  __attribute__((always_inline)) char *Room(size_t size) {
    if (size > static_cast<size_t>(end_ - at_)) Take(size);
    return at_;
  }
  void Advance(char *to) { at_ = to; }

  // Ends the line with a newline.
  void Finish() {
    *Room(1) = '\n';
    ++at_;
    out_.Shrink(Used());
    finished_ = true;
  }

  JsonLine &Open(char bracket) {
    char *to = Separated(1);
    *to++ = bracket;
    at_ = to;
    first_ = true;
    return *this;
  }
  JsonLine &Close(char bracket) {
    *Room(1) = bracket;
    ++at_;
    first_ = false;
    return *this;
  }
  // "name": in an object; the value follows.
  __attribute__((always_inline)) JsonLine &Key(const Fragment &key) {
    at_ = Put(Separated(kFragmentRoom), key);
    first_ = true;  // the value takes no comma
    return *this;
  }
  JsonLine &Key(std::string_view name) {
    String(name);
    *Room(1) = ':';
    ++at_;
    first_ = true;
    return *this;
  }
  template <typename Unsigned>
  __attribute__((always_inline)) JsonLine &Number(Unsigned value) {
    static_assert(std::is_unsigned_v<Unsigned> && sizeof(Unsigned) <= sizeof(uint64_t));
    if constexpr (sizeof(Unsigned) == sizeof(uint64_t)) {
      at_ = PutDecimal(Separated(kMostDigits), value);
    } else {
      at_ = PutDecimal(Separated(kMostDigits), static_cast<uint32_t>(value));
    }
    return *this;
  }
  JsonLine &String(std::string_view text) {
    at_ = PutText(Separated(MostText(text.size())), text);
    return *this;
  }
  JsonLine &Hex(std::span<const uint8_t> bytes) {
    at_ = PutHex(Separated(MostHex(bytes.size())), bytes);
    return *this;
  }
  JsonLine &Guid(const EFI_GUID &guid) {
    at_ = PutGuid(Separated(kMostGuid), guid);
    return *this;
  }
  JsonLine &Guids(std::span<const EFI_GUID> guids) {
    Open('[');
    for (const EFI_GUID &guid : guids) Guid(guid);
    return Close(']');
  }

 private:
  static constexpr size_t kLeastRoom = 256;

  // Room for a value and the comma before it, the comma written.
  __attribute__((always_inline)) char *Separated(size_t size) {
    char *to = Room(size + 1);
    if (!first_) *to++ = ',';
    first_ = false;
    return to;
  }
  // What the buffer holds up to the end of the line.
  size_t Used() const { return out_.size() - static_cast<size_t>(end_ - at_); }
  void Take(size_t size) {
    out_.Shrink(Used());
    size = std::max(size, kLeastRoom);
    at_ = out_.Extend(size);
    end_ = at_ + size;
  }

  sim::AppendBuffer<char> &out_;
  size_t line_start_;
  char *at_ = nullptr;   // where the line goes on
  char *end_ = nullptr;  // the end of the room taken
  bool first_ = true;
  bool finished_ = false;
};

// boot_end's state.
void AppendState(JsonLine &json, const sim::BootEndState &end) {
  const sim::MachineState &m = end.machine();
  json.Open('{');
  json.Key(kBootMode).Number(end.boot_mode());
  json.Key(kCmos).Hex(m.cmos);
  json.Key(kKeys).Open('{');
  for (const auto &[key, bytes] : m.keys) json.Key(key).Hex(bytes);
  json.Close('}');
  json.Key(kVariables).Open('[');
  for (const sim::Variable &v : m.variables) {
    json.Open('{');
    json.Key(kName).String(sim::Utf16ToUtf8(v.name)).Key(kGuid).Guid(v.guid);
    json.Key(kAttributes).Number(v.attributes).Key(kData).Hex(v.data);
    json.Close('}');
  }
  json.Close(']');
  json.Key(kHobs).Open('[');
  for (size_t i = 0; i < end.hob_count(); ++i) {
    const sim::TraceHob hob = end.hob(i);
    json.Open('{').Key(kGuid).Guid(hob.guid).Key(kData).Hex(hob.data).Close('}');
  }
  json.Close(']');
  json.Key(kInstalled).Guids(end.installed());
  json.Key(kBuc).Number(m.buc).Key(kSettingsField).Number(end.settings_field()).Key(kStateTUs).Number(end.t_us());
  json.Close('}');
}

// Copies a constant piece, of a size known where it is written.
template <const Fragment &kPiece>
inline __attribute__((always_inline)) char *PutConstant(char *to) {
  std::memcpy(to, kPiece.text, kPiece.size);
  return to + kPiece.size;
}

// The most a field's value takes in a line (its key not included); boot_end's state takes
// room of its own as it is written.
template <sim::FieldUse kUse>
inline __attribute__((always_inline)) size_t MostValue(const sim::TraceEvent &event) {
  using enum sim::FieldType;
  constexpr sim::FieldType kType = sim::Info(kUse.field).type;
  if constexpr (kType == kNumber || kType == kStatus) return kMostDigits;
  if constexpr (kType == kGuid) return kMostGuid;
  if constexpr (kType == kGuidList) return 2 + event.guids().size() * (kMostGuid + 1);
  if constexpr (kType == kBytes) return MostHex(event.data().size());
  if constexpr (kType == kKey) return MostText(sizeof "0x00000000");
  if constexpr (kType == kText) return MostText(event.name().size());
  if constexpr (kType == kNumbers) return 2 + 3 * (kMostDigits + 1);
  if constexpr (kType == kHow) return MostText(std::string_view(sim::BootHowName(sim::BootHow::kPowerLost)).size());
  return 0;
}

// A field's value, as its type says, at `to`. Boot_end's state is written through `json`,
// after which the line takes room for `most` again.
template <sim::FieldUse kUse>
char *PutValue(char *to, JsonLine &json, const sim::TraceEvent &event, size_t most) {
  using enum sim::FieldType;
  constexpr sim::FieldType kType = sim::Info(kUse.field).type;
  if constexpr (kType == kNumber) {
    return PutDecimal(to, event.number(kUse.number));
  } else if constexpr (kType == kStatus) {
    return PutDecimal(to, static_cast<uint32_t>(event.status()));
  } else if constexpr (kType == kGuid) {
    return event.guid() ? PutGuid(to, *event.guid()) : PutConstant<kNull>(to);
  } else if constexpr (kType == kGuidList) {
    *to++ = '[';
    bool first = true;
    for (const EFI_GUID &guid : event.guids()) {
      if (!first) *to++ = ',';
      first = false;
      to = PutGuid(to, guid);
    }
    *to++ = ']';
    return to;
  } else if constexpr (kType == kBytes) {
    return PutHex(to, event.data());
  } else if constexpr (kType == kKey) {
    return PutText(to, event.key());
  } else if constexpr (kType == kText) {
    return PutText(to, event.name());
  } else if constexpr (kType == kNumbers) {
    *to++ = '[';
    for (int i = 0; i < 3; ++i) {
      if (i != 0) *to++ = ',';
      to = PutDecimal(to, event.number(i));
    }
    *to++ = ']';
    return to;
  } else if constexpr (kType == kHow) {
    return PutText(to, sim::BootHowName(event.how()));
  } else {
    static_assert(kType == kState);
    json.Advance(to);
    AppendState(json, event.state());
    return json.Room(most);
  }
}

template <size_t kKind>
constexpr sim::EventInfo kInfoOf = sim::AllEvents()[kKind];

// The most a line of the kind takes, but for boot_end's state.
template <size_t kKind>
inline __attribute__((always_inline)) size_t MostLine(const sim::TraceEvent &event) {
  constexpr size_t kHead = kSeq.size + kBoot.size + kTUs.size + 3 * kMostDigits + kFragmentRoom;
  return [&]<size_t... kField>(std::index_sequence<kField...>) {
    constexpr sim::EventInfo kInfo = kInfoOf<kKind>;
    return kHead + (size_t{0} + ... + (kFieldKey<kInfo.uses[kField].field>.size + MostValue<kInfo.uses[kField]>(event))) + 1;
  }(std::make_index_sequence<kInfoOf<kKind>.count>{});
}

// A field with its key at `to`, when the event carries it.
template <sim::FieldUse kUse>
inline __attribute__((always_inline)) char *PutField(char *to, JsonLine &json, const sim::TraceEvent &event,
                                                     size_t most) {
  if constexpr (kUse.presence != sim::Presence::kAlways) {
    if (!event.carries(kUse)) return to;
  }
  return PutValue<kUse>(PutConstant<kFieldKey<kUse.field>>(to), json, event, most);
}

// The line of one kind of event, made from its row of the events table: the keys and the
// types of its fields, in order, are constants of the writer. The line takes its room at
// once and is written through a cursor of its own.
template <size_t kKind>
void AppendEvent(JsonLine &json, const sim::TraceEvent &event) {
  const size_t most = MostLine<kKind>(event);
  char *to = json.Room(most);
  to = PutDecimal(PutConstant<kSeq>(to), event.seq());
  to = PutDecimal(PutConstant<kBoot>(to), static_cast<uint32_t>(event.boot()));
  to = PutDecimal(PutConstant<kTUs>(to), event.t_us());
  to = PutConstant<kEventHead<sim::KindAt(kKind)>>(to);
  [&]<size_t... kField>(std::index_sequence<kField...>) {
    constexpr sim::EventInfo kInfo = kInfoOf<kKind>;
    ((to = PutField<kInfo.uses[kField]>(to, json, event, most)), ...);
  }(std::make_index_sequence<kInfoOf<kKind>.count>{});
  *to++ = '}';
  json.Advance(to);
}

using EventWriter = void (*)(JsonLine &json, const sim::TraceEvent &event);
constexpr auto kEventWriters = []<size_t... kKind>(std::index_sequence<kKind...>) {
  return std::array<EventWriter, sizeof...(kKind)>{&AppendEvent<kKind>...};
}(std::make_index_sequence<sim::kEventKinds>{});

}  // namespace

void AppendTraceLine(const sim::TraceEvent &event, sim::AppendBuffer<char> &out) {
  JsonLine json(out);
  kEventWriters[static_cast<size_t>(event.kind())](json, event);
  json.Finish();
}

std::string TraceLine(const sim::TraceEvent &event) {
  sim::AppendBuffer<char> line;
  AppendTraceLine(event, line);
  return {line.data(), line.size() - 1};  // without its newline
}

Json TraceEventJson(const sim::TraceEvent &event) { return Json::parse(TraceLine(event)); }

std::vector<Json> TraceJson(const sim::Trace &trace) {
  std::vector<Json> events;
  events.reserve(trace.size());
  for (const sim::TraceEvent event : trace) events.push_back(TraceEventJson(event));
  return events;
}

TraceFileWriter::TraceFileWriter(OutputFile &file, size_t capacity) : file_(file), capacity_(capacity) {
  buffer_.Extend(capacity + capacity / 4);  // the room made once
  buffer_.clear();
}

TraceFileWriter::~TraceFileWriter() { Drain(); }

void TraceFileWriter::AddLine(std::string_view line) {
  char *to = buffer_.Extend(line.size() + 1);
  std::memcpy(to, line.data(), line.size());
  to[line.size()] = '\n';
}

void TraceFileWriter::Add(const sim::TraceEvent &event) {
  AppendTraceLine(event, buffer_);
  if (buffer_.size() >= capacity_ || event.kind() == sim::EventKind::kBootEnd) Drain();
}

void TraceFileWriter::Flush() {
  Drain();
  if (error_) throw *error_;
}

void TraceFileWriter::Drain() {
  if (!error_ && !buffer_.empty()) {
    try {
      file_.Write({buffer_.data(), buffer_.size()});
    } catch (const UsageError &e) {
      error_ = e;
    }
  }
  buffer_.clear();
}

}  // namespace peisim
