// peisim bench: how fast peisim boots the module, per scenario, on the host build and on
// a firmware image side by side. Every boot runs in this process as `peisim run` runs it,
// with the trace recorded; with --trace the same boots run again with the trace written to
// a file, as `run --trace FILE` writes it, to a temporary file that has no name once open.
// For the image it also counts the traps a boot takes and what they cost at the trap round
// trip measured here, which is most of an image boot's time.
#include <CLI/CLI.hpp>

#include <stdlib.h>  // mkstemps
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "sim/machine/Machine.h"
#include "sim/execution/SignalReturn.h"
#include "sim/machine/ModuleImage.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/cli/RunScenario.h"
#include "tools/peisim/coverage/Coverage.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/output/TraceWriter.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/scenario/InputFile.h"

namespace peisim {
namespace {

// More boots a scenario than this would run for hours: a number that large is a mistake.
constexpr uint64_t kMostBenchBoots = 100'000'000;

struct BenchArguments {
  std::vector<std::string> scenarios;
  std::string image;
  uint64_t boots = 20000;
  bool json = false;
  bool trace = false;     // also time the boots with their trace written to a file
  bool coverage = false;  // also time the boots with the coverage marks in
  bool isolate = false;   // also time the image's boots in a process of its own
};

struct Timing {
  uint64_t boots = 0;
  double seconds = 0;
  double us_per_boot() const { return seconds * 1e6 / static_cast<double>(boots); }
  double boots_per_s() const { return static_cast<double>(boots) / seconds; }
};

// A build's boots; with --trace the same boots with their trace written to a file; and with
// --coverage the same boots again with every block marked: the first boot takes the marks'
// traps, the ones after it run as fast as without.
struct BuildTiming {
  Timing plain;
  std::optional<double> traps;          // the image's traps over the plain boots
  std::optional<Timing> traced;         // with the trace written to a file
  std::optional<Timing> first_covered;  // the first boot of the run with the marks in
  std::optional<Timing> covered;        // the boots after it
};

struct Row {
  std::string name;
  BuildTiming host;
  std::optional<BuildTiming> image;
  std::optional<Timing> isolated;  // the image's boots in a process of its own
};

// The image's hardware accesses. Each one the image makes is a trap (the host build calls
// the PCH model instead), and each one that returns is recorded as one of these events.
constexpr sim::EventKind kTrappedAccesses[] = {sim::EventKind::kMmioRead, sim::EventKind::kMmioWrite,
                                               sim::EventKind::kIoWrite};

// The traps the image takes a boot, over one pass of the scenario's boots outside the timed
// ones (they ended as the timed ones did: every boot bench times ends).
double TrapsPerBoot(const Scenario &scenario, sim::ModuleImage &image) {
  sim::Machine machine(scenario.machine, image.entry());
  image.Attach(machine);
  const std::vector<sim::BootPlan> &plans = scenario.boots();
  uint64_t traps = 0;
  for (const sim::BootPlan &plan : plans) {
    machine.RunBoot(plan);
    for (const sim::TraceEvent event : machine.trace()) {
      traps += std::count(std::begin(kTrappedAccesses), std::end(kTrappedAccesses), event.kind());
    }
  }
  return static_cast<double>(traps) / static_cast<double>(plans.size());
}

// A scenario file, otherwise a built-in scenario by name.
Scenario LoadScenario(const std::string &name) {
  const ScenarioInput input = FindScenario(name);
  return ParseScenarioFile(input.label, ReadScenarioText(input), input.path);
}

// A boot that ended as a module fault: what bench times are boots that run to their end,
// and a fault's time (a timeout's above all) is not a boot's.
struct BenchFault {
  std::string message;
};

// A trace file as `run --trace FILE` writes it, in the temporary directory: its name goes
// as soon as the file is open, so that nothing is left behind, whatever ends bench.
class ScratchTrace {
 public:
  ScratchTrace(const Scenario &scenario, const std::string &image_path)
      : path_(NewPath()), file_("--trace", path_, OutputFile::Mode::kInPlace), writer_(file_) {
    writer_.AddLine(RunHeader(scenario, image_path).dump());
    try {
      writer_.Flush();  // opens the file
    } catch (...) {
      unlink(path_.c_str());
      throw;
    }
    unlink(path_.c_str());
  }

  TraceFileWriter &writer() { return writer_; }

 private:
  static std::string NewPath() {
    const char *tmpdir = std::getenv("TMPDIR");
    const std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string path = dir + "/peisim-bench-XXXXXX.jsonl";
    const int fd = mkstemps(path.data(), 6);
    if (fd < 0) {
      throw UsageError(Escaped(dir) + ": cannot make a temporary file there for the traced boots: " +
                       std::strerror(errno));
    }
    close(fd);
    return path;
  }

  std::string path_;
  OutputFile file_;
  TraceFileWriter writer_;
};

// Boots the scenario's boots in order from its machine, again and again, until at least
// `boots` boots have run: one machine, as `peisim run` boots a long scenario; with `trace`,
// every event written to it, its last piece within the time. Throws BenchFault at the
// first module fault.
Timing TimeBoots(const std::string &name, const Scenario &scenario, uint64_t boots, sim::ModuleImage *image,
                 const std::string &image_path, TraceFileWriter *trace = nullptr) {
  Timing timing;
  sim::Machine machine(scenario.machine, image ? image->entry() : _ModuleEntryPoint);
  if (image) image->Attach(machine);
  if (trace) machine.trace().set_sink([trace](const sim::TraceEvent &event) { trace->Add(event); });
  const auto start = std::chrono::steady_clock::now();
  while (timing.boots < boots) {
    machine.state() = scenario.machine;
    const std::vector<sim::BootPlan> &plans = scenario.boots();
    for (size_t i = 0; i < plans.size(); ++i) {
      const sim::BootOutcome outcome = machine.RunBoot(plans[i]);
      if (outcome.how == sim::BootHow::kInternal) {
        throw UsageError(name + ": a boot stopped by an internal error; bench needs boots that end");
      }
      if (outcome.how == sim::BootHow::kFault) {
        throw BenchFault{Escaped(name) + ": boots[" + std::to_string(i) + "] on " +
                         (image ? Escaped(image_path) : std::string("the host build")) +
                         ": a module fault, so there is no boot to time: " + Escaped(outcome.error)};
      }
    }
    timing.boots += scenario.BootCount();
  }
  if (trace) trace->Flush();
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return timing;
}

// The scenario's boots on one build: plain, and traced and with the blocks marked as `args`
// asks.
BuildTiming TimeBuild(const std::string &name, const Scenario &scenario, const BenchArguments &args,
                      sim::ModuleImage *image, const std::string &image_path) {
  const uint64_t boots = args.boots;
  BuildTiming timing{TimeBoots(name, scenario, boots, image, image_path), std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt};
  if (image) timing.traps = TrapsPerBoot(scenario, *image) * static_cast<double>(timing.plain.boots);
  if (args.trace) {
    ScratchTrace trace(scenario, image_path);
    timing.traced = TimeBoots(name, scenario, boots, image, image_path, &trace.writer());
  }
  if (!args.coverage) return timing;
  const CoverageRun marks("", image, image_path);
  timing.first_covered = TimeBoots(name, scenario, 1, image, image_path);
  timing.covered = TimeBoots(name, scenario, boots, image, image_path);
  return timing;
}

void Add(Timing &sum, const Timing &t) {
  sum.boots += t.boots;
  sum.seconds += t.seconds;
}

void Add(BuildTiming &sum, const BuildTiming &t) {
  Add(sum.plain, t.plain);
  if (t.traps) sum.traps = sum.traps.value_or(0) + *t.traps;
  if (t.traced) {
    if (!sum.traced) sum.traced = Timing{};
    Add(*sum.traced, *t.traced);
  }
  if (!t.covered) return;
  if (!sum.covered) sum.first_covered = sum.covered = Timing{};
  Add(*sum.first_covered, *t.first_covered);
  Add(*sum.covered, *t.covered);
}

// Traps timed each way for the image's figures: a trap is most of an image boot's cost.
constexpr int kMeasuredTraps = 20000;

struct TrapReturn {
  sim::SignalReturn used;
  double fast_us, library_us;  // 0: that return does not work here
};

TrapReturn MeasureTrapReturn() {
  return {sim::UsedSignalReturn(), sim::TrapRoundTripUs(sim::SignalReturn::kFast, kMeasuredTraps),
          sim::TrapRoundTripUs(sim::SignalReturn::kLibrary, kMeasuredTraps)};
}

// The round trip of the return the image's traps use.
double UsedRoundTripUs(const TrapReturn &trap) {
  return trap.used == sim::SignalReturn::kFast ? trap.fast_us : trap.library_us;
}

// The image's traps a boot, and the time they take at the measured round trip.
double TrapsPerBoot(const BuildTiming &t) { return *t.traps / static_cast<double>(t.plain.boots); }
double TrapUsPerBoot(const BuildTiming &t, const TrapReturn &trap) { return TrapsPerBoot(t) * UsedRoundTripUs(trap); }

Json TimingJson(const Timing &t) {
  return {{"boots", t.boots}, {"seconds", t.seconds}, {"us_per_boot", t.us_per_boot()},
          {"boots_per_s", t.boots_per_s()}};
}

// The traced boots' time over the untraced ones'.
double TracedRatio(const BuildTiming &t) { return t.traced->us_per_boot() / t.plain.us_per_boot(); }

Json BuildJson(const BuildTiming &t, const TrapReturn &trap) {
  Json json = TimingJson(t.plain);
  if (t.traps) {
    json["traps_per_boot"] = TrapsPerBoot(t);
    json["trap_us_per_boot"] = TrapUsPerBoot(t, trap);
    json["trap_share"] = TrapUsPerBoot(t, trap) / t.plain.us_per_boot();
  }
  if (t.traced) {
    json["traced"] = TimingJson(*t.traced);
    json["traced"]["ratio"] = TracedRatio(t);
  }
  if (t.covered) {
    json["coverage"] = {{"first_boot_us", t.first_covered->us_per_boot()}, {"after", TimingJson(*t.covered)}};
  }
  return json;
}

void PrintTable(const std::vector<Row> &rows, bool with_image, const BenchArguments &args, const TrapReturn &trap) {
  // A build's columns as wide as their heads.
  const auto heads = [&args](const char *us, const char *per_s) {
    std::printf(" %s %s", us, per_s);
    if (args.trace) std::printf(" %9s %6s", "traced", "x");
    if (args.coverage) std::printf(" %11s %11s", "cov. first", "cov. after");
  };
  std::printf("%-20s", "scenario");
  heads("host us/boot", "host boots/s");
  if (with_image) {
    heads("image us/boot", "image boots/s");
    std::printf(" %10s %12s %6s", "traps/boot", "trap us/boot", "trap %");
  }
  if (args.isolate) std::printf(" %16s %10s", "isolated us/boot", "x image");
  std::printf("\n");
  const auto figures = [](const BuildTiming &t, int width) {
    std::printf(" %*.2f %*.0f", width, t.plain.us_per_boot(), width, t.plain.boots_per_s());
    if (t.traced) std::printf(" %9.2f %5.2fx", t.traced->us_per_boot(), TracedRatio(t));
    if (t.covered) std::printf(" %11.2f %11.2f", t.first_covered->us_per_boot(), t.covered->us_per_boot());
  };
  for (const Row &row : rows) {
    std::printf("%-20s", Escaped(row.name).c_str());
    figures(row.host, 12);
    if (row.image) {
      figures(*row.image, 13);
      std::printf(" %10.1f %12.2f %5.0f%%", TrapsPerBoot(*row.image), TrapUsPerBoot(*row.image, trap),
                  100 * TrapUsPerBoot(*row.image, trap) / row.image->plain.us_per_boot());
    }
    if (row.isolated) {
      std::printf(" %16.2f %10.2f", row.isolated->us_per_boot(),
                  row.isolated->us_per_boot() / row.image->plain.us_per_boot());
    }
    std::printf("\n");
  }
  if (with_image) {
    std::printf("traps/boot: the image's hardware accesses a boot, each a trap; trap us/boot: their time at the "
                "round trip below; trap %%: of an image boot's time\n");
  }
  if (args.trace) {
    std::printf("traced: us a boot with the trace written to a file, as run --trace FILE writes it; x: traced "
                "over untraced\n");
  }
  if (args.coverage) {
    std::printf("cov.: us a boot with --coverage's marks in: the first boot (each block's mark taken once), "
                "the boots after it\n");
  }
}


void PrintTrapReturn(const TrapReturn &trap) {
  std::printf("image traps return %s; a trap's round trip: ", sim::SignalReturnName(trap.used));
  if (trap.fast_us > 0) {
    std::printf("%.2f us fast, ", trap.fast_us);
  } else {
    std::printf("fast return fails here, ");
  }
  std::printf("%.2f us through the C library\n", trap.library_us);
}

int Bench(const BenchArguments &args) {
  if (args.isolate && args.image.empty()) throw UsageError("--isolate needs --image: it times the image isolated");
  std::vector<std::string> names = args.scenarios;
  if (names.empty()) {
    for (const EmbeddedFile &file : EmbeddedScenarioFiles()) names.emplace_back(file.stem);
  }
  std::vector<std::pair<std::string, Scenario>> scenarios;
  for (const std::string &name : names) scenarios.emplace_back(name, LoadScenario(name));
  std::unique_ptr<sim::ModuleImage> image;
  if (!args.image.empty()) {
    std::string error;
    image = sim::ModuleImage::Load(args.image, &error);
    if (!image) throw UsageError(error.rfind(args.image + ": ", 0) == 0 ? error : args.image + ": " + error);
  }

  std::vector<Row> rows;
  BuildTiming host_all, image_all;
  Timing isolated_all;
  try {
    for (const auto &[name, scenario] : scenarios) {
      const std::string shown = scenario.name.empty() ? name : scenario.name;
      Row row{shown, TimeBuild(shown, scenario, args, nullptr, ""), {}, {}};
      Add(host_all, row.host);
      if (image) {
        row.image = TimeBuild(shown, scenario, args, image.get(), args.image);
        Add(image_all, *row.image);
      }
      if (args.isolate) {
        image->set_isolated(true);
        row.isolated = TimeBoots(shown, scenario, args.boots, image.get(), args.image);
        image->set_isolated(false);
        Add(isolated_all, *row.isolated);
      }
      rows.push_back(row);
    }
  } catch (const BenchFault &fault) {
    std::fprintf(stderr, "peisim: %s\n", fault.message.c_str());
    return kExitModuleFault;
  }
  rows.push_back({"all", host_all, image ? std::optional<BuildTiming>(image_all) : std::nullopt,
                  args.isolate ? std::optional<Timing>(isolated_all) : std::nullopt});
  const TrapReturn trap = image ? MeasureTrapReturn() : TrapReturn{sim::SignalReturn::kLibrary, 0, 0};

  if (!args.json) {
    PrintTable(rows, image != nullptr, args, trap);
    if (image) PrintTrapReturn(trap);
    return kExitBootsRan;
  }
  Json out = {{"boots_per_scenario", args.boots}, {"scenarios", Json::array()}};
  for (const Row &row : rows) {
    Json entry = {{"name", row.name}, {"host", BuildJson(row.host, trap)}};
    if (row.image) entry["image"] = BuildJson(*row.image, trap);
    if (row.isolated) entry["isolated"] = TimingJson(*row.isolated);
    out["scenarios"].push_back(entry);
  }
  if (image) {
    out["trap_return"] = {{"used", trap.used == sim::SignalReturn::kFast ? "fast" : "library"},
                          {"fast_us", trap.fast_us},
                          {"library_us", trap.library_us}};
  }
  // A scenario file's name may hold bytes that are not UTF-8.
  std::printf("%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  return kExitBootsRan;
}

}  // namespace

void AddBenchCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<BenchArguments>();
  CLI::App &bench = *app.add_subcommand(
      "bench", "time boots per scenario (default every built-in one), host build and image side by side");
  bench.add_option("SCENARIO", args->scenarios, "built-in scenario names or scenario files")->type_name("");
  bench.add_option("--image", args->image, "time this firmware image beside the host build")->type_name("FILE");
  bench.add_option("--boots", args->boots, "boots per scenario (default 20000, at most 100000000)")
      ->type_name("N")
      ->check(CLI::Range(uint64_t{1}, kMostBenchBoots));
  bench.add_flag("--json", args->json, "print the figures as JSON");
  bench.add_flag("--trace", args->trace,
                 "also time the boots with their trace written to a file, as run --trace FILE writes it");
  bench.add_flag("--isolate", args->isolate,
                 "with --image: also time the image's boots in a process of its own (run --isolate)");
  bench.add_flag("--coverage", args->coverage,
                 "also time the boots with --coverage's block marks: the first boot and those after it");
  bench.footer(ExitCodes("0 every boot timed; 1 a boot ended as a module fault"));
  bench.callback([args, &exit_code] { exit_code = Bench(*args); });
}

}  // namespace peisim
