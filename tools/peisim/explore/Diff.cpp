/*
 * Runs every point of each input on two sides, compares the two traces event by event and gathers,
 * for each input, how many points differ and, for a few of them, the first event that does. Diff
 * cuts the points into jobs, whose workers answer in JSON text, and the second callback adds the
 * answers up. In a DiffResult, files and different_points run parallel and each shown difference
 * names its file by index, so Append and File must renumber. DiffJson and DiffReport only format a
 * finished result.
 */
#include "tools/peisim/explore/Diff.h"

#include <algorithm>
#include <stdexcept>

#include "tools/peisim/batch/Batch.h"
#include "tools/peisim/output/Colour.h"
#include "tools/peisim/output/TraceWriter.h"
#include "tools/peisim/run/Booter.h"
#include "tools/peisim/support/Json.h"
#include "tools/peisim/support/Names.h"

namespace peisim::explore {
namespace {


// Caps the differences listed by one job and, again, those shown for one input; DiffReport counts
// the rest from it.
constexpr size_t kShownPerInput = 5;
constexpr uint64_t kPointsPerJob = 256;

struct Job {
  size_t input;
  // Points from `from` up to but not including `to`: 600 points make 0 to 256, 256 to 512 and 512
  // to 600.
  uint64_t from, to;
};

}  // namespace

std::optional<TraceDifference> FirstDifference(const std::vector<Json> &a, const std::vector<Json> &b) {
  const size_t n = std::max(a.size(), b.size());
  // Runs to the end of the longer trace, with null for events the shorter one lacks: when b has
  // one event more than a's 3, the result is index 3 with a null on a's side.
  for (size_t i = 0; i < n; ++i) {
    const Json left = i < a.size() ? a[i] : Json();
    const Json right = i < b.size() ? b[i] : Json();
    if (left != right) return TraceDifference{i, left, right};
  }
  return std::nullopt;
}

std::vector<Json> TraceOf(const Scenario &scenario, sim::ModuleImage *image) {
  std::vector<Json> trace;
  // The events of all boots go into one list, so an index counts across boots, not within one.
  RunBoots(scenario.machine, scenario.boots(), image, [&](const BootRecord &run) {
    for (const sim::TraceEvent event : run.events) trace.push_back(TraceEventJson(event));
    return true;
  });
  return trace;
}

DiffResult Diff(const std::vector<DiffInput> &inputs, const DiffSide &a, const DiffSide &b, const DiffOptions &options) {
  std::vector<Job> jobs;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const uint64_t points = inputs[i].exploration.points();
    for (uint64_t from = 0; from < points; from += kPointsPerJob) {
      jobs.push_back({i, from, std::min(points, from + kPointsPerJob)});
    }
  }
  DiffResult result;
  result.different_points.assign(inputs.size(), 0);
  for (const DiffInput &input : inputs) result.files.push_back({input.label, input.exploration.points()});
  batch::Options pool;
  pool.workers = options.workers;
  pool.silence_limit_s = kWorkerSilenceLimitS;
  if (options.progress) pool.progress = batch::ProgressOnTerminal("diff");
  batch::RunIndexed(
      jobs.size(),
      [&](uint64_t j) {
        const Job &job = jobs[j];
        const Exploration &exploration = inputs[job.input].exploration;
        Json found = Json::array();
        uint64_t different = 0;
        std::vector<uint32_t> values;
        for (uint64_t point = job.from; point < job.to; ++point) {
          // Each point starts from a fresh copy of the base, so no value applied for an earlier
          // point stays in the scenario.
          Scenario scenario = exploration.base;
          exploration.Decode(point, values);
          exploration.Apply(values, scenario);
          const auto difference = FirstDifference(TraceOf(scenario, a.image), TraceOf(scenario, b.image));
          if (!difference) continue;
          // Every differing point is counted, but only the job's first five are sent back in
          // detail.
          if (different++ < kShownPerInput) {
            found.push_back({point, exploration.Describe(values), difference->index, difference->a, difference->b});
          }
        }
        return Json{{"different", different}, {"points", job.to - job.from}, {"found", found}}.dump();
      },
      [&](uint64_t j, batch::Result r) {
        if (r.status != batch::Result::Status::kOk) throw std::runtime_error("a worker failed: " + r.data);
        const Json found = Json::parse(r.data);
        const size_t input = jobs[j].input;
        const uint64_t different = found["different"].get<uint64_t>();
        result.different += different;
        result.same += found["points"].get<uint64_t>() - different;
        for (const Json &f : found["found"]) {
          // The counter rises even for entries passed over, so it stays a count of points.
          if (result.different_points[input]++ >= kShownPerInput) continue;
          result.shown.push_back({input, f[0].get<uint64_t>(), f[1].get<std::string>(), {f[2].get<size_t>(), f[3], f[4]}});
        }
        // Adds the differing points the job counted but did not list: with 12 counted and 5
        // listed, the loop has added 5 and this adds 7.
        result.different_points[input] += different - std::min<uint64_t>(different, found["found"].size());
      },
      pool);
  return result;
}

Json DiffResult::ToJson() const {
  Json files_json = Json::array();
  for (size_t i = 0; i < files.size(); ++i) {
    files_json.push_back({{"label", NameJson(files[i].label)}, {"points", files[i].points}, {"different", different_points[i]}});
  }
  Json shown_json = Json::array();
  for (const PointDifference &d : shown) {
    shown_json.push_back({d.input, d.point, d.inputs, d.difference.index, d.difference.a, d.difference.b});
  }
  return {{"same", same}, {"different", different}, {"files", files_json}, {"shown", shown_json}};
}

DiffResult DiffResult::FromJson(const Json &json) {
  DiffResult result;
  result.same = json.at("same").get<uint64_t>();
  result.different = json.at("different").get<uint64_t>();
  for (const Json &f : json.at("files")) {
    result.files.push_back({NameFromJson(f.at("label")), f.at("points").get<uint64_t>()});
    result.different_points.push_back(f.at("different").get<uint64_t>());
  }
  for (const Json &d : json.at("shown")) {
    const size_t input = d.at(0).get<size_t>();
    // Throws on an index outside the files read above, since it would name no entry of files or
    // different_points.
    if (input >= result.files.size()) throw std::invalid_argument("a difference of no file");
    result.shown.push_back({input, d.at(1).get<uint64_t>(), d.at(2).get<std::string>(), {d.at(3).get<size_t>(), d.at(4), d.at(5)}});
  }
  return result;
}

void DiffResult::Append(const DiffResult &other) {
  // Taken before the insert below: with 2 files here, input 0 of `other` becomes 2.
  const size_t offset = files.size();
  same += other.same;
  different += other.different;
  files.insert(files.end(), other.files.begin(), other.files.end());
  different_points.insert(different_points.end(), other.different_points.begin(), other.different_points.end());
  for (PointDifference d : other.shown) {
    d.input += offset;
    shown.push_back(std::move(d));
  }
}

// `input` must be less than files.size(). The sums are worked out again for the one file, and its
// differences get index 0, the only file of the new result.
DiffResult DiffResult::File(size_t input) const {
  DiffResult one;
  one.files = {files[input]};
  one.different_points = {different_points[input]};
  one.different = different_points[input];
  one.same = files[input].points - different_points[input];
  for (PointDifference d : shown) {
    if (d.input != input) continue;
    d.input = 0;
    one.shown.push_back(std::move(d));
  }
  return one;
}

Json DiffJson(const std::string &a, const std::string &b, const DiffResult &result) {
  Json scenarios = Json::array();
  for (size_t i = 0; i < result.files.size(); ++i) {
    Json differences = Json::array();
    for (const PointDifference &d : result.shown) {
      if (d.input != i) continue;
      // The stored index starts at 0; readers get the event numbered from 1, as in DiffReport.
      differences.push_back({{"point", d.point}, {"inputs", d.inputs},
                             {"event", d.difference.index + 1}, {"a", d.difference.a}, {"b", d.difference.b}});
    }
    scenarios.push_back({{"file", NameJson(result.files[i].label)}, {"points", result.files[i].points},
                         {"different", result.different_points[i]}, {"first_differences", differences}});
  }
  return {{"a", NameJson(a)}, {"b", NameJson(b)}, {"scenarios", scenarios}, {"same", result.same}, {"different", result.different}};
}

std::string DiffReport(const std::string &a_name, const std::string &b_name, const DiffResult &result, bool colour) {
  const std::string a = Escaped(a_name), b = Escaped(b_name);
  const size_t width = std::max(a.size(), b.size());
  // Lines up the text after both names: with names of 4 and 7 characters the shorter gets 4
  // spaces, the longer 1. A label longer than `width` would make the subtraction wrap, so it
  // serves only a and b.
  auto pad = [&](const std::string &label) { return label + ":" + std::string(width - label.size() + 1, ' '); };
  std::string out;
  for (size_t i = 0; i < result.files.size(); ++i) {
    const std::string label = Escaped(result.files[i].label);
    const uint64_t points = result.files[i].points;
    const uint64_t different = result.different_points[i];
    if (different == 0) {
      out += label + ": " + Paint(colour, colour::kGood, "same") + (points > 1 ? " on all " + std::to_string(points) + " points" : "") + "\n";
      continue;
    }
    out += label + ": " + Paint(colour, colour::kBad, "different") +
           (points > 1 ? " on " + std::to_string(different) + " of " + std::to_string(points) + " points" : "") + "\n";
    for (const PointDifference &d : result.shown) {
      if (d.input != i) continue;
      std::string where = "  first difference at event " + std::to_string(d.difference.index + 1);
      if (points > 1) where += " of point " + std::to_string(d.point) + " (" + d.inputs + ")";
      out += where + "\n";
      out += "    " + pad(a) + (d.difference.a.is_null() ? "(the trace has ended)" : d.difference.a.dump()) + "\n";
      out += "    " + pad(b) + (d.difference.b.is_null() ? "(the trace has ended)" : d.difference.b.dump()) + "\n";
    }
    // Right as long as an input with more than five differences has five shown, which Diff's
    // result keeps.
    if (different > kShownPerInput) out += "  and " + std::to_string(different - kShownPerInput) + " more points\n";
  }
  return out + std::to_string(result.same) + " same, " + std::to_string(result.different) + " different\n";
}

}  // namespace peisim::explore
