#include "tools/peisim/output/TraceWriter.h"

#include <charconv>

#include "sim/support/Bytes.h"
#include "sim/trace/GuidNames.h"

namespace peisim {
namespace {

// Builds a line of compact JSON in place: what nlohmann's dump() writes, byte for byte.
// Text that needs escaping (or checking as UTF-8) goes through dump().
class JsonLineBuilder {
 public:
  explicit JsonLineBuilder(std::string &out) : out_(out) {}

  JsonLineBuilder &Open(char bracket) {
    Separate();
    out_ += bracket;
    first_ = true;
    return *this;
  }
  JsonLineBuilder &Close(char bracket) {
    out_ += bracket;
    first_ = false;
    return *this;
  }
  // "name": in an object; the value follows.
  JsonLineBuilder &Key(std::string_view name) {
    String(name);
    out_ += ':';
    first_ = true;  // the value takes no comma
    return *this;
  }
  JsonLineBuilder &Number(uint64_t value) {
    Separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
    return *this;
  }
  JsonLineBuilder &String(std::string_view text) {
    Separate();
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
        out_ += Json(std::string(text)).dump();
        return *this;
      }
    }
    out_ += '"';
    out_ += text;
    out_ += '"';
    return *this;
  }
  JsonLineBuilder &Hex(std::span<const uint8_t> bytes) {
    Separate();
    static constexpr char kDigits[] = "0123456789abcdef";
    const size_t at = out_.size();
    out_.resize(at + 2 * bytes.size() + 2);  // the digits written in place, not a character at a time
    char *to = out_.data() + at;
    *to++ = '"';
    for (const uint8_t b : bytes) {
      *to++ = kDigits[b >> 4];
      *to++ = kDigits[b & 0xF];
    }
    *to = '"';
    return *this;
  }
  JsonLineBuilder &Guid(const EFI_GUID &guid) { return String(sim::GuidName(guid)); }
  JsonLineBuilder &Guids(std::span<const EFI_GUID> guids) {
    Open('[');
    for (const EFI_GUID &guid : guids) Guid(guid);
    return Close(']');
  }

 private:
  void Separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }

  std::string &out_;
  bool first_ = true;
};

// boot_end's state.
void AppendState(JsonLineBuilder &json, const sim::BootEndState &end) {
  const sim::MachineState &m = end.machine();
  json.Open('{');
  json.Key("boot_mode").Number(end.boot_mode());
  json.Key("cmos").Hex(m.cmos);
  json.Key("keys").Open('{');
  for (const auto &[key, bytes] : m.keys) json.Key(key).Hex(bytes);
  json.Close('}');
  json.Key("variables").Open('[');
  for (const sim::Variable &v : m.variables) {
    json.Open('{');
    json.Key("name").String(sim::Utf16ToUtf8(v.name)).Key("guid").Guid(v.guid);
    json.Key("attributes").Number(v.attributes).Key("data").Hex(v.data);
    json.Close('}');
  }
  json.Close(']');
  json.Key("hobs").Open('[');
  for (size_t i = 0; i < end.hob_count(); ++i) {
    const sim::TraceHob hob = end.hob(i);
    json.Open('{').Key("guid").Guid(hob.guid).Key("data").Hex(hob.data).Close('}');
  }
  json.Close(']');
  json.Key("installed").Guids(end.installed());
  json.Key("buc").Number(m.buc).Key("settings_field").Number(end.settings_field()).Key("t_us").Number(end.t_us());
  json.Close('}');
}

// One field, written as its type says.
void AppendField(JsonLineBuilder &json, const sim::TraceEvent &event, const sim::FieldUse &use) {
  json.Key(sim::FieldName(use.field));
  switch (sim::Info(use.field).type) {
    case sim::FieldType::kNumber: json.Number(event.number(use.number)); break;
    case sim::FieldType::kStatus: json.Number(event.status()); break;
    case sim::FieldType::kGuid:
      if (event.guid()) {
        json.Guid(*event.guid());
      } else {
        json.String("NULL");
      }
      break;
    case sim::FieldType::kGuidList: json.Guids(event.guids()); break;
    case sim::FieldType::kBytes: json.Hex(event.data()); break;
    case sim::FieldType::kKey: json.String(event.key()); break;
    case sim::FieldType::kText: json.String(event.name()); break;
    case sim::FieldType::kNumbers:
      json.Open('[').Number(event.number(0)).Number(event.number(1)).Number(event.number(2)).Close(']');
      break;
    case sim::FieldType::kHow: json.String(sim::BootHowName(event.how())); break;
    case sim::FieldType::kState: AppendState(json, event.state()); break;
  }
}

void AppendObject(const sim::TraceEvent &event, std::string &out) {
  JsonLineBuilder json(out);
  json.Open('{');
  json.Key("seq").Number(event.seq()).Key("boot").Number(event.boot()).Key("t_us").Number(event.t_us());
  json.Key("ev").String(event.ev());
  for (const sim::FieldUse &use : sim::Info(event.kind()).fields()) {
    if (event.carries(use)) AppendField(json, event, use);
  }
  json.Close('}');
}

}  // namespace

void AppendTraceLine(const sim::TraceEvent &event, std::string &out) {
  AppendObject(event, out);
  out += '\n';
}

std::string TraceLine(const sim::TraceEvent &event) {
  std::string line;
  AppendObject(event, line);
  return line;
}

Json TraceEventJson(const sim::TraceEvent &event) { return Json::parse(TraceLine(event)); }

std::vector<Json> TraceJson(const sim::Trace &trace) {
  std::vector<Json> events;
  events.reserve(trace.size());
  for (const sim::TraceEvent event : trace) events.push_back(TraceEventJson(event));
  return events;
}

TraceFileWriter::TraceFileWriter(OutputFile &file, size_t capacity) : file_(file), capacity_(capacity) {
  buffer_.reserve(capacity + capacity / 4);
}

TraceFileWriter::~TraceFileWriter() { Drain(); }

void TraceFileWriter::AddLine(std::string_view line) {
  buffer_ += line;
  buffer_ += '\n';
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
      file_.Write(buffer_);
    } catch (const UsageError &e) {
      error_ = e;
    }
  }
  buffer_.clear();
}

}  // namespace peisim
