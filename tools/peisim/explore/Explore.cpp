#include "tools/peisim/explore/Explore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "sim/trace/GuidNames.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/scenario/FaultRuleFile.h"
#include "tools/peisim/scenario/ScenarioFile.h"
#include "tools/peisim/batch/Batch.h"
#include "tools/peisim/explore/Boots.h"
#include "tools/peisim/explore/Ranges.h"

namespace peisim::explore {
namespace {

using sim::Json;

constexpr size_t kShownPerInvariant = 10;
constexpr size_t kFailsKeptPerClass = 12;
constexpr EFI_STATUS kWarning = EFI_WARN_STALE_DATA;

// A call of a plain run that fail_each fails: the rule that picks it, on its boot.
struct FailableCall {
  size_t boot;  // index into the plans
  sim::FaultRule rule;
  std::string label;  // "boot 1 cmos.read 0xAF #1"
};

struct PointOutcome {
  std::vector<BootFacts> boots;
  std::vector<Violation> violations;
  bool faulted = false;
};

PointOutcome RunPoint(const Scenario &scenario, Booter &booter, std::vector<FailableCall> *calls) {
  PointOutcome point;
  std::map<std::string, unsigned> seen;
  booter.Run(scenario.machine, scenario.boots, [&](const BootRun &run) {
    point.boots.push_back(ReadBootFacts(run, point.violations));
    point.faulted = point.faulted || run.outcome.how == sim::BootOutcome::How::kFault;
    if (!calls) return true;
    const auto &failable = FailableCalls();
    for (const sim::TraceEvent event : *run.trace) {
      const std::string ev = event.ev();
      if (std::find(failable.begin(), failable.end(), ev) == failable.end()) continue;
      sim::FaultRule rule;
      rule.call = ev;
      std::string narrow;
      if (ev.rfind("cmos.", 0) == 0) {
        rule.offset = event.offset();
        narrow = " " + Hex(*rule.offset, 2);
      } else if (ev.rfind("key.", 0) == 0) {
        rule.key = event.key();
        narrow = " \"" + *rule.key + "\"";
      } else if (ev.rfind("var.", 0) == 0) {
        rule.name = std::string(event.name());
        narrow = " " + *rule.name;
      }
      const std::string prefix = "boot " + std::to_string(run.number) + " " + ev;
      if (event.kind() == sim::EventKind::kInstallPpi || event.kind() == sim::EventKind::kNotifyPpi) {
        // Narrowed by the list's first GUID: a rule picks the nth call whose list holds it.
        for (const EFI_GUID &guid : event.guids()) ++seen[prefix + " " + sim::GuidName(guid)];
        if (!event.guids().empty()) {
          rule.guid = event.guids()[0];
          narrow = " " + sim::GuidName(*rule.guid);
        }
        rule.nth = seen[prefix + narrow];
      } else {
        rule.nth = ++seen[prefix + narrow];
      }
      calls->push_back({run.number - 1, rule, prefix + narrow + " #" + std::to_string(*rule.nth)});
    }
    return true;
  });
  return point;
}

std::string CsvField(const std::string &text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// What a chunk of points found, accumulated in a worker and merged in the caller.
struct Findings {
  struct Class {
    std::vector<std::string> boots;
    uint64_t count = 0;
    uint64_t first_point = 0;
    std::string first_fail;
    std::vector<std::vector<bool>> values;
    std::vector<std::string> fails;
    uint64_t more_fails = 0;
  };
  uint64_t points = 0;
  uint64_t boots = 0;
  bool faulted = false;
  std::map<std::string, Class> classes;
  uint64_t violating[kInvariantCount] = {};
  std::vector<ShownViolation> shown;
  std::string csv, json;
};

class PointRecorder {
 public:
  PointRecorder(const Exploration &exploration, const ExploreOptions &options, Findings &findings)
      : exploration_(exploration), options_(options), findings_(findings) {}

  void Record(uint64_t point, const std::vector<uint32_t> &values, const std::string &fail,
              const PointOutcome &outcome) {
    ++findings_.points;
    findings_.boots += outcome.boots.size();
    findings_.faulted = findings_.faulted || outcome.faulted;
    key_.clear();
    for (const BootFacts &facts : outcome.boots) facts.AppendKey(key_);
    Findings::Class &cls = findings_.classes[key_];
    const bool rows = options_.csv || options_.json;
    std::vector<std::string> boots;
    if (cls.count == 0 || rows) {
      for (const BootFacts &facts : outcome.boots) boots.push_back(facts.Describe());
    }
    if (cls.count++ == 0) {
      cls.boots = boots;
      cls.first_point = point;
      cls.first_fail = fail;
      for (const VariedPath &path : exploration_.paths) cls.values.emplace_back(path.values.size(), false);
    }
    for (size_t i = 0; i < values.size(); ++i) cls.values[i][values[i]] = true;
    if (!fail.empty()) {
      if (cls.fails.size() < kFailsKeptPerClass) {
        cls.fails.push_back(fail);
      } else {
        ++cls.more_fails;
      }
    }
    bool counted[kInvariantCount] = {};
    for (const Violation &v : outcome.violations) {
      const size_t i = static_cast<size_t>(v.invariant);
      if (!counted[i]) ++findings_.violating[i];
      if (!counted[i] && findings_.violating[i] <= kShownPerInvariant) {
        findings_.shown.push_back({v.invariant, Inputs(values, fail), v.boot, v.detail});
      }
      counted[i] = true;
    }
    if (options_.csv) AddCsvRow(point, values, fail, boots, outcome.violations);
    if (options_.json) AddJsonRow(point, values, fail, boots, outcome.violations);
  }

  std::string Inputs(const std::vector<uint32_t> &values, const std::string &fail) const {
    std::string text = exploration_.Describe(values);
    if (!fail.empty()) text += (text.empty() ? "" : ", ") + std::string("fail ") + fail;
    return text.empty() ? "the scenario as it stands" : text;
  }

 private:
  void AddCsvRow(uint64_t point, const std::vector<uint32_t> &values, const std::string &fail,
                 const std::vector<std::string> &boots, const std::vector<Violation> &violations) {
    std::string row = std::to_string(point);
    for (size_t i = 0; i < values.size(); ++i) row += "," + CsvField(exploration_.paths[i].values[values[i]].label);
    row += "," + CsvField(fail);
    std::string outcome, broken;
    for (const std::string &boot : boots) outcome += (outcome.empty() ? "" : " | ") + boot;
    for (const Violation &v : violations) {
      broken += (broken.empty() ? "" : "; ") + std::string(InvariantName(v.invariant)) + " boot " +
                std::to_string(v.boot) + ": " + v.detail;
    }
    findings_.csv += row + "," + CsvField(outcome) + "," + CsvField(broken) + "\n";
  }

  void AddJsonRow(uint64_t point, const std::vector<uint32_t> &values, const std::string &fail,
                  const std::vector<std::string> &boots, const std::vector<Violation> &violations) {
    Json inputs = Json::object();
    for (size_t i = 0; i < values.size(); ++i) {
      inputs[exploration_.paths[i].path] = exploration_.paths[i].values[values[i]].label;
    }
    Json broken = Json::array();
    for (const Violation &v : violations) {
      broken.push_back({{"invariant", InvariantName(v.invariant)}, {"boot", v.boot}, {"detail", v.detail}});
    }
    Json row = {{"point", point}, {"inputs", inputs}};
    if (!fail.empty()) row["fail"] = fail;
    row["boots"] = boots;
    row["violations"] = broken;
    findings_.json += (findings_.json.empty() && first_json_ ? "\n    " : ",\n    ") + row.dump();
    first_json_ = false;
  }

  const Exploration &exploration_;
  const ExploreOptions &options_;
  Findings &findings_;
  bool first_json_ = true;
  std::string key_;
};

Json RunsJson(const std::vector<bool> &bits) {
  Json runs = Json::array();
  for (const auto &[first, last] : Runs(bits)) runs.push_back({first, last});
  return runs;
}

std::string Serialize(const Findings &f) {
  Json classes = Json::array();
  for (const auto &[binary_key, c] : f.classes) {
    Json values = Json::array();
    for (const auto &bits : c.values) values.push_back(RunsJson(bits));
    std::string key;  // the same outcome reads the same in every worker
    for (const std::string &boot : c.boots) key += boot + "\n";
    classes.push_back({{"key", key}, {"boots", c.boots}, {"count", c.count}, {"first", c.first_point},
                       {"first_fail", c.first_fail},
                       {"values", values}, {"fails", c.fails}, {"more_fails", c.more_fails}});
  }
  Json shown = Json::array();
  for (const ShownViolation &v : f.shown) {
    shown.push_back({static_cast<int>(v.invariant), v.point, v.boot, v.detail});
  }
  Json violating = Json::array();
  for (uint64_t n : f.violating) violating.push_back(n);
  return Json{{"points", f.points}, {"boots", f.boots}, {"faulted", f.faulted}, {"classes", classes},
              {"violating", violating}, {"shown", shown}, {"csv", f.csv}, {"json", f.json}}
      .dump();
}

void MergeFails(Findings::Class &into, const std::vector<std::string> &fails, uint64_t more) {
  for (const std::string &fail : fails) {
    if (into.fails.size() < kFailsKeptPerClass) {
      into.fails.push_back(fail);
    } else {
      ++into.more_fails;
    }
  }
  into.more_fails += more;
}

void Merge(Findings &into, const Json &f) {
  into.points += f["points"].get<uint64_t>();
  into.boots += f["boots"].get<uint64_t>();
  into.faulted = into.faulted || f["faulted"].get<bool>();
  for (const Json &c : f["classes"]) {
    Findings::Class &cls = into.classes[c["key"].get<std::string>()];
    const uint64_t first = c["first"].get<uint64_t>();
    if (cls.count == 0 || first < cls.first_point) {
      cls.first_point = first;
      cls.first_fail = c["first_fail"].get<std::string>();
    }
    if (cls.count == 0) {
      cls.boots = c["boots"].get<std::vector<std::string>>();
      cls.values.resize(c["values"].size());
    }
    cls.count += c["count"].get<uint64_t>();
    for (size_t i = 0; i < c["values"].size(); ++i) {
      for (const Json &run : c["values"][i]) {
        const uint64_t last = run[1].get<uint64_t>();
        if (cls.values[i].size() <= last) cls.values[i].resize(last + 1, false);
        for (uint64_t v = run[0].get<uint64_t>(); v <= last; ++v) cls.values[i][v] = true;
      }
    }
    MergeFails(cls, c["fails"].get<std::vector<std::string>>(), c["more_fails"].get<uint64_t>());
  }
  for (size_t i = 0; i < kInvariantCount; ++i) {
    const uint64_t before = into.violating[i];
    into.violating[i] += f["violating"][i].get<uint64_t>();
    size_t room = before < kShownPerInvariant ? kShownPerInvariant - before : 0;
    for (const Json &v : f["shown"]) {
      if (v[0].get<size_t>() != i || room == 0) continue;
      --room;
      into.shown.push_back({static_cast<Invariant>(i), v[1].get<std::string>(), v[2].get<unsigned>(),
                            v[3].get<std::string>()});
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
    if (file_) file_->Commit();
  }

 private:
  OutputFile *file_;
};

std::string CsvHeader(const Exploration &exploration) {
  std::string header = "point";
  for (const VariedPath &path : exploration.paths) header += "," + CsvField(path.path);
  return header + ",fail,outcome,violations\n";
}

// Enough chunks that every worker stays busy to the end, few enough that a chunk's
// findings cost little to send.
uint64_t ChunkSize(uint64_t points, unsigned workers) {
  const uint64_t chunks = uint64_t{workers} * 64;
  return std::clamp<uint64_t>(points / chunks, 1, 4096);
}

void RunChunk(const Exploration &exploration, sim::ModuleImage *image, const ExploreOptions &options, uint64_t from,
              uint64_t to, Findings &findings) {
  PointRecorder recorder(exploration, options, findings);
  Booter booter(image);
  std::vector<uint32_t> values;
  Scenario scenario = exploration.base;
  for (uint64_t point = from; point < to; ++point) {
    exploration.Decode(point, values);
    scenario.machine = exploration.base.machine;
    scenario.boots = exploration.base.boots;
    exploration.Apply(values, scenario);
    std::vector<FailableCall> calls;
    const PointOutcome plain = RunPoint(scenario, booter, options.fail_each ? &calls : nullptr);
    recorder.Record(point, values, "", plain);
    for (const FailableCall &call : calls) {
      for (const EFI_STATUS status : {EFI_DEVICE_ERROR, kWarning}) {
        Scenario failing = scenario;
        sim::FaultRule rule = call.rule;
        rule.status = status;
        auto &fail = failing.boots[call.boot].fail;
        fail.insert(fail.begin(), rule);
        const std::string label = call.label + (EFI_ERROR(status) ? " error" : " warning");
        recorder.Record(point, values, label, RunPoint(failing, booter, nullptr));
      }
    }
  }
}

// A fail rule as a scenario file writes it.
Json RuleJson(const sim::FaultRule &rule) {
  Json json = {{"call", rule.call}};
  if (rule.offset) json["offset"] = Hex(*rule.offset, 2);
  if (rule.key) json["key"] = *rule.key;
  if (rule.name) json["name"] = *rule.name;
  if (rule.guid) json["guid"] = sim::GuidName(*rule.guid);
  if (rule.nth) json["nth"] = *rule.nth;
  json["status"] = Hex(rule.status, 8);
  return json;
}

Json ClassJson(const Exploration &exploration, const OutcomeClass &c) {
  Json inputs = Json::object();
  for (size_t i = 0; i < exploration.paths.size(); ++i) {
    inputs[exploration.paths[i].path] = ValuesText(exploration.paths[i], c.values[i]);
  }
  Json cls = {{"count", c.count}, {"boots", c.boots}, {"inputs", inputs}};
  if (!c.fails.empty()) cls["fails"] = c.fails;
  return cls;
}

}  // namespace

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
    Scenario scenario = exploration.base;
    exploration.Apply(values, scenario);
    std::vector<FailableCall> calls;
    Booter booter(image);
    RunPoint(scenario, booter, &calls);
    const auto call = std::find_if(calls.begin(), calls.end(), [&](const FailableCall &c) {
      return fail == c.label + " error" || fail == c.label + " warning";
    });
    if (call == calls.end()) throw InputError("fail", "point " + std::to_string(point) + " makes no call " + fail);
    sim::FaultRule rule = call->rule;
    rule.status = fail == call->label + " error" ? EFI_DEVICE_ERROR : kWarning;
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

ExploreResult Explore(const Exploration &exploration, sim::ModuleImage *image, const ExploreOptions &options) {
  const auto start = std::chrono::steady_clock::now();
  Stream csv(options.csv), json(options.json);
  csv.Write(CsvHeader(exploration));
  json.Write("{\n  \"points\": [");

  const uint64_t points = exploration.points();
  const unsigned workers = options.workers ? options.workers : batch::CoreCount();
  const uint64_t chunk = ChunkSize(points, workers);
  const uint64_t chunks = (points + chunk - 1) / chunk;

  batch::Options pool;
  pool.workers = workers;
  std::function<void(const batch::Progress &)> bar;
  if (options.progress) bar = batch::ProgressOnTerminal("explore");
  if (bar) {
    pool.progress = [&](const batch::Progress &p) {
      bar({std::min(p.done * chunk, points), points, p.finished});
    };
  }
  Findings all;
  bool first_json = true;
  batch::RunIndexed(
      chunks,
      [&](uint64_t i) {
        Findings findings;
        RunChunk(exploration, image, options, i * chunk, std::min(points, (i + 1) * chunk), findings);
        return Serialize(findings);
      },
      [&](uint64_t, batch::Result result) {
        if (result.status != batch::Result::Status::kOk) {
          throw std::runtime_error("a worker failed: " + result.data);
        }
        const Json f = Json::parse(result.data);
        csv.Write(f["csv"].get<std::string>());
        std::string rows = f["json"].get<std::string>();
        if (!rows.empty() && !first_json) rows.insert(0, ",");
        if (!rows.empty()) first_json = false;
        json.Write(rows);
        Merge(all, f);
      },
      pool);

  ExploreResult result;
  result.points = all.points;
  result.boots = all.boots;
  result.faulted = all.faulted;
  result.workers = workers;
  std::copy(std::begin(all.violating), std::end(all.violating), result.violating_points);
  result.violations = all.shown;
  std::stable_sort(result.violations.begin(), result.violations.end(),
                   [](const ShownViolation &a, const ShownViolation &b) { return a.invariant < b.invariant; });
  for (auto &[key, c] : all.classes) {
    result.classes.push_back({c.boots, c.count, c.first_point, c.first_fail, c.values, c.fails, c.more_fails});
  }
  std::sort(result.classes.begin(), result.classes.end(), [](const OutcomeClass &a, const OutcomeClass &b) {
    return a.count != b.count ? a.count > b.count : a.first_point < b.first_point;
  });

  Json classes = Json::array();
  for (const OutcomeClass &c : result.classes) classes.push_back(ClassJson(exploration, c));
  Json violating = Json::object();
  for (Invariant inv : kInvariants) violating[InvariantName(inv)] = result.violating_points[static_cast<size_t>(inv)];
  json.Write("\n  ],\n  \"classes\": " + classes.dump() + ",\n  \"violating_points\": " + violating.dump() + "\n}\n");
  csv.Finish();
  json.Finish();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

std::string ExploreReport(const std::string &name, const Exploration &exploration, const ExploreResult &result) {
  std::string out = name + ": " + std::to_string(result.points) + (result.points == 1 ? " point, " : " points, ") +
                    std::to_string(result.classes.size()) + (result.classes.size() == 1 ? " class" : " classes") +
                    " of outcomes\n";
  for (size_t i = 0; i < result.classes.size(); ++i) {
    const OutcomeClass &c = result.classes[i];
    out += "\nClass " + std::to_string(i + 1) + ": " + std::to_string(c.count) + (c.count == 1 ? " point\n" : " points\n");
    for (size_t b = 0; b < c.boots.size(); ++b) out += "  boot " + std::to_string(b + 1) + "  " + c.boots[b] + "\n";
    std::string inputs;
    for (size_t p = 0; p < exploration.paths.size(); ++p) {
      inputs += (p ? "; " : "") + exploration.paths[p].label + " " + ValuesText(exploration.paths[p], c.values[p]);
    }
    if (!inputs.empty()) out += "  inputs  " + inputs + "\n";
    if (!c.fails.empty()) {
      std::string fails;
      for (const std::string &f : c.fails) fails += (fails.empty() ? "" : "; ") + f;
      if (c.more_fails) fails += "; and " + std::to_string(c.more_fails) + " more";
      out += "  failing " + fails + "\n";
    }
  }
  out += "\n";
  bool any = false;
  for (Invariant inv : kInvariants) {
    const uint64_t n = result.violating_points[static_cast<size_t>(inv)];
    if (n == 0) continue;
    any = true;
    out += "Broken: " + std::string(InvariantText(inv)) + ", on " + std::to_string(n) +
           (n == 1 ? " point\n" : " points\n");
    for (const ShownViolation &v : result.violations) {
      if (v.invariant == inv) out += "  " + v.point + ", boot " + std::to_string(v.boot) + ": " + v.detail + "\n";
    }
    if (n > kShownPerInvariant) out += "  and " + std::to_string(n - kShownPerInvariant) + " more points\n";
  }
  if (!any) out += "Every invariant holds on every point.\n";
  char closing[160];
  const double rate = result.seconds > 0 ? result.points / result.seconds : 0;
  std::snprintf(closing, sizeof closing, "%llu points (%llu boots) in %.2f s on %u workers: %.0f points/s\n",
                static_cast<unsigned long long>(result.points), static_cast<unsigned long long>(result.boots),
                result.seconds, result.workers, rate);
  return out + closing;
}

}  // namespace peisim::explore
