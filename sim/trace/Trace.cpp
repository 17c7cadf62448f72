#include "sim/trace/Trace.h"

#include <array>
#include <charconv>
#include <cstring>

#include "sim/support/Bytes.h"
#include "sim/state/KeyName.h"
#include "sim/trace/GuidNames.h"

namespace sim {
namespace {

using F = TraceField;

constexpr size_t kMostFields = 6;

// Each kind's name and its fields in the order the trace writes them.
struct KindInfo {
  const char *name;
  std::array<TraceField, kMostFields> fields;
  size_t count;
};

template <typename... Fields>
constexpr KindInfo Kind(const char *name, Fields... fields) {
  return {name, {fields...}, sizeof...(fields)};
}

constexpr KindInfo kKinds[] = {
    Kind("boot_start", F::kBootMode),
    Kind("entry"),
    Kind("entry_return", F::kStatus, F::kStack),
    Kind("notify", F::kPpi),
    Kind("notify_return", F::kPpi, F::kStatus, F::kStack),
    Kind("InstallPpi", F::kGuids, F::kStatus),
    Kind("LocatePpi", F::kGuid, F::kInstance, F::kStatus),
    Kind("NotifyPpi", F::kGuids, F::kStatus),
    Kind("GetBootMode", F::kValue, F::kStatus),
    Kind("SetBootMode", F::kValue, F::kStatus),
    Kind("GetHobList", F::kStatus),
    Kind("CreateHob", F::kType, F::kLength, F::kStatus),
    Kind("cmos.read", F::kOffset, F::kSize, F::kStatus, F::kData),
    Kind("cmos.write", F::kOffset, F::kSize, F::kData, F::kStatus),
    Kind("key.read", F::kKey, F::kSize, F::kStatus, F::kData),
    Kind("key.write", F::kKey, F::kSize, F::kData, F::kStatus),
    Kind("var.get", F::kName, F::kGuid, F::kSize, F::kStatus, F::kData),
    Kind("var.set", F::kName, F::kGuid, F::kAttributes, F::kSize, F::kData, F::kStatus),
    Kind("stall", F::kUs),
    Kind("pulse", F::kArgs),
    Kind("power_action", F::kValue),
    Kind("mmio.read", F::kAddr, F::kWidth, F::kValue),
    Kind("mmio.write", F::kAddr, F::kWidth, F::kValue),
    Kind("io.write", F::kPort, F::kWidth, F::kValue),
    Kind("boot_end", F::kHow, F::kError, F::kState),
};
static_assert(std::size(kKinds) == static_cast<size_t>(EventKind::kBootEnd) + 1);

const KindInfo &Info(EventKind kind) { return kKinds[static_cast<size_t>(kind)]; }

// Reads report their data, and GetBootMode its value, only when they succeeded.
bool OnlyOnSuccess(EventKind kind, TraceField field) {
  switch (kind) {
    case EventKind::kCmosRead:
    case EventKind::kKeyRead:
    case EventKind::kVarGet: return field == F::kData;
    case EventKind::kGetBootMode: return field == F::kValue;
    default: return false;
  }
}

// The number a numeric field is stored in.
int NumberOf(EventKind kind, TraceField field) {
  switch (field) {
    case F::kSize:
    case F::kLength:
    case F::kWidth: return 1;
    case F::kValue:
      return kind == EventKind::kMmioRead || kind == EventKind::kMmioWrite || kind == EventKind::kIoWrite ? 2 : 0;
    default: return 0;
  }
}

Json GuidList(std::span<const EFI_GUID> guids) {
  Json names = Json::array();
  for (const EFI_GUID &guid : guids) names.push_back(GuidName(guid));
  return names;
}

}  // namespace

const char *EventName(EventKind kind) { return Info(kind).name; }

const char *BootHowName(BootHow how) {
  switch (how) {
    case BootHow::kCompleted: return "completed";
    case BootHow::kReset: return "reset";
    case BootHow::kFault: return "fault";
    case BootHow::kInternal: return "internal";
    case BootHow::kPowerLost: return "power_lost";
  }
  return "?";
}

std::string TraceEvent::key() const { return KeyText(number(0)); }

std::span<const uint8_t> TraceEvent::data() const { return trace_->Bytes(r_->data); }

std::string_view TraceEvent::name() const {
  const std::span<const uint8_t> bytes = trace_->Bytes(r_->text);
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

std::string_view TraceEvent::error() const {
  const std::span<const uint8_t> bytes = data();
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

std::span<const EFI_GUID> TraceEvent::guids() const {
  const std::span<const uint8_t> bytes = trace_->Bytes(r_->guids);
  return {reinterpret_cast<const EFI_GUID *>(bytes.data()), bytes.size() / sizeof(EFI_GUID)};
}

const EFI_GUID *TraceEvent::guid() const {
  const std::span<const EFI_GUID> all = guids();
  return all.empty() ? nullptr : all.data();
}

bool TraceEvent::has(TraceField field) const {
  const KindInfo &info = Info(r_->kind);
  bool listed = false;
  for (size_t i = 0; i < info.count; ++i) listed = listed || info.fields[i] == field;
  if (!listed) return false;
  if (OnlyOnSuccess(r_->kind, field)) return !failed();
  if (field == F::kError) return how() == BootHow::kFault;
  if (field == F::kState) return trace_->boot_end() != nullptr;
  if (field == F::kStack) return r_->numbers[1] != 0;  // only when the stack was measured
  return true;
}

const BootEndState &TraceEvent::state() const { return *trace_->boot_end(); }

Json TraceEvent::ToJson() const {
  Json event = {{"seq", seq()}, {"boot", boot()}, {"t_us", t_us()}, {"ev", ev()}};
  const KindInfo &info = Info(r_->kind);
  for (size_t i = 0; i < info.count; ++i) {
    const TraceField field = info.fields[i];
    if (!has(field)) continue;
    const uint32_t number = r_->numbers[NumberOf(r_->kind, field)];
    switch (field) {
      case F::kBootMode: event["boot_mode"] = number; break;
      case F::kPpi: event["ppi"] = GuidName(*guid()); break;
      case F::kGuids: event["guids"] = GuidList(guids()); break;
      case F::kGuid: event["guid"] = guid() ? GuidName(*guid()) : "NULL"; break;
      case F::kInstance: event["instance"] = number; break;
      case F::kValue: event["value"] = number; break;
      case F::kType: event["type"] = number; break;
      case F::kLength: event["length"] = number; break;
      case F::kOffset: event["offset"] = number; break;
      case F::kKey: event["key"] = key(); break;
      case F::kName: event["name"] = std::string(name()); break;
      case F::kAttributes: event["attributes"] = number; break;
      case F::kSize: event["size"] = number; break;
      case F::kData: event["data"] = ToHex(data().data(), data().size()); break;
      case F::kStatus: event["status"] = status(); break;
      case F::kUs: event["us"] = number; break;
      case F::kArgs: event["args"] = {r_->numbers[0], r_->numbers[1], r_->numbers[2]}; break;
      case F::kAddr: event["addr"] = number; break;
      case F::kPort: event["port"] = number; break;
      case F::kWidth: event["width"] = number; break;
      case F::kHow: event["how"] = BootHowName(how()); break;
      case F::kError: event["error"] = std::string(error()); break;
      case F::kState: event["state"] = state().ToJson(); break;
      case F::kStack: event["stack"] = r_->numbers[0]; break;
    }
  }
  return event;
}

namespace {

// The writer of JSON text that follows: what nlohmann's dump() writes, byte for byte, with
// no document built. Text that needs escaping (or checking as UTF-8) goes through dump().
class JsonText {
 public:
  explicit JsonText(std::string &out) : out_(out) {}

  JsonText &Open(char bracket) {
    Separate();
    out_ += bracket;
    first_ = true;
    return *this;
  }
  JsonText &Close(char bracket) {
    out_ += bracket;
    first_ = false;
    return *this;
  }
  // "name": in an object; the value follows.
  JsonText &Key(const char *name) {
    Separate();
    out_ += '"';
    out_ += name;
    out_ += "\":";
    first_ = true;  // the value takes no comma
    return *this;
  }
  JsonText &Number(uint64_t value) {
    Separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
    return *this;
  }
  JsonText &String(std::string_view text) {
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
  JsonText &Hex(std::span<const uint8_t> bytes) {
    Separate();
    static constexpr char kDigits[] = "0123456789abcdef";
    out_ += '"';
    for (const uint8_t b : bytes) {
      out_ += kDigits[b >> 4];
      out_ += kDigits[b & 0xF];
    }
    out_ += '"';
    return *this;
  }
  JsonText &Guid(const EFI_GUID &guid) { return String(GuidName(guid)); }
  JsonText &Guids(std::span<const EFI_GUID> guids) {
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

}  // namespace

std::string TraceEvent::ToJsonLine() const {
  std::string out;
  JsonText json(out);
  json.Open('{');
  json.Key("seq").Number(seq()).Key("boot").Number(boot()).Key("t_us").Number(t_us()).Key("ev").String(ev());
  const KindInfo &info = Info(r_->kind);
  for (size_t i = 0; i < info.count; ++i) {
    const TraceField field = info.fields[i];
    if (!has(field)) continue;
    const uint32_t number = r_->numbers[NumberOf(r_->kind, field)];
    switch (field) {
      case F::kBootMode: json.Key("boot_mode").Number(number); break;
      case F::kPpi: json.Key("ppi").Guid(*guid()); break;
      case F::kGuids: json.Key("guids").Guids(guids()); break;
      case F::kGuid:
        json.Key("guid");
        if (guid()) {
          json.Guid(*guid());
        } else {
          json.String("NULL");
        }
        break;
      case F::kInstance: json.Key("instance").Number(number); break;
      case F::kValue: json.Key("value").Number(number); break;
      case F::kType: json.Key("type").Number(number); break;
      case F::kLength: json.Key("length").Number(number); break;
      case F::kOffset: json.Key("offset").Number(number); break;
      case F::kKey: json.Key("key").String(key()); break;
      case F::kName: json.Key("name").String(name()); break;
      case F::kAttributes: json.Key("attributes").Number(number); break;
      case F::kSize: json.Key("size").Number(number); break;
      case F::kData: json.Key("data").Hex(data()); break;
      case F::kStatus: json.Key("status").Number(status()); break;
      case F::kUs: json.Key("us").Number(number); break;
      case F::kArgs:
        json.Key("args").Open('[').Number(r_->numbers[0]).Number(r_->numbers[1]).Number(r_->numbers[2]).Close(']');
        break;
      case F::kAddr: json.Key("addr").Number(number); break;
      case F::kPort: json.Key("port").Number(number); break;
      case F::kWidth: json.Key("width").Number(number); break;
      case F::kHow: json.Key("how").String(BootHowName(how())); break;
      case F::kError: json.Key("error").String(error()); break;
      case F::kState: json.Key("state"); state().AppendJson(out); break;
      case F::kStack: json.Key("stack").Number(number); break;
    }
  }
  json.Close('}');
  return out;
}

void BootEndState::AppendJson(std::string &out) const {
  const MachineState &m = *machine_;
  JsonText json(out);
  json.Open('{');
  json.Key("boot_mode").Number(boot_mode_);
  json.Key("cmos").Hex(m.cmos);
  json.Key("keys").Open('{');
  for (const auto &[key, bytes] : m.keys) {
    json.String(key);
    out += ':';
    JsonText(out).Hex(bytes);
  }
  json.Close('}');
  json.Key("variables").Open('[');
  for (const Variable &v : m.variables) {
    json.Open('{');
    json.Key("name").String(Utf16ToUtf8(v.name)).Key("guid").Guid(v.guid);
    json.Key("attributes").Number(v.attributes).Key("data").Hex(v.data);
    json.Close('}');
  }
  json.Close(']');
  json.Key("hobs").Open('[');
  for (const Hob &hob : hobs_) json.Open('{').Key("guid").Guid(hob.guid).Key("data").Hex(trace_->Bytes(hob.data)).Close('}');
  json.Close(']');
  json.Key("installed").Guids(installed());
  json.Key("buc").Number(m.buc).Key("settings_field").Number(settings_field_).Key("t_us").Number(t_us_);
  json.Close('}');
}

std::span<const EFI_GUID> BootEndState::installed() const {
  const std::span<const uint8_t> bytes = trace_->Bytes(installed_);
  return {reinterpret_cast<const EFI_GUID *>(bytes.data()), bytes.size() / sizeof(EFI_GUID)};
}

TraceHob BootEndState::hob(size_t i) const { return {hobs_[i].guid, trace_->Bytes(hobs_[i].data)}; }

Json BootEndState::ToJson() const {
  const MachineState &m = *machine_;
  Json keys = Json::object();
  for (const auto &[key, bytes] : m.keys) keys[key] = ToHex(bytes);
  Json variables = Json::array();
  for (const Variable &v : m.variables) {
    variables.push_back({{"name", Utf16ToUtf8(v.name)},
                         {"guid", GuidName(v.guid)},
                         {"attributes", v.attributes},
                         {"data", ToHex(v.data)}});
  }
  Json hobs = Json::array();
  for (const Hob &hob : hobs_) {
    const std::span<const uint8_t> data = trace_->Bytes(hob.data);
    hobs.push_back({{"guid", GuidName(hob.guid)}, {"data", ToHex(data.data(), data.size())}});
  }
  return {{"boot_mode", boot_mode_},
          {"cmos", ToHex(m.cmos.data(), m.cmos.size())},
          {"keys", keys},
          {"variables", variables},
          {"hobs", hobs},
          {"installed", GuidList(installed())},
          {"buc", m.buc},
          {"settings_field", settings_field_},
          {"t_us", t_us_}};
}

void Trace::BeginBoot(unsigned boot, const Clock *clock) {
  boot_ = boot;
  clock_ = clock;
  records_.clear();
  arena_.clear();
  end_.hobs_.clear();
  ended_ = false;
}

void Trace::Record(EventKind kind, const EventFields &fields) {
  const uint32_t *numbers = fields.numbers.begin();
  const size_t count = fields.numbers.size();
  // Every field is set, in place: the slot holds whatever an earlier boot left there.
  EventRecord &record = *records_.Extend(1);
  record.seq = ++seq_;
  record.t_us = clock_ ? clock_->now_us() : 0;
  record.boot = boot_;
  record.kind = kind;
  record.status = fields.status;
  record.numbers[0] = count > 0 ? numbers[0] : 0;
  record.numbers[1] = count > 1 ? numbers[1] : 0;
  record.numbers[2] = count > 2 ? numbers[2] : 0;
  record.data = Store(fields.data.data(), fields.data.size());
  record.text = Store(fields.text.data(), fields.text.size());
  record.guids = Store(fields.guids.data(), fields.guids.size_bytes(), alignof(EFI_GUID));
  if (sink_) sink_(back());
}

void Trace::RecordBootEnd(BootHow how, std::string_view error, uint32_t boot_mode, uint32_t settings_field,
                          std::span<const EFI_GUID> installed, std::span<const TraceHob> hobs,
                          const MachineState &machine) {
  end_.trace_ = this;
  end_.boot_mode_ = boot_mode;
  end_.t_us_ = clock_ ? clock_->now_us() : 0;
  end_.settings_field_ = settings_field;
  end_.machine_ = &machine;
  end_.installed_ = Store(installed.data(), installed.size_bytes(), alignof(EFI_GUID));
  end_.hobs_.clear();
  for (const TraceHob &hob : hobs) end_.hobs_.push_back({hob.guid, Store(hob.data.data(), hob.data.size())});
  ended_ = true;
  Record(EventKind::kBootEnd, {.numbers = {static_cast<uint32_t>(how)},
                               .data = {reinterpret_cast<const uint8_t *>(error.data()), error.size()}});
}

std::vector<Json> TraceJson(const Trace &trace) {
  std::vector<Json> events;
  events.reserve(trace.size());
  for (const TraceEvent event : trace) events.push_back(event.ToJson());
  return events;
}

}  // namespace sim
