#include "tools/peisim/output/Vcd.h"

#include <algorithm>
#include <map>

#include "pi/PiStatus.h"
#include "tools/peisim/run/Patterns.h"

namespace peisim {
namespace {


struct Signal {
  std::string name;
  unsigned width;
  std::string id;
};

struct Change {
  uint64_t t_us;
  size_t signal;
  std::string value;
};

// The signals of a dump and the changes of one boot at a time, written sorted by time;
// of several changes of one signal at one time the last counts. Boots lie apart in time,
// so sorting each boot's changes sorts them all.
class Dump {
 public:
  size_t AddSignal(const std::string &name, unsigned width) {
    signals_.push_back({name, width, Identifier(signals_.size())});
    current_.emplace_back();
    return signals_.size() - 1;
  }

  void Set(uint64_t t_us, size_t signal, std::string value) {
    changes_.push_back({t_us, signal, std::move(value)});
  }
  void SetBit(uint64_t t_us, size_t signal, bool on) { Set(t_us, signal, on ? "1" : "0"); }
  void SetNumber(uint64_t t_us, size_t signal, uint64_t value) {
    std::string bits;
    for (unsigned i = signals_[signal].width; i-- > 0;) bits.push_back((value >> i) & 1 ? '1' : '0');
    Set(t_us, signal, bits);
  }
  // Bytes first byte first, as the trace writes them: the first is the most significant.
  void SetBytes(uint64_t t_us, size_t signal, const std::string &bytes) {
    std::string bits;
    for (char c : bytes) {
      const auto b = static_cast<uint8_t>(c);
      for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1 ? '1' : '0');
    }
    Set(t_us, signal,
        std::string(signals_[signal].width - std::min<size_t>(bits.size(), signals_[signal].width), '0') +
            bits);
  }

  std::string Header(const std::string &comment, size_t key_count) const {
    std::string out = "$version peisim " PEISIM_VERSION " $end\n$comment " + comment + " $end\n";
    out += "$timescale 1 us $end\n$scope module peisim $end\n";
    for (size_t i = 0; i < signals_.size(); ++i) {
      if (i == signals_.size() - key_count) out += "$scope module keys $end\n";
      const Signal &s = signals_[i];
      out += "$var wire " + std::to_string(s.width) + " " + s.id + " " + s.name + " $end\n";
    }
    if (key_count > 0) out += "$upscope $end\n";
    out += "$upscope $end\n$enddefinitions $end\n";
    return out;
  }

  // The changes set since the last call, as dump text.
  std::string TakeChanges() {
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const Change &a, const Change &b) { return a.t_us < b.t_us; });
    std::string out;
    for (size_t i = 0; i < changes_.size();) {
      const uint64_t t = changes_[i].t_us;
      std::map<size_t, std::string> at_t;
      for (; i < changes_.size() && changes_[i].t_us == t; ++i) at_t[changes_[i].signal] = changes_[i].value;
      std::string lines;
      for (const auto &[signal, value] : at_t) {
        if (current_[signal] == value) continue;
        current_[signal] = value;
        lines += Line(signal, value);
      }
      if (t == 0) {
        out += "#0\n$dumpvars\n" + lines + "$end\n";
      } else if (!lines.empty()) {
        out += "#" + std::to_string(t) + "\n" + lines;
      }
    }
    if (!changes_.empty()) last_change_us_ = changes_.back().t_us;
    any_change_ = any_change_ || !changes_.empty();
    changes_.clear();
    return out;
  }

  // Ends the dump at `t_us`, so that a viewer shows the last step's wait in full.
  std::string End(uint64_t t_us) const {
    return any_change_ && t_us > last_change_us_ ? "#" + std::to_string(t_us) + "\n" : "";
  }

 private:
  static std::string Identifier(size_t index) {
    std::string id;
    do {
      id.push_back(static_cast<char>('!' + index % 94));
      index /= 94;
    } while (index > 0);
    return id;
  }

  std::string Line(size_t signal, const std::string &value) const {
    if (signals_[signal].width == 1) return value + signals_[signal].id + "\n";
    return "b" + value + " " + signals_[signal].id + "\n";
  }

  std::vector<Signal> signals_;
  std::vector<Change> changes_;
  std::vector<std::string> current_;
  uint64_t last_change_us_ = 0;
  bool any_change_ = false;
};

std::string SignalName(std::string key) {
  std::replace(key.begin(), key.end(), ' ', '_');
  return key;
}

// What a boot's spill holds, in this order.
enum SpillChange : uint64_t { kLight, kKey, kPulse, kEndOfBoot };

}  // namespace

VcdWriter::VcdWriter(std::string comment) : comment_(std::move(comment)) {}

VcdWriter::~VcdWriter() = default;

// A boot is spilled as: its number, the keys the machine held (name, bytes) and whether
// the light was on, then its changes in the order the dump sets them, then its length.
void VcdWriter::AddBoot(const BootRecord &boot) {
  ++boots_;
  spill_.Put(boot.before.keys.size());
  for (const auto &[key, bytes] : boot.before.keys) {
    spill_.Put(key);
    spill_.Put(bytes);
    size_t &size = before_sizes_[key];
    size = std::max(size, bytes.size());
  }
  const auto lssb = boot.before.keys.find("LSSB");
  spill_.Put(lssb != boot.before.keys.end() && LightOn(lssb->second));
  for (const LightChange &change : LightChanges(boot.events)) {
    spill_.Put(kLight);
    spill_.Put(change.t_us);
    spill_.Put(change.on);
  }
  for (const sim::TraceEvent event : boot.events) {
    if (event.kind() != sim::EventKind::kKeyWrite || IsLssbWrite(event)) continue;
    size_t &size = written_sizes_[event.key()];
    size = std::max<size_t>(size, event.size());
    if (event.failed()) continue;
    spill_.Put(kKey);
    spill_.Put(event.t_us());
    spill_.Put(event.key());
    spill_.Put(event.data());
  }
  for (const Interval &p : Pulses(boot.events)) {
    spill_.Put(kPulse);
    spill_.Put(p.start_us);
    spill_.Put(p.end_us);
  }
  spill_.Put(kEndOfBoot);
  spill_.Put(BootLength(boot.events));
}

// Every key the module writes, but "LSSB", which is the indicator, with the widest value
// it has in the run.
void VcdWriter::Finish(const std::function<void(const std::string &)> &write) {
  Dump dump;
  const size_t boot_signal = dump.AddSignal("boot", 8);
  const size_t indicator = dump.AddSignal("indicator", 1);
  const size_t pulse = dump.AddSignal("pulse", 1);
  std::map<std::string, size_t> key_signals;
  for (const auto &[key, written] : written_sizes_) {
    const auto before = before_sizes_.find(key);
    const size_t size = std::max(written, before == before_sizes_.end() ? 0 : before->second);
    key_signals[key] = dump.AddSignal(SignalName(key), static_cast<unsigned>(std::max<size_t>(size, 1) * 8));
  }
  write(dump.Header(comment_, key_signals.size()));

  spill_.Rewind();
  uint64_t offset = 0;
  uint64_t end = 0;
  for (uint64_t number = 1; number <= boots_; ++number) {
    dump.SetNumber(offset, boot_signal, number);
    std::map<std::string, std::string> before;
    for (uint64_t count = spill_.Number(); count > 0; --count) {
      std::string key = spill_.Text();
      before[key] = spill_.Text();
    }
    dump.SetBit(offset, indicator, spill_.Number() != 0);
    dump.SetBit(offset, pulse, false);
    for (const auto &[key, signal] : key_signals) {
      const auto found = before.find(key);
      if (found == before.end()) {
        dump.Set(offset, signal, "x");
      } else {
        dump.SetBytes(offset, signal, found->second);
      }
    }
    for (uint64_t change = spill_.Number(); change != kEndOfBoot; change = spill_.Number()) {
      const uint64_t t = offset + spill_.Number();
      if (change == kLight) {
        dump.SetBit(t, indicator, spill_.Number() != 0);
      } else if (change == kKey) {
        const std::string key = spill_.Text();
        dump.SetBytes(t, key_signals.at(key), spill_.Text());
      } else {
        dump.SetBit(t, pulse, true);
        dump.SetBit(offset + spill_.Number(), pulse, false);
      }
    }
    end = offset + spill_.Number();
    offset = end + kVcdGapBetweenBootsUs;
    write(dump.TakeChanges());
  }
  write(dump.End(end));
}

}  // namespace peisim
