/*
 * Runs many scenarios through the batch runner and gives each a result of pass, skip, fail, bad
 * file or internal error. RunCase reads, checks and boots one scenario in a worker and returns its
 * result as JSON text; FromWorker turns that text, or the worker's error, back into a CaseResult
 * for the caller's callback. Errors in a scenario file become results instead of ending the suite,
 * and SuiteExitCode reduces the results to the code of the worst one.
 */
#include "tools/peisim/check/Suite.h"

#include <algorithm>
#include <chrono>

#include "tools/peisim/batch/Batch.h"
#include "tools/peisim/check/Check.h"
#include "tools/peisim/run/Run.h"
#include "tools/peisim/scenario/InputError.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Names.h"

namespace peisim {
namespace {

using Kind = CaseResult::Kind;

// Indexed by the value of Kind, so the order must follow the enum. ToJson and FromJson both use
// it, which keeps the two directions in step.
constexpr const char *kKindNames[] = {"pass", "skip", "fail", "bad", "internal"};

// Whether an error in reading a scenario says that it is an explore file.
bool IsExploreFile(const InputError &e) { return e.where() == "vary" || e.where() == "fail_each"; }

// The judged run of a scenario that reads well.
void CheckRun(const Scenario &scenario, const SuiteOptions &options, CaseResult &result) {
  const std::string &file = result.file;
  BootOptions boot_options;
  boot_options.time_limit_us = options.time_limit_us;
  // The reporter is optional; without one the report stays null and the result's report is left as
  // it was.
  std::unique_ptr<CaseReport> report = options.reporter ? options.reporter(scenario) : nullptr;
  RunCheck check(scenario);
  std::vector<Failure> failures;
  std::vector<size_t> faulted;
  const BootedRun run = BootScenario(scenario, options.image, boot_options, [&](size_t i, const BootRecord &boot) {
    batch::Alive();
    for (Failure &failure : check.AddBoot(i, boot)) failures.push_back(std::move(failure));
    if (report) report->AddBoot(boot);
  });
  const Verdict verdict = check.Finish();
  // Taken before the returns below, so that a run that passes or breaks off with an internal error
  // keeps its report.
  if (report) result.report = report->Text();
  failures.insert(failures.end(), verdict.run_failures.begin(), verdict.run_failures.end());
  // An internal error outranks the verdict: the failures gathered so far are dropped, as a run
  // that broke off does not show whether they hold.
  if (run.internal_error) {
    result.kind = Kind::kInternal;
    result.failures.push_back(Escaped(file) + ": internal error: " + Escaped(*run.internal_error));
    return;
  }
  // The kind is left as it came in. Any other exit code is a fail, including that of a scenario
  // without expectations in which a boot faulted.
  if (verdict.exit_code == kExitBootsRan) return;
  result.kind = Kind::kFail;
  // A fault no expectation allowed is what the failed expectations follow from: always said.
  if (!scenario.expect_exit) {
    for (const auto &[boot, error] : verdict.unallowed_faults) {
      result.faults.push_back(Escaped(file) + ": boots[" + std::to_string(boot) +
                              "]: a module fault that no expectation allows: " + Escaped(error));
    }
  }
  for (const Failure &failure : failures) result.failures.push_back(failure.Line(file));
}

// Whether the scenario's RCBA values suit the image; if not, the case is a bad file that
// says so. The image is the same for every scenario: the scenario is what is wrong.
bool FitsTheImage(const Scenario &scenario, const ScenarioInput &input, const SuiteOptions &options,
                  CaseResult &result) {
  // Caught here and not in RunCase because the message needs the scenario's label in front;
  // RunCase passes on the text of a UsageError as it is.
  try {
    CheckRootComplex(*options.image, scenario, options.image_path);
    return true;
  } catch (const UsageError &e) {
    result.kind = Kind::kBadFile;
    result.failures.push_back(Escaped(input.label) + ": " + e.what());
    return false;
  }
}

// Runs in a worker: the case's result, as JSON text.
std::string RunCase(const ScenarioInput &input, const SuiteOptions &options) {
  const auto start = std::chrono::steady_clock::now();
  CaseResult result;
  result.file = input.label;  // the name and the file's name FromWorker fills in
  try {
    Scenario scenario = ParseScenarioStreamed(OpenScenario(input), input.path);
    scenario.file = input.label;
    if (!scenario.name.empty()) result.name = scenario.name;
    // Skipping is decided before the image is looked at, so a skipped scenario is not reported as
    // a bad file for values that do not suit the image.
    if (scenario.skip) {
      result.kind = Kind::kSkip;
      result.skip = *scenario.skip;
    } else if (!options.image || FitsTheImage(scenario, input, options, result)) {
      CheckRun(scenario, options, result);
    }
  } catch (const InputError &e) {
    // An explore file fails to parse as a plain scenario, but it is not a mistake in a suite, so
    // it counts as skipped.
    if (IsExploreFile(e)) {
      result.kind = Kind::kSkip;
      result.skip = "an explore file (" + e.where() + "): peisim explore runs it";
    } else {
      result.kind = Kind::kBadFile;
      result.failures.push_back(Escaped(input.label + ": " + e.where() + ": " + e.message()));
    }
  } catch (const UsageError &e) {
    result.kind = Kind::kBadFile;
    result.failures.push_back(e.what());
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The names go whole (NameJson); a message that quotes a file's bytes may still hold
  // bytes that are not UTF-8, which JSON cannot carry.
  return result.ToJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

// On success the data is the JSON from RunCase; otherwise it is an error text, and the case
// becomes an internal error. The file, and a name the scenario did not give, are filled in from
// the input, so both paths yield a result that can be identified.
CaseResult FromWorker(const ScenarioInput &input, const batch::Result &result) {
  if (result.status == batch::Result::Status::kOk) {
    CaseResult out = CaseResult::FromJson(Json::parse(result.data));
    out.file = input.label;
    if (out.name.empty()) out.name = input.name;
    return out;
  }
  CaseResult out;
  out.file = input.label;
  out.name = input.name;
  out.kind = Kind::kInternal;
  out.failures.push_back(Escaped(input.label) + ": internal error: " + Escaped(result.data));
  return out;
}

}  // namespace

Json CaseResult::ToJson() const {
  return {{"file", NameJson(file)}, {"name", NameJson(name)}, {"kind", kKindNames[static_cast<int>(kind)]},
          {"faults", faults},     {"failures", failures}, {"skip", skip},
          {"seconds", seconds},   {"report", report}};
}

CaseResult CaseResult::FromJson(const Json &json) {
  CaseResult result;
  result.file = NameFromJson(json.at("file"));
  result.name = NameFromJson(json.at("name"));
  const std::string kind = json.at("kind").get<std::string>();
  // A kind that is not in the table leaves the default of CaseResult in place.
  for (size_t k = 0; k < std::size(kKindNames); ++k) {
    if (kind == kKindNames[k]) result.kind = static_cast<Kind>(k);
  }
  result.faults = json.at("faults").get<std::vector<std::string>>();
  result.failures = json.at("failures").get<std::vector<std::string>>();
  result.skip = json.at("skip").get<std::string>();
  result.seconds = json.at("seconds").get<double>();
  result.report = json.at("report").get<std::string>();
  return result;
}

void RunSuite(const std::vector<ScenarioInput> &inputs, const SuiteOptions &options,
              const std::function<void(const CaseResult &)> &on_result) {
  batch::Options batch_options;
  batch_options.workers = options.jobs;
  // The time limit is in microseconds and the batch limit in seconds: 2500000 is passed as 2.5.
  batch_options.silence_limit_s = batch::SilenceLimitFor(static_cast<double>(options.time_limit_us) / 1e6);
  batch::RunIndexed(
      inputs.size(), [&](uint64_t i) { return RunCase(inputs[i], options); },
      [&](uint64_t i, batch::Result result) { on_result(FromWorker(inputs[i], result)); }, batch_options);
}

int SuiteExitCode(const std::vector<CaseResult> &results) {
  // Indexed by Kind like the names above; a pass and a skip both give the code for success.
  constexpr int kCodes[] = {kExitBootsRan, kExitBootsRan, kExitCheckFailed, kExitUsage, kExitInternal};
  Kind worst = Kind::kPass;
  // The order of Kind doubles as severity. One bad file among failed cases gives kExitUsage, and
  // an empty list stays at kPass.
  for (const CaseResult &result : results) worst = std::max(worst, result.kind);
  return kCodes[static_cast<int>(worst)];
}

}  // namespace peisim
