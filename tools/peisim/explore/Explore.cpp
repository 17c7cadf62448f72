/*
 * Boots the points of an exploration, with fail_each also once for each failable call and status,
 * and sorts the runs into classes by how their boots ended. Explore cuts its shard into chunks for
 * a worker pool; there RunChunk sets up each point, PointRunner boots it and PointRecorder gathers
 * Findings, which travel back as JSON. The Assembler merges them and writes the rows, so Explore
 * and MergeExplorations must add their parts in point order. The rest prints a result, compares it
 * with a pin, or turns one run back into a scenario document.
 */
#include "tools/peisim/explore/Explore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "sim/support/Bytes.h"
#include "sim/support/FileRead.h"
#include "sim/trace/GuidNames.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/scenario/FaultRuleFile.h"
#include "tools/peisim/scenario/ScenarioFile.h"
#include "tools/peisim/batch/Batch.h"
#include "tools/peisim/explore/Boxes.h"
#include "tools/peisim/run/Booter.h"
#include "tools/peisim/explore/Ranges.h"
#include "tools/peisim/output/Colour.h"

namespace peisim::explore {
namespace {


// The cap holds twice: a chunk records at most this many violations of an invariant, and Merge
// takes from the chunks only until the total is reached.
constexpr size_t kShownPerInvariant = 10;
constexpr size_t kHistoriesShown = 4;  // of a CMOS field in a class, the first in order
constexpr EFI_STATUS kWarning = EFI_WARN_STALE_DATA;

// A call of a plain run that fail_each fails: the rule that picks it, on its boot.
struct FailableCall {
  size_t boot;  // index into the plans
  sim::FaultRule rule;
  std::string call;  // "cmos.read 0xAF": the call and what narrows it
};


struct PointOutcome {
  std::vector<BootFacts> boots;
  std::vector<Violation> violations;
  bool faulted = false;
};

// Boots the points of a chunk one after another on one machine, each point's outcome in
// the room the last one's held.
class PointRunner {
 public:
  explicit PointRunner(sim::ModuleImage *image) : booter_(image) {}

  // Boots `scenario`; with `calls`, appends every call of its boots that fail_each fails.
  // The outcome is valid until the next run.
  const PointOutcome &Run(const Scenario &scenario, std::vector<FailableCall> *calls) {
    // outcome_.boots is left as it is, since its entries are filled again in place; the rest must
    // be emptied, or a point would inherit the violations, the fault and the call counts of the
    // one before.
    calls_ = calls;
    boots_run_ = 0;
    outcome_.violations.clear();
    outcome_.faulted = false;
    seen_.clear();
    // One reference captured: the callback is held without an allocation.
    booter_.Run(scenario.machine, scenario.boots(), [this](const BootRecord &run) { return OnBoot(run); });
    // Drops the entries a longer run left behind: after three boots, a run of two keeps entries 0
    // and 1.
    outcome_.boots.resize(boots_run_);
    return outcome_;
  }

 private:
  bool OnBoot(const BootRecord &run) {
    if (boots_run_ == outcome_.boots.size()) outcome_.boots.emplace_back();
    ReadBootFacts(run, outcome_.boots[boots_run_++], outcome_.violations);
    outcome_.faulted = outcome_.faulted || run.summary.how == sim::BootHow::kFault;
    if (calls_) NoteFailableCalls(run);
    return true;
  }

  // Walks the trace of a boot and makes, for each failable call, a rule that picks it out: its
  // kind, what narrows it and its ordinal among calls alike. The second read of CMOS 0xAF on boot
  // 1 gets nth 2, while a read of 0x10 between the two has a count of its own.
  void NoteFailableCalls(const BootRecord &run) {
    for (const sim::TraceEvent event : run.events) {
      if (!sim::IsFailable(event.kind())) continue;
      const std::string ev = event.ev();
      sim::FaultRule rule;
      rule.call = event.kind();
      std::string narrow;
      if (sim::Narrows(event.kind(), sim::Narrowing::kOffset)) {
        rule.offset = event.offset();
        narrow = " " + Hex(*rule.offset, 2);
      } else if (sim::Narrows(event.kind(), sim::Narrowing::kKey)) {
        rule.key = event.key();
        narrow = " \"" + *rule.key + "\"";
      } else if (sim::Narrows(event.kind(), sim::Narrowing::kName)) {
        rule.name = std::string(event.name());
        narrow = " " + *rule.name;
      }
      // The boot number is part of the count's name because seen_ lasts for the whole run, while a
      // rule belongs to one boot.
      const std::string prefix = "boot " + std::to_string(run.number) + " " + ev;
      if (event.kind() == sim::EventKind::kInstallPpi || event.kind() == sim::EventKind::kNotifyPpi) {
        // Narrowed by the list's first GUID: a rule picks the nth call whose list holds it.
        for (const EFI_GUID &guid : event.guids()) ++seen_[prefix + " " + sim::GuidName(guid)];
        if (!event.guids().empty()) {
          rule.guid = event.guids()[0];
          narrow = " " + sim::GuidName(*rule.guid);
        }
        // The list's GUIDs are counted already, so the count is read and not raised. After a list
        // of A and B, a list of B alone gets nth 2, since the first list held B too.
        rule.nth = seen_[prefix + narrow];
      } else {
        rule.nth = ++seen_[prefix + narrow];
      }
      calls_->push_back({run.number - 1, rule, ev + narrow});
    }
  }

  Booter booter_;
  PointOutcome outcome_;
  size_t boots_run_ = 0;
  std::vector<FailableCall> *calls_ = nullptr;
  std::map<std::string, unsigned> seen_;  // of each call and what narrows it, how many so far
};

// Quotes a field that holds a comma, a quote or a line feed, and doubles its quotes: 1,"a" is
// written "1,""a""".
std::string CsvField(const std::string &text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The distinct values a CMOS field of a class went through: the first few in order, and
// whether there were more. Made apart and merged, it reads as one made whole.
struct Histories {
  uint32_t size = 1;               // the field's, in bytes
  std::vector<std::string> shown;  // each the values of one history back to back, as bytes
  bool more = false;

  // Histories of one size order as their values do, value by value.
  void Add(std::span<const uint8_t> history) {
    const std::string_view bytes(reinterpret_cast<const char *>(history.data()), history.size());
    const auto at = std::lower_bound(shown.begin(), shown.end(), bytes,
                                     [](const std::string &a, std::string_view b) { return std::string_view(a) < b; });
    if (at != shown.end() && *at == bytes) return;
    if (at == shown.end() && shown.size() == kHistoriesShown) {  // past the last one shown
      more = true;
      return;
    }
    // With 01, 02, 03 and 04 shown, a new 00 goes in front and pushes out 04, while a new 05 was
    // turned away above; either sets more.
    shown.emplace(at, bytes);
    if (shown.size() > kHistoriesShown) {
      shown.pop_back();
      more = true;
    }
  }

  // Each history as the list of its values in hex.
  Json ToJson() const {
    Json list = Json::array();
    for (const std::string &history : shown) {
      Json values = Json::array();
      for (size_t at = 0; at < history.size(); at += size) {
        values.push_back(sim::ToHex(reinterpret_cast<const uint8_t *>(history.data()) + at, size));
      }
      list.push_back(std::move(values));
    }
    return list;
  }

  // Adds histories as ToJson gives them.
  void AddJson(const Json &histories) {
    // Each history is put back to bytes and goes through Add, so order, duplicates and the cap are
    // treated as in a worker. The more flag is not in the list; Merge carries it over itself.
    sim::Bytes bytes;
    for (const Json &history : histories) {
      bytes.clear();
      for (const Json &value : history) {
        const std::optional<sim::Bytes> one = sim::FromHex(value.get<std::string>());
        if (one) bytes.insert(bytes.end(), one->begin(), one->end());
      }
      Add(bytes);
    }
  }
};

// The histories of a boot's CMOS fields, none yet.
std::vector<Histories> NoHistories(const BootFacts &facts) {
  std::vector<Histories> fields;
  for (const CmosField &field : facts.cmos) fields.push_back({field.size, {}, false});
  return fields;
}

// What a chunk of points found, accumulated in a worker and merged in the caller.
struct Findings {
  // One way for a run to end, and the runs that ended so. A class with count 0 has just been made
  // by the map's operator[] and is not filled in yet; Record and Merge both test for that.
  struct Class {
    std::vector<Json> boots;                   // the first run's, without the CMOS values
    std::vector<std::vector<Histories>> cmos;  // of each boot, of each CMOS field
    uint64_t count = 0;
    uint64_t first_point = 0;
    std::string first_fail;
    BoxList plain, failing;      // the points whose plain run, or a failed call of it, ends here
    std::set<FailedCall> fails;  // the failed calls that end here
  };
  // Runs recorded, not points decoded: with fail_each, a point with three failable calls adds 1 +
  // 3 * 2 = 7.
  uint64_t points = 0;
  uint64_t boots = 0;
  bool faulted = false;
  // Keyed by the bytes of AppendKey in a worker and by the text of the outlines after Merge, so
  // the two kinds of key must not meet in one map.
  std::map<std::string, Class> classes;
  uint64_t violating[kInvariantCount] = {};
  std::vector<ShownViolation> shown;
  std::string csv, json;
};

// A boot as ToJson gives it, without the values its CMOS fields went through: equal for
// every run of a class.
Json Outline(const BootFacts &facts) {
  Json boot = facts.ToJson();
  for (Json &field : boot["cmos"]) field.erase("values");
  return boot;
}

// Gets the text of each CMOS field by letting BootText print a boot with that field alone and
// cutting out what stands between "CMOS " and the last ", keys". A change of BootText's wording
// has to be followed here. The field of the example below gives "0xAF 00->01".
std::string CmosCell(const Json &boot) {
  std::string text;
  for (const Json &field : boot["cmos"]) {
    Json one = {{"how", ""}, {"boot_mode", ""}, {"cmos", Json::array({field})}, {"keys", Json::array()}};
    const std::string line = BootText(one);  // ", , CMOS 0xAF 00->01, keys unchanged"
    const size_t from = line.find("CMOS ") + 5, to = line.rfind(", keys");
    text += (text.empty() ? "" : "; ") + line.substr(from, to - from);
  }
  return text;
}

class PointRecorder {
 public:
  PointRecorder(const Exploration &exploration, const ExploreOptions &options, Findings &findings)
      : exploration_(exploration), options_(options), findings_(findings) {}

  void Record(uint64_t point, const std::vector<uint32_t> &values, const FailedCall *fail,
              const PointOutcome &outcome) {
    ++findings_.points;
    findings_.boots += outcome.boots.size();
    findings_.faulted = findings_.faulted || outcome.faulted;
    key_.clear();
    for (const BootFacts &facts : outcome.boots) facts.AppendKey(key_);
    // Points next to each other mostly end alike.
    if (!last_class_ || key_ != last_key_) {
      // The pointer stays good as classes are added, since std::map does not move its nodes.
      last_class_ = &findings_.classes[key_];
      last_key_ = key_;
    }
    Findings::Class &cls = *last_class_;
    // The first run sets the shape of the class: how many boots and which CMOS fields. Later runs
    // index cmos by their own boot and field numbers, which relies on equal keys meaning equal
    // outlines.
    if (cls.count++ == 0) {
      for (const BootFacts &facts : outcome.boots) {
        cls.boots.push_back(Outline(facts));
        cls.cmos.push_back(NoHistories(facts));
      }
      cls.first_point = point;
      cls.first_fail = fail ? fail->Label() : "";
    }
    for (size_t b = 0; b < outcome.boots.size(); ++b) {
      const BootFacts &facts = outcome.boots[b];
      for (size_t f = 0; f < facts.cmos.size(); ++f) cls.cmos[b][f].Add(facts.History(facts.cmos[f]));
    }
    (fail ? cls.failing : cls.plain).Add(values);
    if (fail) cls.fails.insert(*fail);
    const std::string label = fail ? fail->Label() : "";
    // Two violations of one invariant on boots 1 and 2 count as one run, and the first of them is
    // the one shown.
    bool counted[kInvariantCount] = {};
    for (const Violation &v : outcome.violations) {
      const size_t i = static_cast<size_t>(v.invariant);
      if (!counted[i]) ++findings_.violating[i];
      // The count is raised already, so runs 1 to 10 pass and run 11 is counted without being
      // shown.
      if (!counted[i] && findings_.violating[i] <= kShownPerInvariant) {
        findings_.shown.push_back({v.invariant, Inputs(values, label), v.boot, v.detail});
      }
      counted[i] = true;
    }
    if (options_.csv || options_.keep_rows) AddCsvRow(point, values, label, outcome);
    if (options_.json || options_.keep_rows) AddJsonRow(point, values, fail, outcome);
  }

  std::string Inputs(const std::vector<uint32_t> &values, const std::string &fail) const {
    std::string text = exploration_.Describe(values);
    if (!fail.empty()) text += (text.empty() ? "" : ", ") + std::string("fail ") + fail;
    return text.empty() ? "the scenario as it stands" : text;
  }

 private:
  // The columns have to stay in step with CsvHeader: point, varied values, fail, six for each
  // boot, violations.
  void AddCsvRow(uint64_t point, const std::vector<uint32_t> &values, const std::string &fail,
                 const PointOutcome &outcome) {
    std::string row = std::to_string(point);
    for (size_t i = 0; i < values.size(); ++i) row += "," + CsvField(exploration_.paths[i].values[values[i]].label);
    row += "," + CsvField(fail);
    for (const BootFacts &facts : outcome.boots) {
      const Json boot = facts.ToJson();
      std::string patterns, keys;
      for (int p : facts.patterns) patterns += (patterns.empty() ? "" : " ") + (p < 0 ? std::string("?") : std::to_string(p));
      for (const std::string &key : facts.keys_changed) keys += (keys.empty() ? "" : ";") + key;
      row += "," + CsvField(sim::BootHowName(facts.how)) + "," + CsvField(BootModeName(facts.mode_left)) + "," +
             CsvField(patterns) + "," + (facts.power_action ? std::to_string(*facts.power_action) : "") + "," +
             CsvField(CmosCell(boot)) + "," + CsvField(keys);
    }
    std::string broken;
    for (const Violation &v : outcome.violations) {
      broken += (broken.empty() ? "" : "; ") + std::string(InvariantName(v.invariant)) + " boot " +
                std::to_string(v.boot) + ": " + v.detail;
    }
    findings_.csv += row + "," + CsvField(broken) + "\n";
  }

  void AddJsonRow(uint64_t point, const std::vector<uint32_t> &values, const FailedCall *fail,
                  const PointOutcome &outcome) {
    Json inputs = Json::object();
    for (size_t i = 0; i < values.size(); ++i) {
      inputs[exploration_.paths[i].path] = exploration_.paths[i].values[values[i]].given;
    }
    Json broken = Json::array();
    for (const Violation &v : outcome.violations) {
      broken.push_back({{"invariant", InvariantName(v.invariant)}, {"boot", v.boot}, {"detail", v.detail}});
    }
    Json row = {{"point", point}, {"inputs", inputs}};
    if (fail) row["fail"] = FailJson(*fail);
    Json boots = Json::array();
    for (const BootFacts &facts : outcome.boots) boots.push_back(facts.ToJson());
    row["boots"] = boots;
    row["violations"] = broken;
    // The first row of a chunk has no comma in front, because a chunk cannot know whether rows
    // came before its own; Assembler::Add puts in the comma between chunks.
    findings_.json += (findings_.json.empty() && first_json_ ? "\n    " : ",\n    ") + row.dump();
    first_json_ = false;
  }

  const Exploration &exploration_;
  const ExploreOptions &options_;
  Findings &findings_;
  bool first_json_ = true;
  std::string key_;
  std::string last_key_;
  Findings::Class *last_class_ = nullptr;  // the class of `last_key_`
};

}  // namespace

// The text is more than a caption: RunDocument finds a call again by comparing this label, as in
// "boot 1 cmos.read 0xAF #2 error".
std::string FailedCall::Label() const {
  return "boot " + std::to_string(boot) + " " + call + " #" + std::to_string(nth) + (error ? " error" : " warning");
}

// Within a boot and call, warnings sort before errors and nth rises within each, so the lists
// FailsText gathers from the set come out in ascending order.
bool FailedCall::operator<(const FailedCall &other) const {
  return std::tie(boot, call, error, nth) < std::tie(other.boot, other.call, other.error, other.nth);
}

Json FailJson(const FailedCall &fail) {
  return {{"boot", fail.boot}, {"call", fail.call}, {"nth", fail.nth}, {"status", fail.error ? "error" : "warning"}};
}

namespace {

FailedCall FailFromJson(const Json &json) {
  return {json.at("boot").get<unsigned>(), json.at("call").get<std::string>(), json.at("nth").get<unsigned>(),
          json.at("status").get<std::string>() == "error"};
}

Json HistoriesJson(const std::vector<Histories> &fields) {
  Json list = Json::array();
  for (const Histories &h : fields) list.push_back({{"shown", h.ToJson()}, {"more", h.more}});
  return list;
}

// The findings as a worker sends them and a results file keeps them; the rows are moved
// out of `f`, which they may make most of.
Json FindingsJson(Findings &f) {
  Json classes = Json::array();
  for (auto &[binary_key, c] : f.classes) {
    // The outlines have lost their values, so the histories travel beside them, by boot and then
    // by field, and Merge pairs them up by index.
    Json cmos = Json::array();
    for (const auto &fields : c.cmos) cmos.push_back(HistoriesJson(fields));
    Json fails = Json::array();
    for (const FailedCall &fail : c.fails) fails.push_back(FailJson(fail));
    // The key sent is the text of the boots: the bytes of binary_key need not be valid UTF-8,
    // which a JSON string must be. Equal outlines give equal text, so classes of different chunks
    // meet under one key.
    classes.push_back({{"key", Json(c.boots).dump()}, {"boots", c.boots}, {"cmos", cmos}, {"count", c.count},
                       {"first", c.first_point}, {"first_fail", c.first_fail}, {"plain", c.plain.ToJson()},
                       {"failing", c.failing.ToJson()}, {"fails", fails}});
  }
  Json shown = Json::array();
  for (const ShownViolation &v : f.shown) {
    shown.push_back({static_cast<int>(v.invariant), v.point, v.boot, v.detail});
  }
  Json violating = Json::array();
  for (uint64_t n : f.violating) violating.push_back(n);
  return Json{{"points", f.points}, {"boots", f.boots},   {"faulted", f.faulted},      {"classes", classes},
              {"violating", violating}, {"shown", shown}, {"csv", std::move(f.csv)}, {"json", std::move(f.json)}};
}

std::string Serialize(Findings &f) { return FindingsJson(f).dump(); }

// Adds a part's findings to the total. Counts, classes and boxes are simply joined, but the shown
// violations are the first ones only if the parts come in point order.
void Merge(Findings &into, const Json &f) {
  into.points += f.at("points").get<uint64_t>();
  into.boots += f.at("boots").get<uint64_t>();
  into.faulted = into.faulted || f.at("faulted").get<bool>();
  for (const Json &c : f.at("classes")) {
    Findings::Class &cls = into.classes[c.at("key").get<std::string>()];
    const uint64_t first = c.at("first").get<uint64_t>();
    if (cls.count == 0 || first < cls.first_point) {
      cls.first_point = first;
      cls.first_fail = c.at("first_fail").get<std::string>();
    }
    if (cls.count == 0) {
      cls.boots = c.at("boots").get<std::vector<Json>>();
      // Empty histories are made first, one for each field of the outline, because AddJson needs
      // somewhere to add and ToJson needs the field's size to cut the bytes into values.
      for (const Json &boot : cls.boots) {
        std::vector<Histories> &fields = cls.cmos.emplace_back();
        for (const Json &field : boot.at("cmos")) fields.push_back({field.at("size").get<uint32_t>(), {}, false});
      }
    }
    cls.count += c.at("count").get<uint64_t>();
    for (size_t b = 0; b < cls.cmos.size(); ++b) {
      for (size_t i = 0; i < cls.cmos[b].size(); ++i) {
        const Json &h = c.at("cmos").at(b).at(i);
        // Nothing is lost by merging lists already cut to four: a history among the first four of
        // the whole is among the first four of its own part.
        cls.cmos[b][i].AddJson(h.at("shown"));
        // Add does not set the flag when the part's four are those already shown, though the part
        // left others out.
        cls.cmos[b][i].more = cls.cmos[b][i].more || h.at("more").get<bool>();
      }
    }
    cls.plain.Add(BoxList::FromJson(c.at("plain")));
    cls.failing.Add(BoxList::FromJson(c.at("failing")));
    for (const Json &fail : c.at("fails")) cls.fails.insert(FailFromJson(fail));
  }
  for (size_t i = 0; i < kInvariantCount; ++i) {
    const uint64_t before = into.violating[i];
    into.violating[i] += f.at("violating").at(i).get<uint64_t>();
    // If 7 runs broke the invariant in earlier parts, 7 are shown and there is room for 3; from 10
    // on there is none. The part's own list is long enough, being cut at the same cap.
    size_t room = before < kShownPerInvariant ? kShownPerInvariant - before : 0;
    for (const Json &v : f.at("shown")) {
      if (v.at(0).get<size_t>() != i || room == 0) continue;
      --room;
      into.shown.push_back({static_cast<Invariant>(i), v.at(1).get<std::string>(), v.at(2).get<unsigned>(),
                            v.at(3).get<std::string>()});
    }
  }
}

// An output file written as the points come, when one is asked for.
class Stream {
 public:
  explicit Stream(OutputFile *file) : file_(file) {}
  void Write(const std::string &text) {
    if (file_ && !text.empty()) file_->Write(text);
  }
  void Finish() {
    // The one place that commits, so an exploration that throws on the way leaves the output
    // uncommitted.
    if (file_) file_->Commit();
  }

 private:
  OutputFile *file_;
};

std::string CsvHeader(const Exploration &exploration) {
  std::string header = "point";
  for (const VariedPath &path : exploration.paths) header += "," + CsvField(path.path);
  header += ",fail";
  for (size_t b = 1; b <= exploration.base.BootCount(); ++b) {
    const std::string boot = "boot" + std::to_string(b) + ".";
    for (const char *field : {"how", "boot_mode", "patterns", "power_action", "cmos", "keys"}) header += "," + boot + field;
  }
  return header + ",violations\n";
}

// Enough chunks that every worker stays busy to the end, few enough that a chunk's
// findings cost little to send.
uint64_t ChunkSize(uint64_t points, unsigned workers) {
  // For 8 workers this aims at 512 chunks: 100000 points give chunks of 195, 10 points chunks of
  // 1, ten million the cap of 4096. workers must not be 0; Explore has put the core count in its
  // place by then.
  const uint64_t chunks = uint64_t{workers} * 64;
  return std::clamp<uint64_t>(points / chunks, 1, 4096);
}

// Runs the points from `from` up to but not including `to`. One Scenario is carried from point to
// point, so what a point sets has to be overwritten or undone before the next one boots.
void RunChunk(const Exploration &exploration, sim::ModuleImage *image, const ExploreOptions &options, uint64_t from,
              uint64_t to, Findings &findings) {
  PointRecorder recorder(exploration, options, findings);
  PointRunner runner(image);
  std::vector<uint32_t> values;
  Scenario scenario = exploration.base;
  std::vector<FailableCall> calls;
  exploration.Decode(from, values);
  size_t changed = 0;  // the first path whose value differs from the last point's
  for (uint64_t point = from; point < to; changed = exploration.Step(values), ++point) {
    // The first point starts from a fresh copy of the base. Later, when Overwrites denies that
    // setting the changed paths is enough, machine and boots are put back to the base and the
    // point is applied whole.
    if (point == from || !exploration.Overwrites(changed)) {
      if (point != from) {
        CopyMachineState(exploration.base.machine, scenario.machine);
        scenario.boots() = exploration.base.boots();
      }
      exploration.Apply(values, scenario);
    } else {
      // Points next to each other differ in their last paths: only those are set again.
      exploration.ApplyFrom(changed, values, scenario);
    }
    // Run appends to the list, so the last point's calls have to go first.
    calls.clear();
    recorder.Record(point, values, nullptr, runner.Run(scenario, options.fail_each ? &calls : nullptr));
    for (const FailableCall &call : calls) {
      for (const EFI_STATUS status : {EFI_DEVICE_ERROR, kWarning}) {
        // A copy, because the rule must not stay in the scenario that the next call and the next
        // point build on.
        Scenario failing = scenario;
        sim::FaultRule rule = call.rule;
        rule.status = status;
        auto &fail = failing.boots()[call.boot].fail;
        // In front of the scenario's own rules, where RunDocument puts it too, so that a run
        // written out for replay has the same rules in the same order.
        fail.insert(fail.begin(), rule);
        const FailedCall failed{static_cast<unsigned>(call.boot + 1), call.call, *call.rule.nth,
                                EFI_ERROR(status) != 0};
        recorder.Record(point, values, &failed, runner.Run(failing, nullptr));
      }
    }
  }
}

// A fail rule as a scenario file writes it.
Json RuleJson(const sim::FaultRule &rule) {
  Json json = {{"call", sim::EventName(rule.call)}};
  if (rule.offset) json["offset"] = Hex(*rule.offset, 2);
  if (rule.key) json["key"] = *rule.key;
  if (rule.name) json["name"] = *rule.name;
  if (rule.guid) json["guid"] = sim::GuidName(*rule.guid);
  if (rule.nth) json["nth"] = *rule.nth;
  json["status"] = Hex(rule.status, 8);
  return json;
}

// The values of one path in a box, for scripts: each value as the file gives it, runs of
// three or more consecutive numbers as {"from", "to"}.
Json PathValuesJson(const VariedPath &path, const std::vector<uint32_t> &indices) {
  Json list = Json::array();
  for (size_t i = 0; i < indices.size();) {
    size_t j = i;
    const auto number = [&](size_t k) { return path.values[indices[k]].number; };
    while (number(i) && j + 1 < indices.size() && number(j + 1) && *number(j + 1) == *number(j) + 1) ++j;
    // j is the last index of the run that starts at i. Values 1, 2, 3, 7 give {"from": 1, "to": 3}
    // and 7; 5 and 6 are too few for a range and stay single. A value without a number ends a run.
    if (j >= i + 2) {
      list.push_back({{"from", *number(i)}, {"to", *number(j)}});
      i = j + 1;
    } else {
      list.push_back(path.values[indices[i]].given);
      ++i;
    }
  }
  return list;
}

Json BoxesJson(const Exploration &exploration, const std::vector<Box> &boxes) {
  Json list = Json::array();
  for (const Box &box : boxes) {
    Json paths = Json::object();
    for (size_t p = 0; p < box.size(); ++p) paths[exploration.paths[p].path] = PathValuesJson(exploration.paths[p], box[p]);
    list.push_back(paths);
  }
  return list;
}

// The form of a class in both the JSON output and a pin. inputs stays empty when the class was
// reached only by failed calls, and failing is absent when no failed call ended there.
Json ClassJson(const Exploration &exploration, const OutcomeClass &c) {
  Json cls = {{"count", c.count}, {"boots", c.boots}, {"inputs", BoxesJson(exploration, c.inputs)}};
  if (!c.fails.empty()) {
    Json fails = Json::array();
    for (const FailedCall &fail : c.fails) fails.push_back(FailJson(fail));
    cls["failing"] = {{"calls", fails}, {"inputs", BoxesJson(exploration, c.failing_inputs)}};
  }
  cls["first_point"] = c.first_point;
  if (!c.first_fail.empty()) cls["first_fail"] = c.first_fail;
  return cls;
}

// The failed calls grouped by boot and call, the nth of each status as ranges:
// "boot 1: GetBootMode #1..5 error, #1..5 warning; cmos.read 0xAF #2 error".
std::string FailsText(const std::vector<FailedCall> &fails) {
  std::map<unsigned, std::map<std::string, std::pair<std::vector<uint64_t>, std::vector<uint64_t>>>> grouped;
  for (const FailedCall &f : fails) {
    auto &[errors, warnings] = grouped[f.boot][f.call];
    (f.error ? errors : warnings).push_back(f.nth);
  }
  // "#1..4, #7"
  const auto nths = [](const std::vector<uint64_t> &numbers) {
    std::string text = "#" + CompressNumbers(numbers, [](uint64_t n) { return std::to_string(n); });
    // "#1..4, 7" gets its second '#' after the comma and space; the search goes on 3 characters
    // later, past the inserted sign.
    for (size_t at = text.find(", "); at != std::string::npos; at = text.find(", ", at + 3)) text.insert(at + 2, "#");
    return text;
  };
  std::string text;
  for (const auto &[boot, calls] : grouped) {
    text += (text.empty() ? "boot " : "; boot ") + std::to_string(boot) + ":";
    bool first = true;
    for (const auto &[call, statuses] : calls) {
      text += (first ? " " : "; ") + call;
      if (!statuses.first.empty()) text += " " + nths(statuses.first) + " error";
      if (!statuses.second.empty()) {
        text += std::string(statuses.first.empty() ? " " : ", ") + nths(statuses.second) + " warning";
      }
      first = false;
    }
  }
  return text;
}

}  // namespace

Json PinnedClasses(const Exploration &exploration, const ExploreResult &result) {
  Json classes = Json::array();
  for (const OutcomeClass &c : result.classes) {
    Json cls = ClassJson(exploration, c);
    cls.erase("first_point");  // which run came first is no outcome
    cls.erase("first_fail");
    classes.push_back(std::move(cls));
  }
  return {{"points", result.points}, {"classes", classes}};
}

namespace {

// A class's boots without the values its CMOS fields went through: what matches a class
// of the pin with one found.
Json BootsOutline(const Json &cls) {
  // A copy, so erasing the histories leaves the class itself whole for the comparison that follows
  // in PinDifferences.
  Json boots = cls.value("boots", Json::array());
  for (Json &boot : boots) {
    for (Json &field : boot["cmos"]) {
      field.erase("histories");
      field.erase("more");
    }
  }
  return boots;
}

std::string ClassLine(const Json &cls) {
  std::string text;
  for (const Json &boot : cls["boots"]) text += (text.empty() ? "" : "; ") + BootText(boot);
  return text;
}

}  // namespace

// Returns one line for each difference, and none when pin and result agree. Classes are paired by
// their boots and not by position, because their order depends on their counts, and a changed
// count alone could otherwise look like classes gone and new ones come.
std::vector<std::string> PinDifferences(const Json &pinned, const Json &found) {
  std::vector<std::string> lines;
  if (pinned.value("points", Json()) != found["points"]) {
    lines.push_back("points: " + found["points"].dump() + ", pinned " + pinned.value("points", Json()).dump());
  }
  // A pin without classes reads as an empty list, and each class found is then reported as new.
  // The conditional makes a temporary, which the reference keeps alive.
  const Json &was = pinned.contains("classes") ? pinned["classes"] : Json::array();
  const Json &now = found["classes"];
  std::vector<bool> matched(now.size(), false);
  for (size_t i = 0; i < was.size(); ++i) {
    const std::string name = "class " + std::to_string(i + 1) + " of the pin (" + ClassLine(was[i]) + ")";
    size_t j = 0;
    while (j < now.size() && (matched[j] || BootsOutline(now[j]) != BootsOutline(was[i]))) ++j;
    if (j == now.size()) {
      lines.push_back(name + ": gone");
      continue;
    }
    matched[j] = true;
    // boots is compared again, now with the histories the pairing left out. A field that one side
    // lacks reads as null, so failing is reported when it appears or goes.
    for (const char *field : {"count", "boots", "inputs", "failing"}) {
      const Json before = was[i].value(field, Json()), after = now[j].value(field, Json());
      if (before != after) {
        lines.push_back(name + ": " + field + " " + after.dump() + ", pinned " + before.dump());
      }
    }
  }
  for (size_t j = 0; j < now.size(); ++j) {
    if (!matched[j]) {
      lines.push_back("class " + std::to_string(j + 1) + " (" + ClassLine(now[j]) + "): not in the pin, " +
                      now[j]["count"].dump() + " points at " + now[j]["inputs"].dump());
    }
  }
  return lines;
}

// A box holds, for each path, the indices of its values; ValuesText wants a flag for each value,
// so the indices are turned into flags.
std::string BoxText(const Exploration &exploration, const Box &box) {
  std::string text;
  for (size_t p = 0; p < exploration.paths.size(); ++p) {
    std::vector<bool> present(exploration.paths[p].values.size(), false);
    for (uint32_t i : box[p]) present[i] = true;
    text += (p ? "; " : "") + exploration.paths[p].label + " " + ValuesText(exploration.paths[p], present);
  }
  return text;
}

// Builds the document of one run for replay. fail is "" for the point's plain run, or the label of
// a failed call as FailedCall::Label gives it.
Json RunDocument(const Exploration &exploration, uint64_t point, const std::string &fail, sim::ModuleImage *image) {
  std::vector<uint32_t> values;
  exploration.Decode(point, values);
  Json document = exploration.PointDocument(values);
  // What the scenario expects holds for it as it stands, not for its other runs.
  document.erase("expect_exit");
  for (Json &boot : document["boots"]) {
    if (boot.is_object()) boot.erase("expect");
  }
  const std::string name = exploration.base.name.empty() ? "explore" : exploration.base.name;
  std::string inputs = exploration.Describe(values);
  if (!fail.empty()) {
    // The label does not hold the rule itself, so the point is booted again, plain, to list its
    // failable calls with their rules.
    Scenario scenario = exploration.base;
    exploration.Apply(values, scenario);
    std::vector<FailableCall> calls;
    PointRunner runner(image);
    runner.Run(scenario, &calls);
    bool error = true;
    const auto call = std::find_if(calls.begin(), calls.end(), [&](const FailableCall &c) {
      for (const bool as_error : {true, false}) {
        // The label is made afresh for each status and compared whole. The status that matched is
        // left in `error`, which picks the rule's status below.
        const FailedCall failed{static_cast<unsigned>(c.boot + 1), c.call, *c.rule.nth, as_error};
        if (failed.Label() == fail) {
          error = as_error;
          return true;
        }
      }
      return false;
    });
    if (call == calls.end()) throw InputError("fail", "point " + std::to_string(point) + " makes no call " + fail);
    sim::FaultRule rule = call->rule;
    rule.status = error ? EFI_DEVICE_ERROR : kWarning;
    Json &boot = document["boots"][call->boot];
    Json rules = Json::array({RuleJson(rule)});
    if (boot.contains("fail")) rules.insert(rules.end(), boot["fail"].begin(), boot["fail"].end());
    boot["fail"] = rules;
    inputs += (inputs.empty() ? "fail " : ", fail ") + fail;
  }
  document["name"] = name + " point " + std::to_string(point);
  document["description"] = name + " at " + (inputs.empty() ? "the scenario as it stands" : inputs);
  return document;
}

// Numbers come first, joined into ranges, and then the labels of values without one. With all of
// two or more values present the answer is "any"; a path with a single value still shows it.
std::string ValuesText(const VariedPath &path, const std::vector<bool> &present) {
  if (std::count(present.begin(), present.end(), true) == static_cast<long>(path.values.size()) &&
      path.values.size() > 1) {
    return "any";
  }
  std::vector<uint64_t> numbers;
  std::string labels;
  for (size_t i = 0; i < path.values.size() && i < present.size(); ++i) {
    if (!present[i]) continue;
    if (path.values[i].number) {
      numbers.push_back(*path.values[i].number);
    } else {
      labels += (labels.empty() ? "" : ", ") + path.values[i].label;
    }
  }
  const std::string ranges = CompressNumbers(numbers, ValueLabel);
  if (ranges.empty() || labels.empty()) return ranges + labels;
  return ranges + ", " + labels;
}

namespace {

// Puts findings together in point order and makes the result and the outputs of them: the
// one place that does so, whether the findings come from this run's chunks or from the
// results files of shards.
class Assembler {
 public:
  // The header and the opening of the JSON go out before the first part, and Finish writes the
  // closing, so Add belongs between the two.
  Assembler(const Exploration &exploration, const ExploreOptions &options)
      : exploration_(exploration), options_(options), csv_(options.csv), json_(options.json) {
    csv_.Write(CsvHeader(exploration));
    json_.Write("{\n  \"points\": [");
  }

  // `f` as Serialize gives it; its rows follow those added before.
  void Add(const Json &f) {
    const std::string csv = f["csv"].get<std::string>();
    std::string rows = f["json"].get<std::string>();
    // Within a part the rows have their commas, so one is due here only when an earlier part gave
    // rows.
    if (!rows.empty() && !first_json_) rows.insert(0, ",");
    if (!rows.empty()) first_json_ = false;
    csv_.Write(csv);
    json_.Write(rows);
    if (options_.keep_findings) {
      // Kept with the commas added, so the kept text reads as one part, which a merge of shards
      // can put behind another by the same rule.
      kept_csv_ += csv;
      kept_json_ += rows;
      if (kept_csv_.size() + kept_json_.size() > options_.most_kept_rows) {
        throw UsageError("--results: the rows of --csv and --json, kept for the merge, pass " +
                         sim::SizeText(options_.most_kept_rows) + " within the first " +
                         std::to_string(all_.points + f.at("points").get<uint64_t>()) +
                         " points, more than a results file may hold: cut the work into more shards (--shard K/N)");
      }
    }
    Merge(all_, f);
  }

  ExploreResult Finish(unsigned workers, double seconds) {
    ExploreResult result;
    result.points = all_.points;
    result.boots = all_.boots;
    result.faulted = all_.faulted;
    result.workers = workers;
    std::copy(std::begin(all_.violating), std::end(all_.violating), result.violating_points);
    result.violations = all_.shown;
    // Stable, so that the violations of one invariant stay in point order.
    std::stable_sort(result.violations.begin(), result.violations.end(),
                     [](const ShownViolation &a, const ShownViolation &b) { return a.invariant < b.invariant; });
    for (auto &[key, c] : all_.classes) {
      OutcomeClass cls;
      for (size_t b = 0; b < c.boots.size(); ++b) {
        Json boot = c.boots[b];
        for (size_t f = 0; f < c.cmos[b].size(); ++f) {
          boot["cmos"][f]["histories"] = c.cmos[b][f].ToJson();
          if (c.cmos[b][f].more) boot["cmos"][f]["more"] = true;
        }
        cls.boots.push_back(std::move(boot));
      }
      cls.count = c.count;
      cls.first_point = c.first_point;
      cls.first_fail = c.first_fail;
      cls.inputs = c.plain.Canonical();
      cls.failing_inputs = c.failing.Canonical();
      cls.fails.assign(c.fails.begin(), c.fails.end());
      result.classes.push_back(std::move(cls));
    }
    // Largest class first; of two with the same count, the one met earlier. Class numbers in the
    // report follow this order.
    std::sort(result.classes.begin(), result.classes.end(), [](const OutcomeClass &a, const OutcomeClass &b) {
      return a.count != b.count ? a.count > b.count : a.first_point < b.first_point;
    });

    Json classes = Json::array();
    for (const OutcomeClass &c : result.classes) classes.push_back(ClassJson(exploration_, c));
    Json violating = Json::object();
    for (Invariant inv : kInvariants) violating[InvariantName(inv)] = result.violating_points[static_cast<size_t>(inv)];
    json_.Write("\n  ],\n  \"classes\": " + classes.dump() + ",\n  \"violating_points\": " + violating.dump() + "\n}\n");
    csv_.Finish();
    json_.Finish();
    result.seconds = seconds;
    if (options_.keep_findings) {
      // The rows must be put in before FindingsJson, which moves them out again; Merge does not
      // fill all_.csv and all_.json.
      all_.csv = std::move(kept_csv_);
      all_.json = std::move(kept_json_);
      result.findings = FindingsJson(all_);
      result.findings["seconds"] = seconds;
      result.findings["workers"] = workers;
    }
    return result;
  }

 private:
  const Exploration &exploration_;
  const ExploreOptions &options_;
  Stream csv_, json_;
  Findings all_;
  bool first_json_ = true;
  std::string kept_csv_, kept_json_;
};

}  // namespace

// Runs the shard's block of points in a worker pool and puts the findings together as they come
// back. Throws when a worker fails.
ExploreResult Explore(const Exploration &exploration, sim::ModuleImage *image, const ExploreOptions &options) {
  const auto start = std::chrono::steady_clock::now();
  Assembler assembler(exploration, options);

  const uint64_t from = options.shard.BlockBegin(exploration.points());
  const uint64_t points = options.shard.BlockEnd(exploration.points()) - from;
  const unsigned workers = options.workers ? options.workers : batch::CoreCount();
  const uint64_t chunk = ChunkSize(points, workers);
  // Rounded up, so a last short chunk is counted: 10 points in chunks of 4 make 3, and the third
  // covers points 8 and 9 of the block. No points make no chunks.
  const uint64_t chunks = (points + chunk - 1) / chunk;

  batch::Options pool;
  pool.workers = workers;
  pool.silence_limit_s = kWorkerSilenceLimitS;
  std::function<void(const batch::Progress &)> bar;
  if (options.progress) bar = batch::ProgressOnTerminal("explore");
  if (bar) {
    pool.progress = [&](const batch::Progress &p) {
      // p.done counts chunks, and the last may be short, so done chunks times their size can pass
      // the number of points.
      bar({std::min(p.done * chunk, points), points, p.finished});
    };
  }
  const batch::Summary ran = batch::RunIndexed(
      chunks,
      [&](uint64_t i) {
        Findings findings;
        RunChunk(exploration, image, options, from + i * chunk, from + std::min(points, (i + 1) * chunk), findings);
        return Serialize(findings);
      },
      [&](uint64_t, batch::Result result) {
        if (result.status != batch::Result::Status::kOk) {
          throw std::runtime_error("a worker failed: " + result.data);
        }
        // This call has to come in chunk order, as rows are written and violations chosen in the
        // order the parts arrive.
        assembler.Add(Json::parse(result.data));
      },
      pool);
  // The workers that ran, not those asked for: a point or two take one or two.
  return assembler.Finish(ran.workers,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Makes one result from the findings of several shards, each as Finish keeps them, given in shard
// order. Workers add up and the time is that of the slowest shard, which gives the rate of shards
// run side by side.
ExploreResult MergeExplorations(const Exploration &exploration, const std::vector<Json> &parts,
                                const ExploreOptions &options) {
  Assembler assembler(exploration, options);
  unsigned workers = 0;
  double seconds = 0;
  for (const Json &part : parts) {
    assembler.Add(part);
    workers += part.at("workers").get<unsigned>();
    seconds = std::max(seconds, part.at("seconds").get<double>());
  }
  return assembler.Finish(workers, seconds);
}

// Prints the classes first, then the broken invariants with the runs kept for them. What it counts
// as points are runs, so failed calls are among them.
std::string ExploreReport(const std::string &name, const Exploration &exploration, const ExploreResult &result,
                          bool colour) {
  std::string out = Escaped(name) + ": " + std::to_string(result.points) +
                    (result.points == 1 ? " point, " : " points, ") +
                    std::to_string(result.classes.size()) + (result.classes.size() == 1 ? " class" : " classes") +
                    " of outcomes\n";
  for (size_t i = 0; i < result.classes.size(); ++i) {
    const OutcomeClass &c = result.classes[i];
    out += "\nClass " + std::to_string(i + 1) + ": " + std::to_string(c.count) + (c.count == 1 ? " point\n" : " points\n");
    for (size_t b = 0; b < c.boots.size(); ++b) out += "  boot " + std::to_string(b + 1) + "  " + BootText(c.boots[b]) + "\n";
    auto boxes = [&](const char *label, const std::vector<Box> &list) {
      if (exploration.paths.empty()) return;
      for (size_t k = 0; k < list.size(); ++k) {
        // The label and the blanks are both 10 characters wide, so the boxes of a list stand under
        // each other.
        out += std::string(k ? "          " : label) + BoxText(exploration, list[k]) + "\n";
      }
    };
    boxes("  inputs  ", c.inputs);
    if (!c.fails.empty()) {
      out += "  failing " + FailsText(c.fails) + "\n";
      boxes("  at      ", c.failing_inputs);
    }
  }
  out += "\n";
  bool any = false;
  for (Invariant inv : kInvariants) {
    const uint64_t n = result.violating_points[static_cast<size_t>(inv)];
    if (n == 0) continue;
    any = true;
    out += Paint(colour, colour::kBad, "Broken:") + " " + std::string(InvariantText(inv)) + ", on " + std::to_string(n) +
           (n == 1 ? " point\n" : " points\n");
    for (const ShownViolation &v : result.violations) {
      if (v.invariant == inv) out += "  " + v.point + ", boot " + std::to_string(v.boot) + ": " + v.detail + "\n";
    }
    // With 13 runs that broke the invariant, 10 stand above and 3 are left to this line.
    if (n > kShownPerInvariant) out += "  and " + std::to_string(n - kShownPerInvariant) + " more points\n";
  }
  if (!any) out += Paint(colour, colour::kGood, "Every invariant holds on every point.") + "\n";
  char closing[160];
  const double rate = result.seconds > 0 ? result.points / result.seconds : 0;
  std::snprintf(closing, sizeof closing, "%llu %s (%llu %s) in %.2f s on %u %s: %.0f points/s\n",
                static_cast<unsigned long long>(result.points), result.points == 1 ? "point" : "points",
                static_cast<unsigned long long>(result.boots), result.boots == 1 ? "boot" : "boots", result.seconds,
                result.workers, result.workers == 1 ? "worker" : "workers", rate);
  return out + closing;
}

}  // namespace peisim::explore
