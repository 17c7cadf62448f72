// The trace: one event for every call from the module into the machine, and for the
// boot's own milestones, in the order things happened. An event is recorded when its
// call returns, so whatever the call caused comes before it.
//
// Events are fixed-size records; their bytes, names and GUID lists live in one byte
// arena. The typed events are the trace's interface: peisim writes them out (as JSON
// Lines) only when asked, so a boot that nobody writes out costs a few stores per call.
// The trace holds the events of the boot in progress, or of the last boot once it has
// ended: memory does not grow with boots. What each event holds is in Events.h.
#ifndef SIM_TRACE_TRACE_H_
#define SIM_TRACE_TRACE_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pi/PiGuid.h"
#include "pi/PiStatus.h"
#include "sim/state/Clock.h"
#include "sim/state/MachineState.h"
#include "sim/support/AppendBuffer.h"
#include "sim/support/BootHow.h"
#include "sim/trace/Events.h"

namespace sim {

// A key's four characters as the module passes them, first character in the top byte.
constexpr uint32_t KeyCode(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 | static_cast<uint8_t>(name[3]);
}

// Where bytes of the boot lie in the arena.
struct ArenaSpan {
  uint32_t at = 0;
  uint32_t size = 0;
};

// One event as stored. Which number means what depends on the kind (Events.h says where
// each field is kept; a return's [1] is 1 when its stack was measured). The event's bytes
// lie together in the arena from `at`: the GUIDs of guid, guids and ppi first (on their
// alignment), then the bytes of a data field, then the text (a variable's name or
// boot_end's error). An event without any (most of them) has `at` kNoBytes, and its sizes
// are not set: a slot holds whatever an earlier event left there. Its boot and sequence
// number are the trace's (every event it holds is of one boot, numbered in order).
struct EventRecord {
  static constexpr uint32_t kNoBytes = UINT32_MAX;

  uint64_t t_us;
  EventKind kind;
  uint32_t status;
  uint32_t numbers[3];
  uint32_t at;
  uint32_t guid_count;
  uint32_t data_size;
  uint32_t text_size;
};

// What a call site hands to Record; only what its kind uses is read.
struct EventFields {
  EFI_STATUS status = 0;
  std::initializer_list<uint32_t> numbers = {};
  std::span<const uint8_t> data = {};
  std::string_view text = {};
  std::span<const EFI_GUID> guids = {};
};

// The bytes a read delivered: none when it failed.
inline std::span<const uint8_t> Delivered(EFI_STATUS status, const void *buffer, size_t size) {
  if (EFI_ERROR(status)) return {};
  return {static_cast<const uint8_t *>(buffer), size};
}

class Trace;

// A GUID HOB in the list the boot left.
struct TraceHob {
  EFI_GUID guid;
  std::span<const uint8_t> data;  // the whole data area, rounding included
};

// The machine after a boot, as boot_end shows it. What the boot alone held (its boot
// mode, HOBs, PPIs) is copied; the persistent machine is the machine's own, valid until
// it is next prepared for a boot.
class BootEndState {
 public:
  uint32_t boot_mode() const { return boot_mode_; }
  uint64_t t_us() const { return t_us_; }
  uint32_t settings_field() const { return settings_field_; }
  const MachineState &machine() const { return *machine_; }
  std::span<const EFI_GUID> installed() const;
  size_t hob_count() const { return hobs_.size(); }
  TraceHob hob(size_t i) const;

 private:
  friend class Trace;
  const Trace *trace_ = nullptr;
  uint32_t boot_mode_ = 0;
  uint64_t t_us_ = 0;
  uint32_t settings_field_ = 0;
  const MachineState *machine_ = nullptr;
  ArenaSpan installed_;
  struct Hob {
    EFI_GUID guid;
    ArenaSpan data;
  };
  std::vector<Hob> hobs_;
};

// A recorded event, read through its fields. Inline, with the trace's accessors below: a
// traced run reads every field of every event to write its line.
class TraceEvent {
 public:
  TraceEvent(const Trace &trace, const EventRecord &record) : trace_(&trace), r_(&record) {}

  EventKind kind() const { return r_->kind; }
  const char *ev() const { return EventName(r_->kind); }
  uint64_t seq() const;
  unsigned boot() const;
  uint64_t t_us() const { return r_->t_us; }

  // 0 for an event without a status.
  EFI_STATUS status() const { return r_->status; }
  bool failed() const { return EFI_ERROR(r_->status); }
  uint32_t number(int i) const { return r_->numbers[i]; }
  // The number a numeric field of this kind is kept in (Events.h).
  uint32_t number(TraceField field) const { return number(FindField(r_->kind, field)->number); }

  // By the name of the trace's field, for the kinds that have it.
  uint32_t boot_mode() const { return number(0); }
  uint32_t value() const { return number(TraceField::kValue); }
  uint32_t offset() const { return number(0); }
  uint32_t size() const { return number(1); }
  uint32_t key_code() const { return number(0); }
  std::string key() const;  // "SIPB"
  uint32_t address() const { return number(0); }
  unsigned width() const { return number(1); }
  uint32_t us() const { return number(0); }
  BootHow how() const { return static_cast<BootHow>(number(0)); }
  std::span<const uint8_t> data() const {
    if (!HasBytes()) return {};
    return {bytes() + GuidBytes(), r_->data_size};
  }
  std::string_view name() const {  // a variable's
    if (!HasBytes()) return {};
    return {reinterpret_cast<const char *>(bytes()) + GuidBytes() + r_->data_size, r_->text_size};
  }
  std::string_view error() const { return name(); }  // boot_end's, in the same place
  std::span<const EFI_GUID> guids() const {
    if (!HasBytes()) return {};
    return {reinterpret_cast<const EFI_GUID *>(bytes()), r_->guid_count};
  }
  // The first, or nullptr.
  const EFI_GUID *guid() const {
    return HasBytes() && r_->guid_count ? reinterpret_cast<const EFI_GUID *>(bytes()) : nullptr;
  }
  // Whether the event carries that field: a read that failed has no data, for one.
  bool has(TraceField field) const;
  // Whether it carries a field of its kind (one of Info(kind()).fields()).
  bool carries(const FieldUse &use) const;

  // The machine after the boot (boot_end only).
  const BootEndState &state() const;

 private:
  bool HasBytes() const { return r_->at != EventRecord::kNoBytes; }
  const uint8_t *bytes() const;
  size_t GuidBytes() const { return r_->guid_count * sizeof(EFI_GUID); }

  const Trace *trace_;
  const EventRecord *r_;
};

class Trace {
 public:
  using Sink = std::function<void(const TraceEvent &event)>;

  // Events also go to `sink` as they are recorded (peisim streams them to a file).
  void set_sink(Sink sink) { sink_ = std::move(sink); }

  // Starts boot `boot`: the previous boot's events are dropped.
  void BeginBoot(unsigned boot, const Clock *clock);

  // Leaves the next `count` sequence numbers to events written beside the trace (peisim's
  // run header takes seq 1), from the next boot on.
  void SkipSeq(uint64_t count) { skipped_ += count; }

  // Inline: every call the module makes records one, and most of the fields a call site
  // hands over are empty or of a size known where it is called. Every field of the record
  // is set, in place (the slot holds whatever an earlier boot left there), and the event's
  // bytes take one piece of room.
  __attribute__((always_inline)) void Record(EventKind kind, const EventFields &fields = {}) {
    const uint32_t *numbers = fields.numbers.begin();
    const size_t count = fields.numbers.size();
    const size_t guid_bytes = fields.guids.size_bytes();
    const size_t data_size = fields.data.size();
    const size_t text_size = fields.text.size();
    EventRecord &record = *records_.Extend(1);
    record.t_us = clock_->now_us();
    record.kind = kind;
    record.status = fields.status;
    record.numbers[0] = count > 0 ? numbers[0] : 0;
    record.numbers[1] = count > 1 ? numbers[1] : 0;
    record.numbers[2] = count > 2 ? numbers[2] : 0;
    record.at = EventRecord::kNoBytes;
    if (guid_bytes + data_size + text_size != 0) {
      record.at = static_cast<uint32_t>(arena_.size());
      record.guid_count = static_cast<uint32_t>(fields.guids.size());
      record.data_size = static_cast<uint32_t>(data_size);
      record.text_size = static_cast<uint32_t>(text_size);
      uint8_t *to = Room(guid_bytes + data_size + text_size);
      Copy(to, fields.guids.data(), guid_bytes);
      Copy(to + guid_bytes, fields.data.data(), data_size);
      Copy(to + guid_bytes + data_size, fields.text.data(), text_size);
    }
    if (sink_) SendToSink();
  }

  // Records boot_end. `hobs` are the GUID HOBs of the list the boot left, `machine` the
  // persistent machine after the boot.
  void RecordBootEnd(BootHow how, std::string_view error, uint32_t boot_mode, uint32_t settings_field,
                     std::span<const EFI_GUID> installed, std::span<const TraceHob> hobs,
                     const MachineState &machine);

  // The events of the boot in progress or of the last boot, in order.
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  TraceEvent operator[](size_t i) const { return {*this, records_[i]}; }
  TraceEvent back() const { return (*this)[size() - 1]; }
  unsigned boot() const { return boot_; }
  // The sequence number of the event at `i`.
  uint64_t seq(size_t i) const { return first_seq_ + i; }

  // The state boot_end shows, or nullptr while the boot runs or when it stopped without one.
  const BootEndState *boot_end() const { return ended_ ? &end_ : nullptr; }

  std::span<const uint8_t> Bytes(ArenaSpan span) const { return {arena_.data() + span.at, span.size}; }
  // The arena's bytes from `at` on.
  const uint8_t *BytesAt(uint32_t at) const { return arena_.data() + at; }
  // Where `record` stands in the trace.
  size_t IndexOf(const EventRecord &record) const { return static_cast<size_t>(&record - records_.data()); }

  class Iterator {
   public:
    Iterator(const Trace &trace, size_t i) : trace_(&trace), i_(i) {}
    TraceEvent operator*() const { return (*trace_)[i_]; }
    Iterator &operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator &other) const { return i_ != other.i_; }

   private:
    const Trace *trace_;
    size_t i_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, records_.size()}; }

 private:
  // Room for `size` bytes in the arena. Every piece starts on a GUID's alignment (the
  // arena's own memory is malloc-aligned), so that GUIDs are read in place; the padding
  // after a piece is never read.
  uint8_t *Room(size_t size) {
    constexpr size_t kAlign = alignof(EFI_GUID);
    return arena_.Extend((size + kAlign - 1) & ~(kAlign - 1));
  }
  // Most pieces are a GUID or a byte or four: copied in place, a library call would cost more.
  static void Copy(uint8_t *to, const void *bytes, size_t size) {
    switch (size) {
      case 0: break;
      case 1: std::memcpy(to, bytes, 1); break;
      case 4: std::memcpy(to, bytes, 4); break;
      case sizeof(EFI_GUID): std::memcpy(to, bytes, sizeof(EFI_GUID)); break;
      default: std::memcpy(to, bytes, size); break;
    }
  }
  ArenaSpan Store(const void *bytes, size_t size) {
    const uint32_t at = static_cast<uint32_t>(arena_.size());
    if (size != 0) Copy(Room(size), bytes, size);
    return {at, static_cast<uint32_t>(size)};
  }
  // Out of line: only a run that writes its trace out has a sink.
  void SendToSink();

  AppendBuffer<EventRecord> records_;
  AppendBuffer<uint8_t> arena_;
  BootEndState end_;
  bool ended_ = false;
  Sink sink_;
  uint64_t first_seq_ = 1;  // of the boot's first event
  uint64_t skipped_ = 0;   // sequence numbers left out before the next boot
  unsigned boot_ = 0;
  static const Clock kStopped;  // for a trace without a clock: every event at 0
  const Clock *clock_ = &kStopped;
};

inline uint64_t TraceEvent::seq() const { return trace_->seq(trace_->IndexOf(*r_)); }

inline unsigned TraceEvent::boot() const { return trace_->boot(); }

inline const uint8_t *TraceEvent::bytes() const { return trace_->BytesAt(r_->at); }

inline bool TraceEvent::carries(const FieldUse &use) const {
  switch (use.presence) {
    case Presence::kAlways: return true;
    case Presence::kOnSuccess: return !failed();
    case Presence::kOnFault: return how() == BootHow::kFault;
    case Presence::kWhenMeasured: return r_->numbers[1] != 0;
    case Presence::kWhenEnded: return trace_->boot_end() != nullptr;
  }
  return false;
}

inline bool TraceEvent::has(TraceField field) const {
  const FieldUse *use = FindField(r_->kind, field);
  return use && carries(*use);
}

inline const BootEndState &TraceEvent::state() const { return *trace_->boot_end(); }

}  // namespace sim

#endif  // SIM_TRACE_TRACE_H_
