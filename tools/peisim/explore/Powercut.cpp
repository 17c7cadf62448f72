/*
 * Cuts the power at the persistent writes of a scenario's boots and checks whether the machine
 * still recovers with the properties kept. A plain run first records the writes and, before each
 * boot, a copy of the machine and of the running check; CutPoints turns the writes into places to
 * cut. Powercut then has a pool of workers run one chain per cut point, starting from the copies
 * for the boot that is cut, so the boots before it are not run again. Chains come back from the
 * workers, and go into saved shards, in the same JSON form, and the reports and documents are
 * built from the merged result.
 */
#include "tools/peisim/explore/Powercut.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <stdexcept>

#include "pi/PiBootMode.h"
#include "sim/oracle/ModuleFacts.h"
#include "sim/platform/Variables.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/batch/Batch.h"
#include "tools/peisim/explore/BootFacts.h"
#include "tools/peisim/explore/Ranges.h"
#include "tools/peisim/output/Colour.h"

namespace peisim::explore {
namespace {


namespace oracle = sim::oracle;

// Two hex digits alone: the first two characters of Hex, its 0x prefix, are dropped, so 0xAF gives
// AF.
std::string Byte(uint8_t value) { return Hex(value, 2).substr(2); }

// The persistent machine: what the next boot finds of this one.
bool SameAfterBoot(const sim::MachineState &before, const sim::MachineState &after) {
  // CMOS and keys are compared whole, but of the variables only the non-volatile ones count, since
  // the others are gone at the next boot. The variables are compared in stored order, so the same
  // set in another order counts as a different machine.
  if (before.cmos != after.cmos || before.keys != after.keys) return false;
  std::vector<const sim::Variable *> a, b;
  for (const sim::Variable &v : before.variables) {
    if (v.attributes & sim::kVariableNonVolatile) b.push_back(&v);
  }
  for (const sim::Variable &v : after.variables) {
    if (v.attributes & sim::kVariableNonVolatile) a.push_back(&v);
  }
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i]->name != b[i]->name || !sim::operator==(a[i]->guid, b[i]->guid) || a[i]->data != b[i]->data ||
        a[i]->attributes != b[i]->attributes) {
      return false;
    }
  }
  return true;
}

// The range is half open: offset + size itself is not read, and it must not go past the end of the
// CMOS. A byte rewritten with its old value does not count as changed.
bool Changed(const BootRecord &run, uint32_t offset, uint32_t size) {
  for (uint32_t i = offset; i < offset + size; ++i) {
    if (run.before.cmos[i] != run.after.cmos[i]) return true;
  }
  return false;
}

// Watches a chain of boots, one at a time, for the properties.
class ChainCheck {
 public:
  void Add(const BootRecord &run) {
    ++result_.boots;
    std::vector<Violation> ignored;  // the properties here are powercut's own
    result_.outcomes.push_back(ReadBootFacts(run, ignored).ToJson());
    if (run.summary.how == sim::BootHow::kFault) {
      Breach(Property::kNoFault, "boot " + std::to_string(run.number) + ": " + std::string(run.summary.error));
    }
    CheckByteMap(run);
    FollowRequest(run);
  }

  // The row of boots still open at the end of the chain is judged here; without this, a row that
  // runs up to the last boot would go unreported. The result is moved out, so the check is spent
  // afterwards.
  ChainResult Finish() {
    EndStreak();
    return std::move(result_);
  }
  void set_settled(bool settled) { result_.settled = settled; }

 private:
  void Breach(Property property, std::string detail) { result_.breaches.push_back({property, std::move(detail)}); }

  void CheckByteMap(const BootRecord &run) {
    const auto &cmos = run.after.cmos;
    const std::string boot = "boot " + std::to_string(run.number);
    // The copy is judged only when this boot changed it or the byte after it and the mark now says
    // good. A bad copy that was there before the boot is therefore not held against it.
    if (Changed(run, oracle::kCmosKeyCopy, oracle::kCmosKeyCopySize + 1) &&
        cmos[oracle::kCmosKeyCopyMark] == oracle::kCmosKeyCopyMarkValue) {
      // The key is padded with zeros to the size of the copy and cut off beyond it, so a short key
      // must be followed by zeros in CMOS and a missing key must be copied as zeros throughout.
      sim::Bytes key(oracle::kCmosKeyCopySize, 0);
      const auto hbkp = run.after.keys.find(oracle::kKeyCopied);
      if (hbkp != run.after.keys.end()) {
        std::copy_n(hbkp->second.begin(), std::min<size_t>(hbkp->second.size(), oracle::kCmosKeyCopySize),
                    key.begin());
      }
      if (!std::equal(key.begin(), key.end(), cmos.begin() + oracle::kCmosKeyCopy)) {
        Breach(Property::kByteMap, boot + ": the key copy at 0xD0 is marked good (0xF0 = 41) but is not \"HBKP\"");
      }
    }
    if (Changed(run, oracle::kCmosBootCode, oracle::kCmosBootCodeSize)) {
      uint32_t code = 0;
      // The first byte ends up highest: with four bytes, 01 02 03 04 give 0x01020304.
      for (uint32_t i = 0; i < oracle::kCmosBootCodeSize; ++i) code = code << 8 | cmos[oracle::kCmosBootCode + i];
      if (std::find(std::begin(oracle::kBootCodes), std::end(oracle::kBootCodes), code) ==
          std::end(oracle::kBootCodes)) {
        Breach(Property::kByteMap, boot + ": the boot code at 0xB0 is " + Hex(code, 8) + ", none of the module's");
      }
    }
  }

  // A counted request with the debug gate shut: at most two recovery or flash-update boots
  // in a row (three when the first found the count at 0xFF) before a count drops the
  // request; a finalisation that lowers the count starts the row again, and so does other
  // software that changes the request or the count between boots.
  void FollowRequest(const BootRecord &run) {
    const RequestChain &chain = run.summary.chain;
    // The bytes the last boot left differ from those this one found, so something between the
    // boots changed the request or the count. On the first boot left_ is empty and there is
    // nothing to compare.
    if (left_ && (*left_ != RequestBytes(run.before))) EndStreak();
    left_ = RequestBytes(run.after);
    const uint8_t request = chain.request();
    // This has to come before request_ and request_at_ are overwritten below, because EndStreak
    // names the old request in its message. An open gate, an uncounted request or a different
    // request each close the row.
    if (chain.gate_open || !oracle::IsCountedRequest(request) || request != request_) EndStreak();
    if (chain.gate_open || !oracle::IsCountedRequest(request)) return;
    request_ = request;
    request_at_ = chain.request_at();

    // A boot that lost power or faulted does not lengthen the row, but by itself does not end it
    // either, so the boots before and after a cut can belong to one row.
    const bool ran = run.summary.how == sim::BootHow::kCompleted || run.summary.how == sim::BootHow::kReset;
    const uint32_t mode = run.summary.mode_left;
    if (ran && (mode == BOOT_IN_RECOVERY_MODE || mode == BOOT_ON_FLASH_UPDATE)) {
      // The limit is fixed by the first boot of the row and holds until the row ends. A count
      // found at 0xFF there allows three boots; finding 0xFF later in the row does not raise a
      // limit of two.
      if (streak_.empty()) allowed_ = chain.count_found == 0xFF ? 3 : 2;
      streak_.push_back(run.number);
    }
    // Finalisation that writes the count, or a cleared request, starts the row again.
    if (chain.count_written_in_finalisation || chain.request_cleared) EndStreak();
  }

  // Judges the row once, when it is over, so a row of four gives one breach and not one for each
  // boot past the limit. With two allowed, boots 2, 3 and 4 make a breach that lists them as "2, 3
  // and 4". An empty row reports nothing, so calling this twice does no harm.
  void EndStreak() {
    if (streak_.size() > allowed_) {
      std::string boots;
      for (size_t i = 0; i < streak_.size(); ++i) {
        boots += (i == 0 ? "" : i + 1 == streak_.size() ? " and " : ", ") + std::to_string(streak_[i]);
      }
      Breach(Property::kCountedRequest,
             std::to_string(streak_.size()) + " recovery or flash-update boots in a row for request " +
                 Byte(request_) + " in " + Hex(request_at_, 2) + " (boots " + boots + "), at most " +
                 std::to_string(allowed_) + " before a count drops it");
    }
    streak_.clear();
    request_ = 0;
  }

  // What decides the request and its count, as a boot left them or the next one found them.
  static std::array<uint8_t, 4> RequestBytes(const sim::MachineState &machine) {
    return {machine.cmos[oracle::kCmosPrimaryRequest], machine.cmos[oracle::kCmosBootRequest],
            machine.cmos[oracle::kCmosAttemptCount], static_cast<uint8_t>(machine.rtc_power_lost)};
  }

  // The members hold their data by value apart from nothing shared, so copying a check takes a
  // full snapshot: Powercut relies on this to resume a chain in the middle of a row.
  ChainResult result_;
  // What the last boot left; empty until a boot has been followed.
  std::optional<std::array<uint8_t, 4>> left_;
  // The request of the current row, or 0 after a row has ended.
  uint8_t request_ = 0;
  uint32_t request_at_ = oracle::kCmosBootRequest;
  size_t allowed_ = 2;
  std::vector<unsigned> streak_;
};

// The scenario's boots from `first` on, started from the machine that boot found and the
// check as it stood then, the first of them cut; then the settling boots.
ChainResult RunChain(const Scenario &scenario, size_t first, ChainCheck check, const sim::MachineState &start,
                     const std::optional<sim::PowerCut> &cut, sim::ModuleImage *image) {
  // Slices off the boots before the cut one. `first` must be less than the number of scenario
  // boots, since front() is used next.
  std::vector<sim::BootPlan> plans(scenario.boots().begin() + static_cast<std::ptrdiff_t>(first), scenario.boots().end());
  plans.front().power_cut = cut;
  // Copied from the scenario and not from `plans`, whose last entry is also the cut one when the
  // cut falls in the last boot. The changes of `set` are dropped, so that the settling boots run
  // on what the machine was left with.
  sim::BootPlan settling = scenario.boots().back();
  settling.set = {};
  settling.power_cut.reset();
  plans.insert(plans.end(), kMostSettlingBoots, settling);
  // How many of the scenario's own boots this chain runs. With three boots and the cut in the
  // second, first is 1 and own is 2, so looking for a settled state starts with the second boot
  // run here.
  const size_t own = scenario.BootCount() - first;
  size_t index = 0;
  bool settled = false;
  // From the scenario's last boot on every boot runs the same plan, so the chain has
  // settled once one of them leaves the machine as one of them found it: the boots that
  // follow would only go round again.
  std::vector<sim::MachineState> found;
  RunBoots(start, plans, image, [&](const BootRecord &run) {
    check.Add(run);
    const bool last_plan = ++index >= own;
    const bool cut = run.summary.how == sim::BootHow::kPowerLost;
    if (!last_plan) return true;
    // The state the first uncut boot of the last plan found is a candidate too, so a boot that
    // changes nothing settles at once. If that boot was cut, the state it left becomes the first
    // candidate instead.
    if (!cut && found.empty()) found.push_back(run.before);
    // Any earlier state will do, not just the latest, so a cycle is found as well: a machine going
    // from A to B and back to A settles after the second boot.
    settled = !cut && std::any_of(found.begin(), found.end(), [&](const sim::MachineState &earlier) {
      return SameAfterBoot(earlier, run.after);
    });
    // Added after the search, or each state would match itself and the chain would settle at once.
    // Returning false stops the boots; if no state comes back before the settling boots run out,
    // settled stays false.
    found.push_back(run.after);
    return !settled;
  }, static_cast<unsigned>(first + 1));
  check.set_settled(settled);
  return check.Finish();
}

// The keys must match those Deserialize reads. Properties are stored as their enum numbers, so
// renumbering Property changes the meaning of results saved earlier.
std::string Serialize(const ChainResult &chain) {
  Json breaches = Json::array();
  for (const Breach &b : chain.breaches) breaches.push_back({static_cast<int>(b.property), b.detail});
  return Json{{"b", breaches}, {"n", chain.boots}, {"s", chain.settled}, {"o", chain.outcomes}}.dump();
}

ChainResult Deserialize(const std::string &data) {
  const Json j = Json::parse(data);
  ChainResult chain;
  for (const Json &b : j.at("b")) chain.breaches.push_back({static_cast<Property>(b.at(0).get<int>()), b.at(1).get<std::string>()});
  chain.boots = j.at("n").get<unsigned>();
  chain.settled = j.at("s").get<bool>();
  chain.outcomes = j.at("o").get<std::vector<Json>>();
  return chain;
}

// Expects an event that passed IsPersistentWrite, so the default case is a variable write. Data of
// size zero means that the variable is deleted.
std::string WriteText(const sim::TraceEvent &event) {
  const std::string data = sim::ToHex(event.data().data(), event.data().size());
  switch (event.kind()) {
    case sim::EventKind::kCmosWrite: return "cmos.write " + Hex(event.offset(), 2) + " = " + data;
    case sim::EventKind::kKeyWrite: return "key.write \"" + event.key() + "\" = " + data;
    default:
      return "var.set " + std::string(event.name()) + (event.size() == 0 ? " deleted" : " = " + data);
  }
}

bool IsPersistentWrite(const sim::TraceEvent &event) {
  switch (event.kind()) {
    case sim::EventKind::kCmosWrite:
    case sim::EventKind::kKeyWrite: return true;
    case sim::EventKind::kVarSet: return sim::IsPersistentVariableWrite(event.number(0), event.size());
    default: return false;
  }
}

}  // namespace

const char *PropertyText(Property property) {
  switch (property) {
    case Property::kNoFault: return "no module fault";
    case Property::kCountedRequest:
      return "a counted request gives at most two recovery or flash-update boots in a row before a count drops it";
    case Property::kByteMap: return "the CMOS byte map stays consistent";
  }
  return "?";
}

const char *PropertyName(Property property) {
  switch (property) {
    case Property::kNoFault: return "no-fault";
    case Property::kCountedRequest: return "counted-request";
    case Property::kByteMap: return "byte-map";
  }
  return "?";
}

// Numbers the persistent writes of one boot from 1, while `boot` counts from 0. The number goes
// into the PowerCut as the write to cut at, so leaving an event out or adding one here would shift
// the later cuts. Only a CMOS write can be cut between its bytes; key and variable writes count as
// one unit.
void AddPersistentWrites(const BootRecord &run, size_t boot, std::vector<PersistentWrite> &writes) {
  uint32_t number = 0;
  for (const sim::TraceEvent event : run.events) {
    if (!IsPersistentWrite(event)) continue;
    const uint32_t bytes = event.kind() == sim::EventKind::kCmosWrite ? std::max<uint32_t>(event.size(), 1) : 1;
    writes.push_back({boot, ++number, bytes, WriteText(event)});
  }
}

// A write of n bytes gives n + 1 cut points: one of 3 bytes gives before, after byte 1, after byte
// 2 and after. The last uses kWhole and not 3. The order, write by write and byte by byte, is what
// cut indices in saved results and the grouping in the report depend on.
std::vector<CutPoint> CutPoints(const std::vector<PersistentWrite> &writes) {
  std::vector<CutPoint> cuts;
  for (size_t i = 0; i < writes.size(); ++i) {
    cuts.push_back({i, {writes[i].number, 0}, "before"});
    for (uint32_t byte = 1; byte < writes[i].bytes; ++byte) {
      cuts.push_back({i, {writes[i].number, byte}, "after byte " + std::to_string(byte)});
    }
    cuts.push_back({i, {writes[i].number, sim::PowerCut::kWhole}, "after"});
  }
  return cuts;
}

// A breach in the plain run counts too, even when no cut adds one. Cut points that were not run
// hold an empty result and do not count.
bool PowercutResult::broken() const {
  if (!plain.breaches.empty()) return true;
  for (const ChainResult &r : results) {
    if (!r.breaches.empty()) return true;
  }
  return false;
}

PowercutResult Powercut(const std::string &name, const Scenario &scenario, sim::ModuleImage *image,
                        const PowercutOptions &options) {
  PowercutResult result;
  result.name = name;
  result.scenario_boots = static_cast<unsigned>(scenario.BootCount());
  // The check as it stood, and the machine, before each boot of the plain run.
  std::vector<ChainCheck> checks;
  std::vector<sim::MachineState> found;
  ChainCheck check;
  size_t boot = 0;
  RunBoots(scenario.machine, scenario.boots(), image, [&](const BootRecord &run) {
    // The copies are taken before Add, so checks[i] knows the boots before boot i and not boot i
    // itself. Such a check also carries their outcomes and boot count, which is why a cut chain's
    // outcomes begin at the scenario's first boot.
    checks.push_back(check);
    found.push_back(run.before);
    AddPersistentWrites(run, boot++, result.writes);
    check.Add(run);
    return true;
  });
  // The plain boots are run again here, this time with the settling boots after them, which the
  // recording run above leaves out.
  result.plain = RunChain(scenario, 0, ChainCheck(), scenario.machine, std::nullopt, image);
  result.cuts = CutPoints(result.writes);
  result.results.resize(result.cuts.size());
  std::vector<size_t> owned;  // the cut points this run boots
  for (size_t i = 0; i < result.cuts.size(); ++i) {
    // The shard is asked about first_cut + i, whereas results and saved chains are indexed by i
    // alone.
    if (options.shard.Owns(options.first_cut + i)) owned.push_back(i);
  }

  batch::Options pool;
  pool.workers = options.workers;
  pool.silence_limit_s = kWorkerSilenceLimitS;
  if (options.progress) pool.progress = batch::ProgressOnTerminal("powercut " + name);
  batch::RunIndexed(
      owned.size(),
      [&](uint64_t j) {
        // j counts the owned cut points only; owned[j] turns it into an index into cuts and
        // results, both here and where the result arrives.
        const CutPoint &cut = result.cuts[owned[j]];
        const size_t first = result.writes[cut.write].boot;
        return Serialize(RunChain(scenario, first, checks[first], found[first], cut.cut, image));
      },
      [&](uint64_t j, batch::Result r) {
        // One failed worker ends the whole run with an exception, so a cut point is not left with
        // an empty result that would read as keeping every property.
        if (r.status != batch::Result::Status::kOk) throw std::runtime_error("a worker failed: " + r.data);
        result.results[owned[j]] = Deserialize(r.data);
      },
      pool);
  return result;
}

// Every shard saves the writes and the plain chain in full, so that any of them can be loaded
// first. Chains are stored under their cut index, and only for the owned cut points.
Json SavedPowercut(const PowercutResult &result, const PowercutOptions &options) {
  Json writes = Json::array();
  for (const PersistentWrite &w : result.writes) writes.push_back({w.boot, w.number, w.bytes, w.what});
  Json chains = Json::object();
  for (size_t i = 0; i < result.cuts.size(); ++i) {
    if (options.shard.Owns(options.first_cut + i)) chains[std::to_string(i)] = Json::parse(Serialize(result.results[i]));
  }
  return {{"name", result.name}, {"boots", result.scenario_boots}, {"writes", writes},
          {"plain", Json::parse(Serialize(result.plain))}, {"chains", chains}};
}

void LoadSavedPowercut(const Json &saved, PowercutResult &result, std::vector<bool> &loaded) {
  // An empty `loaded` marks the first shard: it supplies the name, the writes and the plain chain,
  // and later shards add only chains. The cut points are not saved but worked out again from the
  // writes, so CutPoints must give the same order as when the shard was run.
  if (loaded.empty()) {
    result.name = saved.at("name").get<std::string>();
    result.scenario_boots = saved.at("boots").get<unsigned>();
    for (const Json &w : saved.at("writes")) {
      result.writes.push_back({w.at(0).get<size_t>(), w.at(1).get<uint32_t>(), w.at(2).get<uint32_t>(), w.at(3).get<std::string>()});
    }
    result.plain = Deserialize(saved.at("plain").dump());
    result.cuts = CutPoints(result.writes);
    result.results.resize(result.cuts.size());
    loaded.assign(result.cuts.size(), false);
  }
  for (const auto &[index, chain] : saved.at("chains").items()) {
    const size_t i = std::stoul(index);
    // An index past the end or one already loaded is refused, so overlapping shards cannot
    // overwrite each other's chains. After the last shard, an entry of `loaded` still false is a
    // cut point that none of them ran.
    if (i >= loaded.size() || loaded[i]) throw std::invalid_argument("cut point " + index + " is not one of its own");
    result.results[i] = Deserialize(chain.dump());
    loaded[i] = true;
  }
}

namespace {

Json BreachesJson(const std::vector<Breach> &breaches) {
  Json list = Json::array();
  for (const Breach &b : breaches) list.push_back({{"property", PropertyName(b.property)}, {"detail", b.detail}});
  return list;
}

// What the boots of a cut point's chain did, one line a boot.
std::string ChainText(const PowercutResult &result, size_t cut) {
  const ChainResult &chain = result.results[cut];
  const size_t first = result.writes[result.cuts[cut].write].boot;
  std::string text = "  the boots with the power lost " + result.cuts[cut].when + " " + result.writes[result.cuts[cut].write].what +
                     " (boot " + std::to_string(first + 1) + " write " +
                     std::to_string(result.writes[result.cuts[cut].write].number) + "):\n";
  // The chain's outcomes start at the scenario's first boot; the cut is in boot first + 1.
  for (size_t i = first; i < chain.outcomes.size(); ++i) {
    const size_t number = 1 + i;
    // Boots past the scenario's own are settling boots: with two scenario boots, the third is the
    // first of them.
    const bool settling = number > result.scenario_boots;
    text += "    boot " + std::to_string(number) + (settling ? " (settling)  " : "  ") + BootText(chain.outcomes[i]) + "\n";
  }
  return text;
}

}  // namespace

// Boots are numbered from 1 here, one more than the index kept in PersistentWrite.
Json PowercutJson(const PowercutResult &result) {
  Json writes = Json::array();
  for (const PersistentWrite &w : result.writes) {
    writes.push_back({{"boot", w.boot + 1}, {"write", w.number}, {"what", w.what}});
  }
  Json cuts = Json::array();
  for (size_t i = 0; i < result.cuts.size(); ++i) {
    const CutPoint &cut = result.cuts[i];
    const PersistentWrite &w = result.writes[cut.write];
    cuts.push_back({{"boot", w.boot + 1}, {"write", w.number}, {"what", w.what}, {"when", cut.when},
                    {"boots", result.results[i].boots}, {"settled", result.results[i].settled},
                    {"outcomes", result.results[i].outcomes},
                    {"breaks", BreachesJson(result.results[i].breaches)}});
  }
  return {{"name", result.name}, {"boots", result.scenario_boots}, {"writes", writes},
          {"plain", {{"boots", result.plain.boots}, {"settled", result.plain.settled},
                     {"breaks", BreachesJson(result.plain.breaches)}}},
          {"cuts", cuts}};
}

std::string PowercutReport(const PowercutResult &result, bool colour) {
  std::string out = Escaped(result.name) + ": " + std::to_string(result.scenario_boots) +
                    (result.scenario_boots == 1 ? " boot, " : " boots, ") + std::to_string(result.writes.size()) +
                    " persistent writes, " + std::to_string(result.cuts.size()) + " cut points\n";
  if (!result.plain.breaches.empty()) {
    out += "\nWithout a cut:\n";
    for (const Breach &b : result.plain.breaches) out += "  " + Paint(colour, colour::kBad, "breaks") + " " + std::string(PropertyName(b.property)) + ": " + b.detail + "\n";
  }
  // Cut points grouped by what they break; within a group, one line a write.
  std::map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < result.cuts.size(); ++i) {
    // The key is the full text of the breaches, details included, so two cuts that break the same
    // property in different boots land in separate groups. It stays empty for a cut without a
    // breach.
    std::string key;
    for (const Breach &b : result.results[i].breaches) key += std::string(PropertyText(b.property)) + "\n  " + b.detail + "\n";
    groups[key].push_back(i);
  }
  auto lines = [&](const std::vector<size_t> &cuts) {
    std::string text;
    // There is no step in this loop because the inner one moves k on. Indices were added to the
    // groups in rising order, so the cuts of one write are adjacent and make one line.
    for (size_t k = 0; k < cuts.size();) {
      const size_t write = result.cuts[cuts[k]].write;
      std::vector<std::string> whens;
      std::vector<uint64_t> bytes;
      bool settled = true;
      for (; k < cuts.size() && result.cuts[cuts[k]].write == write; ++k) {
        const CutPoint &cut = result.cuts[cuts[k]];
        if (cut.cut.bytes == 0 || cut.cut.bytes == sim::PowerCut::kWhole) {
          whens.push_back(cut.when);
        } else {
          bytes.push_back(cut.cut.bytes);
        }
        // One cut that did not settle marks the whole line.
        settled = settled && result.results[cuts[k]].settled;
      }
      if (!bytes.empty()) {
        const std::string after_bytes =
            (bytes.size() == 1 ? "after byte " : "after bytes ") +
            CompressNumbers(bytes, [](uint64_t n) { return std::to_string(n); });
        // The byte cuts go between "before" and "after", in the order of the write. If "before"
        // fell into another group, they go to the front.
        const bool before = !whens.empty() && whens.front() == "before";
        whens.insert(whens.begin() + (before ? 1 : 0), after_bytes);
      }
      std::string when_text;
      for (const std::string &w : whens) when_text += (when_text.empty() ? "" : ", ") + w;
      const PersistentWrite &w = result.writes[write];
      text += "    boot " + std::to_string(w.boot + 1) + " write " + std::to_string(w.number) + " " + w.what + ": " +
              when_text + (settled ? "" : " (did not settle)") + "\n";
    }
    return text;
  };
  if (groups.count("")) {
    out += "\n" + Paint(colour, colour::kGood, "Keep every property") + " (" + std::to_string(groups[""].size()) +
           " cut points):\n" + lines(groups[""]);
  }
  for (const auto &[key, cuts] : groups) {
    if (key.empty()) continue;
    out += "\n" + Paint(colour, colour::kBad, "Break") + " (" + std::to_string(cuts.size()) + (cuts.size() == 1 ? " cut point): " : " cut points): ") + key +
           lines(cuts);
    // Only the first cut point of a group has its boots shown, as an example for the rest.
    out += ChainText(result, cuts.front());
  }
  return out;
}

Json CutDocument(const Json &document, const PowercutResult &result, size_t cut) {
  Json scenario = document;
  const CutPoint &point = result.cuts[cut];
  const size_t first = result.writes[point.write].boot;
  Json &boots = scenario["boots"];
  // The settling boots are the scenario's last without its set, as the chain ran them.
  Json settling = boots.back();
  settling.erase("set");
  // The chain's boot count includes those before the cut, so with two scenario boots and a count
  // of five, three settling boots are added.
  for (size_t i = result.scenario_boots; i < result.results[cut].boots; ++i) boots.push_back(settling);
  Json power_cut = {{"write", point.cut.write}};
  // A cut after the whole write is written without "bytes", so the internal kWhole value stays out
  // of the document; a cut before the write has "bytes" 0.
  if (point.cut.bytes != sim::PowerCut::kWhole) power_cut["bytes"] = point.cut.bytes;
  boots[first]["power_cut"] = power_cut;
  scenario.erase("expect_exit");
  // The expectations belong to the scenario without this cut and are dropped from every boot, the
  // copied settling ones included.
  for (Json &boot : boots) boot.erase("expect");
  const PersistentWrite &w = result.writes[point.write];
  scenario["name"] = result.name + " cut " + CutName(result, cut);
  scenario["description"] = result.name + " with the power lost " + point.when + " boot " +
                            std::to_string(w.boot + 1) + " write " + std::to_string(w.number) + " (" + w.what + ")";
  return scenario;
}

// For example "boot 1 write 3 after byte 1", for boot index 0.
std::string CutName(const PowercutResult &result, size_t cut) {
  const CutPoint &point = result.cuts[cut];
  const PersistentWrite &w = result.writes[point.write];
  return "boot " + std::to_string(w.boot + 1) + " write " + std::to_string(w.number) + " " + point.when;
}

}  // namespace peisim::explore
