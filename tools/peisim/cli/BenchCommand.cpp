// peisim bench: how fast peisim boots the module, per scenario, on the host build and on
// a firmware image side by side. Every boot runs in this process as `peisim run` runs it,
// with the trace recorded; nothing is written out.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "sim/machine/Machine.h"
#include "sim/execution/SignalReturn.h"
#include "sim/machine/ModuleImage.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/scenario/InputFile.h"

namespace peisim {
namespace {

struct BenchArguments {
  std::vector<std::string> scenarios;
  std::string image;
  uint64_t boots = 20000;
  bool json = false;
};

struct Timing {
  uint64_t boots = 0;
  double seconds = 0;
  double us_per_boot() const { return seconds * 1e6 / static_cast<double>(boots); }
  double boots_per_s() const { return static_cast<double>(boots) / seconds; }
};

struct Row {
  std::string name;
  Timing host;
  std::optional<Timing> image;
};

// A scenario file, otherwise a built-in scenario by name.
Scenario LoadScenario(const std::string &name) {
  const ScenarioInput input = FindScenario(name);
  return ParseScenarioFile(input.label, ReadScenarioText(input), input.path);
}

// Boots the scenario's boots in order from its machine, again and again, until at least
// `boots` boots have run: one machine, as `peisim run` boots a long scenario.
Timing TimeBoots(const Scenario &scenario, uint64_t boots, sim::ModuleImage *image) {
  Timing timing;
  sim::Machine machine(scenario.machine, image ? image->entry() : _ModuleEntryPoint);
  if (image) image->Attach(machine);
  const auto start = std::chrono::steady_clock::now();
  while (timing.boots < boots) {
    machine.state() = scenario.machine;
    for (const sim::BootPlan &plan : scenario.boots()) {
      if (machine.RunBoot(plan).how == sim::BootHow::kInternal) {
        throw UsageError(scenario.name + ": a boot stopped by an internal error; bench needs boots that end");
      }
    }
    timing.boots += scenario.BootCount();
  }
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return timing;
}

Json TimingJson(const Timing &t) {
  return {{"boots", t.boots}, {"seconds", t.seconds}, {"us_per_boot", t.us_per_boot()},
          {"boots_per_s", t.boots_per_s()}};
}

void PrintTable(const std::vector<Row> &rows, bool with_image) {
  std::printf("%-20s %12s %12s", "scenario", "host us/boot", "host boots/s");
  if (with_image) std::printf(" %13s %13s", "image us/boot", "image boots/s");
  std::printf("\n");
  for (const Row &row : rows) {
    std::printf("%-20s %12.2f %12.0f", row.name.c_str(), row.host.us_per_boot(), row.host.boots_per_s());
    if (row.image) std::printf(" %13.2f %13.0f", row.image->us_per_boot(), row.image->boots_per_s());
    std::printf("\n");
  }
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
  if (args.boots == 0) throw UsageError("--boots must be at least 1");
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
  Timing host_all, image_all;
  for (const auto &[name, scenario] : scenarios) {
    Row row{scenario.name.empty() ? name : scenario.name, TimeBoots(scenario, args.boots, nullptr), {}};
    host_all.boots += row.host.boots;
    host_all.seconds += row.host.seconds;
    if (image) {
      row.image = TimeBoots(scenario, args.boots, image.get());
      image_all.boots += row.image->boots;
      image_all.seconds += row.image->seconds;
    }
    rows.push_back(row);
  }
  rows.push_back({"all", host_all, image ? std::optional<Timing>(image_all) : std::nullopt});
  const TrapReturn trap = image ? MeasureTrapReturn() : TrapReturn{sim::SignalReturn::kLibrary, 0, 0};

  if (!args.json) {
    PrintTable(rows, image != nullptr);
    if (image) PrintTrapReturn(trap);
    return kExitBootsRan;
  }
  Json out = {{"boots_per_scenario", args.boots}, {"scenarios", Json::array()}};
  for (const Row &row : rows) {
    Json entry = {{"name", row.name}, {"host", TimingJson(row.host)}};
    if (row.image) entry["image"] = TimingJson(*row.image);
    out["scenarios"].push_back(entry);
  }
  if (image) {
    out["trap_return"] = {{"used", trap.used == sim::SignalReturn::kFast ? "fast" : "library"},
                          {"fast_us", trap.fast_us},
                          {"library_us", trap.library_us}};
  }
  std::printf("%s\n", out.dump(2).c_str());
  return kExitBootsRan;
}

}  // namespace

void AddBenchCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<BenchArguments>();
  CLI::App &bench = *app.add_subcommand(
      "bench", "time boots per scenario (default every built-in one), host build and image side by side");
  bench.add_option("SCENARIO", args->scenarios, "built-in scenario names or scenario files")->type_name("");
  bench.add_option("--image", args->image, "time this firmware image beside the host build")->type_name("FILE");
  bench.add_option("--boots", args->boots, "boots per scenario (default 20000)")->type_name("N");
  bench.add_flag("--json", args->json, "print the figures as JSON");
  bench.footer(ExitCodes("0 every boot timed"));
  bench.callback([args, &exit_code] { exit_code = Bench(*args); });
}

}  // namespace peisim
