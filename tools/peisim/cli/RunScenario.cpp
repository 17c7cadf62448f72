#include "tools/peisim/cli/RunScenario.h"
#include "tools/peisim/coverage/Coverage.h"
#include "tools/peisim/debug/ImageDebugger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/support/FileRead.h"
#include "tools/peisim/check/Check.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/output/Colour.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/output/Report.h"
#include "tools/peisim/support/Sha256.h"
#include "tools/peisim/scenario/MachineFormat.h"
#include "tools/peisim/scenario/InputFile.h"
#include "tools/peisim/output/Svg.h"
#include "tools/peisim/output/TraceWriter.h"
#include "tools/peisim/output/Vcd.h"

namespace peisim {
namespace {

constexpr const char *kStdout = "-";

// Report text on standard output; a write that fails is a UsageError.
void WriteStdout(const std::string &text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) FlushStdout();
}

// The outputs a run asked for, set up before anything runs.
struct Outputs {
  std::optional<OutputFile> trace, vcd, svg, state;

  explicit Outputs(const RunOptions &options) {
    using Mode = OutputFile::Mode;
    // The trace is written as the boots go, so that even a run that ends in an internal
    // error leaves everything up to that point; the others appear whole at the end.
    if (!options.trace.empty()) trace.emplace("--trace", options.trace, Mode::kInPlace);
    if (!options.vcd.empty()) vcd.emplace("--vcd", options.vcd, Mode::kAtomic);
    if (!options.svg.empty()) svg.emplace("--svg", options.svg, Mode::kAtomic);
    if (!options.state.empty()) state.emplace("--state", options.state, Mode::kAtomic);
  }

  std::vector<const OutputFile *> All() const {
    std::vector<const OutputFile *> all;
    for (const std::optional<OutputFile> *output : {&trace, &vcd, &svg, &state}) {
      if (*output) all.push_back(&**output);
    }
    return all;
  }
};

std::vector<InputFile> InputsOf(const RunOptions &options) {
  std::vector<InputFile> inputs;
  if (!options.scenario_file.empty()) inputs.push_back({"scenario file", options.scenario_file});
  if (!options.image.empty()) inputs.push_back({"firmware image", options.image});
  return inputs;
}

void CheckOptions(const RunOptions &options) {
  if (options.state == kStdout) throw UsageError("--state needs a file: it is read back on the next run");
  int on_stdout = 0;
  for (const std::string *name : {&options.trace, &options.vcd, &options.svg}) on_stdout += *name == kStdout;
  if (on_stdout > 1) throw UsageError("only one of --trace, --vcd and --svg can go to standard output");
  if (options.isolate && !options.gdb.empty()) throw UsageError("--gdb debugs the image in peisim's process: not with --isolate");
  if (options.gdb.empty()) return;
  if (options.image.empty()) {
    throw UsageError("--gdb needs --image: gdb debugs the firmware image (the host build: gdb on peisim, "
                     "docs/debugging.md)");
  }
  if (!options.coverage.empty()) throw UsageError("--gdb and --coverage both put int3s in the image: take one");
  if (options.gdb == kStdout && (on_stdout > 0 || options.scenario_on_stdin)) {
    throw UsageError("--gdb - talks to gdb on standard input and output: no scenario or output can use them");
  }
}

// The machine a state file holds, when the file is there.
std::optional<sim::MachineState> ReadStateFile(const std::string &path) {
  struct stat info {};
  if (path.empty() || (stat(path.c_str(), &info) != 0 && errno == ENOENT)) return std::nullopt;
  const std::string text = ReadFile(path, "a state file");  // reports a file that cannot be looked at
  if (text.empty()) {
    throw UsageError(path + ": the state file is empty: remove it to start from the scenario's machine");
  }
  try {
    return ParseMachineFile(text);
  } catch (const InputError &e) {
    throw UsageError(path + ": " + e.where() + ": " + e.message());
  }
}

}  // namespace

Json RunHeader(const Scenario &scenario, const std::string &image_path) {
  Json header = {{"seq", 1}, {"boot", 0}, {"t_us", 0}, {"ev", "run"}, {"format", 1},
                      {"peisim", PEISIM_VERSION}, {"module", image_path.empty() ? "host" : "image"}};
  header["image"] = image_path.empty() ? Json(nullptr) : Json(image_path);
  header["sha256"] = nullptr;
  if (!image_path.empty()) {
    std::string bytes, error;
    if (!sim::ReadWholeFile(image_path, sim::kLargestImageFile, "a firmware image", bytes, error)) {
      throw UsageError(image_path + ": " + error);
    }
    header["sha256"] = Sha256Hex(bytes);
  }
  header["scenario"] = scenario.name.empty() ? Json(nullptr) : Json(scenario.name);
  return header;
}

int RunScenario(Scenario scenario, const RunOptions &options) {
  CheckOptions(options);
  // Outputs are looked at first: a state file that is also the scenario is not read.
  Outputs outputs(options);
  CheckOutputsApart(InputsOf(options), outputs.All());
  const std::optional<sim::MachineState> saved = ReadStateFile(options.state);
  if (saved) scenario.machine = *saved;
  const std::unique_ptr<sim::ModuleImage> image = LoadImage(options.image, options.isolate);
  if (image) CheckRootComplex(*image, scenario, options.image);
  // gdb takes the link first: with --gdb -, what peisim prints goes to standard error.
  std::unique_ptr<GdbConnection> gdb_connection;
  std::optional<ImageDebugger> debugger;
  if (!options.gdb.empty()) {
    gdb_connection = GdbConnection::Open(options.gdb);
    debugger.emplace(*gdb_connection, *image);
  }
  std::optional<CoverageRun> coverage;
  if (!options.coverage.empty()) coverage.emplace(options.coverage, image.get(), options.image);

  // Every output takes each boot as it ends; none keeps the events.
  const bool report_wanted =
      !options.quiet && options.trace != kStdout && options.vcd != kStdout && options.svg != kStdout;
  std::optional<ReportWriter> report;
  std::optional<VcdWriter> vcd_writer;
  std::optional<SvgWriter> svg_writer;
  if (report_wanted) report.emplace(scenario.name, scenario.description, ColourWanted(STDOUT_FILENO));
  if (report && saved) report->set_state_file(options.state);
  if (outputs.vcd) vcd_writer.emplace(scenario.name.empty() ? "scenario" : scenario.name);
  if (outputs.svg) svg_writer.emplace(scenario.name, scenario.description);

  BootOptions boot_options;
  // A boot stopped in gdb takes as long as the person at gdb: no time limit then.
  boot_options.time_limit_us = debugger ? 0 : TimeLimitUs(options.timeout);
  boot_options.measure_stack = options.stack;
  // A trace that cannot be written stops being written; the run ends and says so.
  std::optional<TraceFileWriter> trace;
  if (outputs.trace) {
    trace.emplace(*outputs.trace);
    trace->AddLine(RunHeader(scenario, options.image).dump());
    boot_options.sink = [&](const sim::TraceEvent &event) { trace->Add(event); };
  }

  if (debugger) {
    boot_options.attach = [&](sim::Machine &machine) { debugger->Attach(machine); };
    boot_options.sink = [&, trace_sink = std::move(boot_options.sink)](const sim::TraceEvent &event) {
      debugger->OnEvent(event);
      if (trace_sink) trace_sink(event);
    };
  }

  // A boot's failed expectations come just before its part of the report.
  RunCheck check(scenario);
  const auto print_failures = [&](const std::vector<Failure> &failures) {
    if (failures.empty()) return;
    FlushStdout();
    for (const Failure &failure : failures) std::fprintf(stderr, "peisim: %s\n", failure.Line(scenario.file).c_str());
    std::fflush(stderr);
  };
  if (report) WriteStdout(report->Title());
  BootedRun run = BootScenario(scenario, image.get(), boot_options, [&](size_t index, const BootRecord &boot) {
    print_failures(check.AddBoot(index, boot));
    if (report) WriteStdout(report->Boot(boot));
    if (vcd_writer) vcd_writer->AddBoot(boot);
    if (svg_writer) svg_writer->AddBoot(boot);
  });
  const std::optional<std::string> &internal_error = run.internal_error;
  if (trace) trace->Flush();
  if (outputs.trace) outputs.trace->Commit();
  const Verdict verdict = check.Finish();
  if (!internal_error) print_failures(verdict.run_failures);

  if (report) WriteStdout(report->Summary());
  FlushStdout();
  if (coverage) coverage->Finish(report.has_value());
  if (internal_error) {
    std::fprintf(stderr, "peisim: internal error: %s\n", Escaped(*internal_error).c_str());
    if (debugger) debugger->Finish(kExitInternal);
    return kExitInternal;
  }
  if (outputs.vcd) {
    vcd_writer->Finish([&](const std::string &piece) { outputs.vcd->Write(piece); });
    outputs.vcd->Commit();
  }
  if (outputs.svg) {
    svg_writer->Finish([&](const std::string &piece) { outputs.svg->Write(piece); });
    outputs.svg->Commit();
  }
  if (outputs.state) {
    sim::DropVolatileVariables(run.final_state);
    outputs.state->Write(MachineJson(run.final_state).dump(2) + "\n");
    outputs.state->Commit();
  }
  if (debugger) debugger->Finish(verdict.exit_code);
  return verdict.exit_code;
}

}  // namespace peisim
