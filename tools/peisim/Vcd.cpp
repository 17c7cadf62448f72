/*
 * Writes a run as a Value Change Dump with signals for the boot number, the indicator, the pulse
 * and the written keys. Vcd declares the signals, then sets them all to what each boot found and
 * adds that boot's changes, shifted by an offset that puts the boots one after another. Dump
 * collects the changes, and its Text sorts them, drops repeats and prints them. A signal must be
 * added before it is set, because its width shapes the value, and the keys must be added last,
 * because Text counts back from the end to find them.
 */
#include "tools/peisim/Vcd.h"

#include <algorithm>
#include <map>

#include "pi/PiStatus.h"
#include "tools/peisim/Patterns.h"

namespace peisim {
namespace {

using sim::Json;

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

// Value changes collected in any order and written sorted by time; of several changes of
// one signal at one time the last counts.
class Dump {
 public:
  // The index returned is the handle that the setters take, and the identifier is derived from it.
  size_t AddSignal(const std::string &name, unsigned width) {
    signals_.push_back({name, width, Identifier(signals_.size())});
    return signals_.size() - 1;
  }

  void Set(uint64_t t_us, size_t signal, std::string value) {
    changes_.push_back({t_us, signal, std::move(value)});
  }
  // Ends the dump at `t_us`, so that a viewer shows the last step's wait in full.
  void EndAt(uint64_t t_us) { end_us_ = t_us; }
  void SetBit(uint64_t t_us, size_t signal, bool on) { Set(t_us, signal, on ? "1" : "0"); }
  void SetNumber(uint64_t t_us, size_t signal, uint64_t value) {
    std::string bits;
    // Counts down from the top bit, so 5 in an 8-bit signal becomes "00000101". Bits above the
    // width are dropped.
    for (unsigned i = signals_[signal].width; i-- > 0;) bits.push_back((value >> i) & 1 ? '1' : '0');
    Set(t_us, signal, bits);
  }
  // Bytes first byte first, as the trace writes them: the first is the most significant.
  void SetBytes(uint64_t t_us, size_t signal, const sim::Bytes &bytes) {
    std::string bits;
    for (uint8_t b : bytes) {
      for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1 ? '1' : '0');
    }
    // Short values are padded with zeros on the left: the byte 01 in a 16-bit signal is fifteen
    // zeros and a 1. The min stops the unsigned subtraction from wrapping.
    Set(t_us, signal,
        std::string(signals_[signal].width - std::min<size_t>(bits.size(), signals_[signal].width), '0') +
            bits);
  }

  std::string Text(const std::string &comment, const std::vector<std::string> &keys) const {
    std::string out = "$version peisim " PEISIM_VERSION " $end\n$comment " + comment + " $end\n";
    out += "$timescale 1 us $end\n$scope module peisim $end\n";
    for (size_t i = 0; i < signals_.size(); ++i) {
      // With three other signals and two keys, the scope opens at index 3. Without keys the index
      // never gets there, which is why the matching $upscope is conditional too.
      if (i == signals_.size() - keys.size()) out += "$scope module keys $end\n";
      const Signal &s = signals_[i];
      out += "$var wire " + std::to_string(s.width) + " " + s.id + " " + s.name + " $end\n";
    }
    if (!keys.empty()) out += "$upscope $end\n";
    out += "$upscope $end\n$enddefinitions $end\n";

    std::vector<Change> sorted = changes_;
    // The sort must be stable: changes at one time keep the order they were set in, so the last
    // one wins below.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Change &a, const Change &b) { return a.t_us < b.t_us; });
    // These start empty, which no real value equals, so a signal's first value is written even
    // when it is zero.
    std::vector<std::string> current(signals_.size());
    for (size_t i = 0; i < sorted.size();) {
      const uint64_t t = sorted[i].t_us;
      std::map<size_t, std::string> at_t;
      for (; i < sorted.size() && sorted[i].t_us == t; ++i) at_t[sorted[i].signal] = sorted[i].value;
      std::string lines;
      for (const auto &[signal, value] : at_t) {
        // A boot sets every signal again at its start; those that kept their value add no line.
        if (current[signal] == value) continue;
        current[signal] = value;
        lines += Line(signal, value);
      }
      // The first boot starts at 0 and sets every signal there, so this block holds all the
      // initial values.
      if (t == 0) {
        out += "#0\n$dumpvars\n" + lines + "$end\n";
      } else if (!lines.empty()) {
        out += "#" + std::to_string(t) + "\n" + lines;
      }
    }
    if (!sorted.empty() && end_us_ > sorted.back().t_us) out += "#" + std::to_string(end_us_) + "\n";
    return out;
  }

 private:
  static std::string Identifier(size_t index) {
    std::string id;
    do {
      // Writes the index in base 94 with the printable characters from '!' to '~', lowest digit
      // first: 0 is "!", 93 is "~" and 94 is "!" followed by a double quote.
      id.push_back(static_cast<char>('!' + index % 94));
      index /= 94;
    } while (index > 0);
    return id;
  }

  std::string Line(size_t signal, const std::string &value) const {
    // The format puts a one-bit value right against its identifier, while a vector takes a "b" and
    // a space.
    if (signals_[signal].width == 1) return value + signals_[signal].id + "\n";
    return "b" + value + " " + signals_[signal].id + "\n";
  }

  std::vector<Signal> signals_;
  std::vector<Change> changes_;
  uint64_t end_us_ = 0;
};

// Every key the module writes, but "LSSB", which is the indicator, with the widest value
// it has in the run.
std::map<std::string, size_t> WrittenKeys(const RunRecord &run) {
  std::map<std::string, size_t> sizes;
  for (const BootRecord &boot : run.boots) {
    for (const Json &event : boot.events) {
      if (event["ev"] == "key.write" && !IsLssbWrite(event)) {
        // A new key starts at 0. Failed writes count as well, so every key in a write event gets a
        // signal.
        size_t &size = sizes[event["key"].get<std::string>()];
        size = std::max<size_t>(size, event["size"].get<size_t>());
      }
    }
  }
  // What a boot found may be longer than anything written, so the sizes are widened to fit it.
  // Keys that are never written are not added.
  for (const BootRecord &boot : run.boots) {
    for (auto &[key, size] : sizes) {
      const auto found = boot.before.keys.find(key);
      if (found != boot.before.keys.end()) size = std::max(size, found->second.size());
    }
  }
  return sizes;
}

std::string SignalName(std::string key) {
  // A space would split the name into two fields of the $var line.
  std::replace(key.begin(), key.end(), ' ', '_');
  return key;
}

}  // namespace

std::string Vcd(const RunRecord &run) {
  Dump dump;
  const size_t boot_signal = dump.AddSignal("boot", 8);
  const size_t indicator = dump.AddSignal("indicator", 1);
  const size_t pulse = dump.AddSignal("pulse", 1);
  std::map<std::string, size_t> key_signals;
  std::vector<std::string> keys;
  for (const auto &[key, size] : WrittenKeys(run)) {
    // Sizes are in bytes and widths in bits; a key seen only empty still gets 8 bits, since a
    // width of 0 would hold no value.
    key_signals[key] = dump.AddSignal(SignalName(key), static_cast<unsigned>(std::max<size_t>(size, 1) * 8));
    keys.push_back(key);
  }

  uint64_t offset = 0;
  uint64_t end = 0;
  for (size_t number = 1; number <= run.boots.size(); ++number) {
    const BootRecord &boot = run.boots[number - 1];
    dump.SetNumber(offset, boot_signal, number);
    const auto lssb = boot.before.keys.find("LSSB");
    // The light starts as the machine's stored LSSB says, and off when there is none.
    dump.SetBit(offset, indicator, lssb != boot.before.keys.end() && LightOn(lssb->second));
    dump.SetBit(offset, pulse, false);
    for (const auto &[key, signal] : key_signals) {
      const auto found = boot.before.keys.find(key);
      if (found == boot.before.keys.end()) {
        // A key the machine does not hold yet is shown as unknown, which differs from a stored
        // zero.
        dump.Set(offset, signal, "x");
      } else {
        dump.SetBytes(offset, signal, found->second);
      }
    }
    for (const LightChange &change : LightChanges(boot.events))
      dump.SetBit(offset + change.t_us, indicator, change.on);
    for (const Json &event : boot.events) {
      // A failed write leaves the key's signal at its previous value.
      if (event["ev"] != "key.write" || IsLssbWrite(event) || EFI_ERROR(event["status"].get<uint32_t>()))
        continue;
      dump.SetBytes(offset + event["t_us"].get<uint64_t>(), key_signals.at(event["key"].get<std::string>()),
                    sim::FromHex(event["data"].get<std::string>()).value_or(sim::Bytes{}));
    }
    // When one pulse starts just as another ends, on is set after off at the same time and wins,
    // so the signal stays high.
    for (const Interval &p : Pulses(boot.events)) {
      dump.SetBit(offset + p.start_us, pulse, true);
      dump.SetBit(offset + p.end_us, pulse, false);
    }
    // Event times restart with each boot. After a first boot of 2000000 us, the second begins at
    // 2000000 plus the gap, while `end` leaves out the gap after the last boot.
    end = offset + BootLength(boot.events);
    offset = end + kVcdGapBetweenBootsUs;
  }
  dump.EndAt(end);
  return dump.Text(run.name.empty() ? "scenario" : run.name, keys);
}

}  // namespace peisim
