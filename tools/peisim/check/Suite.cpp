#include "tools/peisim/check/Suite.h"

#include <algorithm>

#include "tools/peisim/check/Check.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/scenario/FileReader.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/run/Patterns.h"
#include "tools/peisim/run/Run.h"

#include "tools/peisim/batch/Batch.h"

namespace peisim {
namespace {

using sim::Json;
using Kind = CaseResult::Kind;

constexpr const char *kKindNames[] = {"pass", "fail", "bad", "internal"};

// Runs in a worker: the case's result, as JSON text.
std::string RunCase(const ScenarioInput &input, const SuiteOptions &options) {
  const std::string &file = input.label;
  CaseResult result{file, Kind::kPass, {}};
  try {
    Scenario scenario = ParseScenarioStreamed(OpenScenario(input), input.path);
    scenario.file = file;
    if (options.image) CheckRootComplex(*options.image, scenario, options.image_path);
    BootOptions boot_options;
    boot_options.time_limit_us = options.time_limit_us;
    RunCheck check(scenario);
    std::vector<Failure> failures;
    const BootedRun run = BootScenario(scenario, options.image, boot_options, [&](size_t i, const BootRecord &boot) {
      for (Failure &failure : check.AddBoot(i, boot)) failures.push_back(std::move(failure));
    });
    const Verdict verdict = check.Finish();
    failures.insert(failures.end(), verdict.run_failures.begin(), verdict.run_failures.end());
    if (run.internal_error) {
      result.kind = Kind::kInternal;
      result.lines.push_back(file + ": internal error: " + Escaped(*run.internal_error));
    } else if (verdict.exit_code != kExitBootsRan) {
      result.kind = Kind::kFail;
      for (const Failure &failure : failures) result.lines.push_back(failure.Line(file));
      if (verdict.exit_code == kExitModuleFault) {
        for (const auto &[boot, error] : verdict.unallowed_faults) {
          result.lines.push_back(Escaped(file) + ": boots[" + std::to_string(boot) +
                                 "]: a module fault that no expectation allows: " + Escaped(error));
        }
      }
    }
  } catch (const InputError &e) {
    result.kind = Kind::kBadFile;
    result.lines.push_back(Escaped(file + ": " + e.where() + ": " + e.message()));
  } catch (const UsageError &e) {
    result.kind = Kind::kBadFile;
    result.lines.push_back(e.what());
  }
  return Json{{"kind", kKindNames[static_cast<int>(result.kind)]}, {"lines", result.lines}}.dump();
}

CaseResult FromWorker(const std::string &file, const batch::Result &result) {
  if (result.status != batch::Result::Status::kOk) {
    return {file, Kind::kInternal, {file + ": internal error: " + result.data}};
  }
  const Json json = Json::parse(result.data);
  const std::string kind = json["kind"].get<std::string>();
  CaseResult out{file, Kind::kPass, json["lines"].get<std::vector<std::string>>()};
  for (int k = 0; k < 4; ++k) {
    if (kind == kKindNames[k]) out.kind = static_cast<Kind>(k);
  }
  return out;
}

// Text for XML: the five special characters escaped, characters XML cannot hold replaced.
std::string Xml(const std::string &text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        out += static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' ? '?' : c;
    }
  }
  return out;
}

}  // namespace

void RunSuite(const std::vector<ScenarioInput> &inputs, const SuiteOptions &options,
              const std::function<void(const CaseResult &)> &on_result) {
  batch::Options batch_options;
  batch_options.workers = options.jobs;
  batch::RunIndexed(
      inputs.size(), [&](uint64_t i) { return RunCase(inputs[i], options); },
      [&](uint64_t i, batch::Result result) { on_result(FromWorker(inputs[i].label, result)); }, batch_options);
}

int SuiteExitCode(const std::vector<CaseResult> &results) {
  // From the least to the worst, as CaseResult::Kind counts them.
  constexpr int kCodes[] = {kExitBootsRan, kExitCheckFailed, kExitUsage, kExitInternal};
  Kind worst = Kind::kPass;
  for (const CaseResult &result : results) worst = std::max(worst, result.kind);
  return kCodes[static_cast<int>(worst)];
}

std::string JunitXml(const std::vector<CaseResult> &results) {
  size_t failures = 0, errors = 0;
  for (const CaseResult &result : results) {
    failures += result.kind == Kind::kFail;
    errors += result.kind == Kind::kBadFile || result.kind == Kind::kInternal;
  }
  const std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"peisim test\"" + counts +
                    ">\n  <testsuite name=\"peisim\"" + counts + ">\n";
  for (const CaseResult &result : results) {
    xml += "    <testcase classname=\"peisim\" name=\"" + Xml(result.file) + "\" file=\"" + Xml(result.file) + "\"";
    if (result.kind == Kind::kPass) {
      xml += "/>\n";
      continue;
    }
    const char *element = result.kind == Kind::kFail ? "failure" : "error";
    std::string all;
    for (const std::string &line : result.lines) all += line + "\n";
    const std::string first = result.lines.empty() ? "" : result.lines.front();
    xml += ">\n      <" + std::string(element) + " message=\"" + Xml(first) + "\">" + Xml(all) + "</" + element +
           ">\n    </testcase>\n";
  }
  return xml + "  </testsuite>\n</testsuites>\n";
}

}  // namespace peisim
