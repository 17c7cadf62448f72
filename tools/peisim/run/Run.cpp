#include "tools/peisim/run/Run.h"

#include <cmath>
#include <memory>
#include <utility>

#include "sim/machine/ModuleImage.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Names.h"

namespace peisim {

uint64_t TimeLimitUs(double seconds) {
  // Any positive limit is a limit: rounded up to the machine's microsecond, never to 0,
  // which means none. A decimal number of seconds is seldom exact in binary (0.2 s is a
  // hair over 200,000 us): what lies within the last digits of a whole microsecond is it.
  // The options refuse what is not a number of seconds from 0.
  if (!(seconds > 0)) return 0;
  return static_cast<uint64_t>(std::ceil(seconds * 1e6 * (1 - 1e-15)));
}

BootedRun BootScenario(const Scenario &scenario, sim::ModuleImage *image, const BootOptions &options,
                       const OnBoot &on_boot) {
  Booter booter(image, options);
  booter.machine().trace().SkipSeq(kFirstEventSeq - 1);
  booter.Start(scenario.machine);
  BootedRun run;
  scenario.ForEachBoot([&](size_t i, const sim::BootPlan &plan, const std::optional<Expectation> &expect) {
    return booter.Boot(
        plan, expect ? &*expect : nullptr,
        [&](const BootRecord &boot) {
          if (on_boot) on_boot(i, boot);
          return true;
        },
        &run.internal_error);
  });
  run.final_state = booter.machine().state();
  return run;
}

std::unique_ptr<sim::ModuleImage> LoadImage(const std::string &path, bool isolate) {
  if (isolate && path.empty()) {
    throw UsageError("--isolate needs --image: it runs the firmware image in a process of its own");
  }
  if (path.empty()) return nullptr;
  std::string error;
  std::unique_ptr<sim::ModuleImage> image = sim::ModuleImage::Load(path, &error);
  if (!image) throw UsageError(error.rfind(path + ": ", 0) == 0 ? error : path + ": " + error);
  image->set_isolated(isolate);
  return image;
}

namespace {

// Refuses an RCBA value, given at `where`, at which `image` cannot have its root-complex block.
void CheckRootComplexAt(sim::ModuleImage &image, uint32_t rcba, const std::string &where,
                        const std::string &image_path) {
  const std::string problem = image.RootComplexProblem(rcba);
  if (!problem.empty()) {
    throw UsageError(image_path + ": " + where + " " + Hex(rcba, 8) + ": " + problem +
                     " (docs/commands.md: the firmware image)");
  }
}

}  // namespace

void CheckRootComplex(sim::ModuleImage &image, const Scenario &scenario, const std::string &image_path) {
  CheckRootComplexAt(image, scenario.machine.rcba, "machine.rcba", image_path);
  scenario.ForEachBoot([&](size_t i, const sim::BootPlan &plan, const std::optional<Expectation> &) {
    if (plan.set.rcba) CheckRootComplexAt(image, *plan.set.rcba, "boots[" + std::to_string(i) + "].set.rcba", image_path);
    return true;
  });
}

void CheckRootComplex(sim::ModuleImage &image, const Exploration &exploration, const std::string &image_path) {
  CheckRootComplex(image, exploration.base, image_path);
  for (const VariedPath &path : exploration.paths) {
    // machine.rcba, or boots[N].set.rcba: a number each value
    if (!path.path.ends_with(".rcba")) continue;
    for (size_t i = 0; i < path.values.size(); ++i) {
      const std::optional<uint64_t> rcba = path.values[i].number;
      if (rcba) CheckRootComplexAt(image, static_cast<uint32_t>(*rcba), "vary." + path.path + "[" + std::to_string(i) + "]", image_path);
    }
  }
}

}  // namespace peisim
