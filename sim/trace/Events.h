// The events of the trace, declared once. Each event has its name as the trace writes it, its
// fields in the order the trace writes them (where the record keeps each number, and when the
// event carries the field at all), and whether a fault rule can fail the call. Everything that
// knows events reads them from here: the trace's writer, the fault rules (which may narrow a
// failable call by the fields it has among offset, key, name and guid), the partial events of
// an expectation (which match on an event's fields and its t_us), the scenario schema and the
// trace's documentation, which tests check against this table. Devices name their calls by
// EventKind.
//
// To add an event: a line in SIM_TRACE_EVENTS, a row in docs/trace.md, and the Record call in
// the device; a new field also takes a line in SIM_TRACE_FIELDS.
#ifndef SIM_TRACE_EVENTS_H_
#define SIM_TRACE_EVENTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sim {

// How the trace writes a field, which is also how a partial event gives it.
enum class FieldType : uint8_t {
  kNumber,    // an unsigned number (a partial event may give it in C syntax, "0xAF")
  kStatus,    // an EFI_STATUS as a number (a partial event may name it, "EFI_NOT_FOUND")
  kGuid,      // a GUID by name, or canonical when it has none; "NULL" for no GUID
  kGuidList,  // an array of GUIDs
  kBytes,     // a byte string in lower-case hex (either case in a partial event)
  kKey,       // a controller key: its four characters
  kText,      // UTF-8 text
  kNumbers,   // an array of numbers, as many as the record keeps
  kHow,       // how a boot ended: completed, reset, fault, internal or power_lost
  kState,     // the machine after the boot, an object (never matched by a partial event)
};

// FIELD(identifier, name, type): every field an event can carry after seq, boot, t_us and ev.
#define SIM_TRACE_FIELDS(FIELD)             \
  FIELD(kBootMode, "boot_mode", kNumber)    \
  FIELD(kPpi, "ppi", kGuid)                 \
  FIELD(kGuids, "guids", kGuidList)         \
  FIELD(kGuid, "guid", kGuid)               \
  FIELD(kInstance, "instance", kNumber)     \
  FIELD(kValue, "value", kNumber)           \
  FIELD(kType, "type", kNumber)             \
  FIELD(kLength, "length", kNumber)         \
  FIELD(kOffset, "offset", kNumber)         \
  FIELD(kKey, "key", kKey)                  \
  FIELD(kName, "name", kText)               \
  FIELD(kAttributes, "attributes", kNumber) \
  FIELD(kSize, "size", kNumber)             \
  FIELD(kData, "data", kBytes)              \
  FIELD(kStatus, "status", kStatus)         \
  FIELD(kUs, "us", kNumber)                 \
  FIELD(kArgs, "args", kNumbers)            \
  FIELD(kAddr, "addr", kNumber)             \
  FIELD(kPort, "port", kNumber)             \
  FIELD(kWidth, "width", kNumber)           \
  FIELD(kHow, "how", kHow)                  \
  FIELD(kError, "error", kText)             \
  FIELD(kState, "state", kState)            \
  FIELD(kStack, "stack", kNumber)

// EVENT(identifier, name, failable, fields...): failable is kNo, kFailable, or kFills for a
// failable call whose outputs a failed call can fill; each field is At(field, number), where the
// record keeps it among its three numbers (0 for fields that are not numbers), optionally
// with when the event carries it. Statuses, bytes, text and GUIDs have places of their own.
#define SIM_TRACE_EVENTS(EVENT)                                                                                    \
  EVENT(kBootStart, "boot_start", kNo, At(kBootMode, 0))                                                           \
  EVENT(kEntry, "entry", kNo)                                                                                      \
  EVENT(kEntryReturn, "entry_return", kNo, At(kStatus), At(kStack, 0, kWhenMeasured))                              \
  EVENT(kNotify, "notify", kNo, At(kPpi))                                                                          \
  EVENT(kNotifyReturn, "notify_return", kNo, At(kPpi), At(kStatus), At(kStack, 0, kWhenMeasured))                  \
  EVENT(kInstallPpi, "InstallPpi", kFailable, At(kGuids), At(kStatus))                                             \
  EVENT(kLocatePpi, "LocatePpi", kNo, At(kGuid), At(kInstance, 0), At(kStatus))                                    \
  EVENT(kNotifyPpi, "NotifyPpi", kFailable, At(kGuids), At(kStatus))                                               \
  EVENT(kGetBootMode, "GetBootMode", kFills, At(kValue, 0, kOnSuccess), At(kStatus))                               \
  EVENT(kSetBootMode, "SetBootMode", kNo, At(kValue, 0), At(kStatus))                                              \
  EVENT(kGetHobList, "GetHobList", kNo, At(kStatus))                                                               \
  EVENT(kCreateHob, "CreateHob", kFills, At(kType, 0), At(kLength, 1), At(kStatus))                                \
  EVENT(kCmosRead, "cmos.read", kFills, At(kOffset, 0), At(kSize, 1), At(kStatus), At(kData, 0, kOnSuccess))       \
  EVENT(kCmosWrite, "cmos.write", kFailable, At(kOffset, 0), At(kSize, 1), At(kData), At(kStatus))                 \
  EVENT(kKeyRead, "key.read", kFills, At(kKey, 0), At(kSize, 1), At(kStatus), At(kData, 0, kOnSuccess))            \
  EVENT(kKeyWrite, "key.write", kFailable, At(kKey, 0), At(kSize, 1), At(kData), At(kStatus))                      \
  EVENT(kVarGet, "var.get", kFills, At(kName), At(kGuid), At(kSize, 1), At(kStatus), At(kData, 0, kOnSuccess))     \
  EVENT(kVarSet, "var.set", kFailable, At(kName), At(kGuid), At(kAttributes, 0), At(kSize, 1), At(kData),          \
        At(kStatus))                                                                                               \
  EVENT(kStall, "stall", kNo, At(kUs, 0))                                                                          \
  EVENT(kPulse, "pulse", kNo, At(kArgs, 0))                                                                        \
  EVENT(kPowerAction, "power_action", kNo, At(kValue, 0))                                                          \
  EVENT(kMmioRead, "mmio.read", kNo, At(kAddr, 0), At(kWidth, 1), At(kValue, 2))                                   \
  EVENT(kMmioWrite, "mmio.write", kNo, At(kAddr, 0), At(kWidth, 1), At(kValue, 2))                                 \
  EVENT(kIoWrite, "io.write", kNo, At(kPort, 0), At(kWidth, 1), At(kValue, 2))                                     \
  EVENT(kBootEnd, "boot_end", kNo, At(kHow, 0), At(kError, 0, kOnFault), At(kState, 0, kWhenEnded))

#define SIM_TRACE_IDENTIFIER(id, ...) id,
enum class TraceField : uint8_t { SIM_TRACE_FIELDS(SIM_TRACE_IDENTIFIER) };
enum class EventKind : uint8_t { SIM_TRACE_EVENTS(SIM_TRACE_IDENTIFIER) };
#undef SIM_TRACE_IDENTIFIER

// When an event carries a field of its own.
enum class Presence : uint8_t {
  kAlways,
  kOnSuccess,     // a read's data and GetBootMode's value: only when the call succeeded
  kOnFault,       // boot_end's error
  kWhenMeasured,  // a return's stack, with --stack
  kWhenEnded,     // boot_end's state, when the boot left one
};

enum class Failable : uint8_t {
  kNo,
  kFailable,
  kFills,  // failable, and the call hands back outputs that a rule's fill byte fills when it fails
};

struct FieldInfo {
  const char *name;
  FieldType type;
};

// A field of one event.
struct FieldUse {
  TraceField field;
  uint8_t number;  // which of the record's numbers holds it, for a number
  Presence presence;
};

constexpr size_t kMostFields = 6;

struct EventInfo {
  const char *name;
  Failable failable;
  std::array<FieldUse, kMostFields> uses;
  uint8_t count;

  constexpr std::span<const FieldUse> fields() const { return {uses.data(), count}; }
};

namespace events_table {

using enum TraceField;
using enum Presence;
using enum Failable;

constexpr FieldUse At(TraceField field, uint8_t number = 0, Presence presence = kAlways) {
  return {field, number, presence};
}

template <typename... Uses>
constexpr EventInfo Event(const char *name, Failable failable, Uses... uses) {
  static_assert(sizeof...(uses) <= kMostFields);
  return {name, failable, {uses...}, static_cast<uint8_t>(sizeof...(uses))};
}

#define SIM_TRACE_FIELD_INFO(id, name, type) FieldInfo{name, FieldType::type},
#define SIM_TRACE_EVENT_INFO(id, name, ...) Event(name, __VA_ARGS__),
inline constexpr FieldInfo kFields[] = {SIM_TRACE_FIELDS(SIM_TRACE_FIELD_INFO)};
inline constexpr EventInfo kEvents[] = {SIM_TRACE_EVENTS(SIM_TRACE_EVENT_INFO)};
#undef SIM_TRACE_FIELD_INFO
#undef SIM_TRACE_EVENT_INFO

}  // namespace events_table

// Every event, in EventKind order.
constexpr std::span<const EventInfo> AllEvents() { return events_table::kEvents; }
constexpr size_t kEventKinds = std::size(events_table::kEvents);

constexpr const EventInfo &Info(EventKind kind) { return events_table::kEvents[static_cast<size_t>(kind)]; }
constexpr const FieldInfo &Info(TraceField field) { return events_table::kFields[static_cast<size_t>(field)]; }

// The event's name as the trace writes it: "cmos.read".
constexpr const char *EventName(EventKind kind) { return Info(kind).name; }
constexpr const char *FieldName(TraceField field) { return Info(field).name; }

constexpr EventKind KindAt(size_t index) { return static_cast<EventKind>(index); }

// The event of that name, or nullopt.
constexpr std::optional<EventKind> EventByName(std::string_view name) {
  for (size_t i = 0; i < kEventKinds; ++i) {
    if (name == events_table::kEvents[i].name) return KindAt(i);
  }
  return std::nullopt;
}

// How `kind` uses `field`, or nullptr when it has no such field.
constexpr const FieldUse *FindField(EventKind kind, TraceField field) {
  for (const FieldUse &use : Info(kind).fields()) {
    if (use.field == field) return &use;
  }
  return nullptr;
}

// Whether a fault rule can fail the call.
constexpr bool IsFailable(EventKind kind) { return Info(kind).failable != Failable::kNo; }
// Whether a failed call hands back outputs that a fault rule's fill byte fills.
constexpr bool Fills(EventKind kind) { return Info(kind).failable == Failable::kFills; }

// What a fault rule may narrow a call by.
enum class Narrowing : uint8_t { kOffset, kKey, kName, kGuid };

// Whether a rule failing `kind` may narrow it that way: by the call's offset, key, variable
// name, or a GUID (the variable's, or one of an InstallPpi's or NotifyPpi's list).
constexpr bool Narrows(EventKind kind, Narrowing by) {
  if (!IsFailable(kind)) return false;
  switch (by) {
    case Narrowing::kOffset: return FindField(kind, TraceField::kOffset) != nullptr;
    case Narrowing::kKey: return FindField(kind, TraceField::kKey) != nullptr;
    case Narrowing::kName: return FindField(kind, TraceField::kName) != nullptr;
    case Narrowing::kGuid:
      return FindField(kind, TraceField::kGuid) != nullptr || FindField(kind, TraceField::kGuids) != nullptr;
  }
  return false;
}

}  // namespace sim

#endif  // SIM_TRACE_EVENTS_H_
