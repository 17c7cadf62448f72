#include "tools/peisim/scenario/ScenarioFile.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "tools/peisim/scenario/BootEntry.h"
#include "tools/peisim/scenario/BootSplitter.h"
#include "tools/peisim/scenario/FileReader.h"
#include "tools/peisim/scenario/MachineFormat.h"

namespace peisim {


namespace {

// The scenario's fields, in the order they are checked; `read_boots` reads the array of
// boots (which a streamed document holds empty) and says how many there are.
Scenario ReadScenario(const Json &root, const std::string &path,
                      const std::function<size_t(const At &boots)> &read_boots) {
  const At top(root, "");
  for (const char *field : {"vary", "fail_each"}) {
    IfField(top, field, [](const At &v) { v.Fail("explores many runs: give the file to peisim explore (or diff)"); });
  }
  CheckFields(top, {"name", "description", "skip", "machine", "boots", "expect_exit", "vary", "fail_each"});
  Scenario scenario;
  IfField(top, "name", [&](const At &v) { scenario.name = String(v); });
  IfField(top, "description", [&](const At &v) { scenario.description = String(v); });
  IfField(top, "skip", [&](const At &v) {
    scenario.skip = String(v);
    if (scenario.skip->empty()) v.Fail("say why the scenario is skipped");
  });
  IfField(top, "machine", [&](const At &v) { scenario.machine = ScenarioMachine(v, path); });
  const At boots = Required(top, "boots");
  Expect(boots, boots->is_array(), "an array of boots");
  if (read_boots(boots) == 0) boots.Fail("a scenario boots the machine at least once: give {} for one default boot");
  IfField(top, "expect_exit", [&](const At &v) {
    const uint64_t code = Number(v, UINT32_MAX);
    if (code > 1) v.Fail("expected 0 (every boot ran) or 1 (a boot ended in a module fault)");
    scenario.expect_exit = static_cast<int>(code);
  });
  return scenario;
}

}  // namespace

Scenario ParseScenario(std::string_view text, const std::string &path) {
  const Json root = ParseJsonText(text);
  std::vector<sim::BootPlan> plans;
  std::vector<std::optional<Expectation>> expect;
  Scenario scenario = ReadScenario(root, path, [&](const At &boots) {
    if (boots->size() > kMostHeldBoots) {
      boots.Fail(std::to_string(boots->size()) + " boots: a scenario held whole (by explore, powercut, diff, bench and "
                 "bless) has at most " + std::to_string(kMostHeldBoots) + "; run and test take any number");
    }
    plans.resize(boots->size());
    expect.resize(boots->size());
    for (size_t i = 0; i < boots->size(); ++i) ReadBootEntry(boots.Item(i), plans[i], expect[i]);
    return boots->size();
  });
  scenario.SetBoots(std::move(plans), std::move(expect));
  return scenario;
}

namespace {

// The first reading of a streamed scenario, fast: each boot cut out of the text, parsed
// and read on its own, then the rest of the document. Empty at the first doubt: when the
// text is not laid out as a valid scenario's, or a piece of it is refused.
std::optional<Scenario> ReadSplit(const std::shared_ptr<const ScenarioSource> &source, const std::string &path) {
  Scenario::Streamed streamed{source, 0, false, true};
  sim::BootPlan plan;
  std::optional<Expectation> expect;
  const auto check = [&](std::string_view text) {
    try {
      const Json boot = ParseJsonNested(text, nullptr, kDeepestInABoot);
      ReadBootEntry(BootAt(boot, streamed.boots), plan, expect);
    } catch (const InputError &) {
      return false;
    }
    ++streamed.boots;
    streamed.expectations = streamed.expectations || expect.has_value();
    return true;
  };
  std::string skeleton;
  if (SplitBoots(*source, check, &skeleton) != Split::kDone) return std::nullopt;
  try {
    const Json root = ParseJsonText(skeleton);
    Scenario scenario = ReadScenario(root, path, [&](const At &) { return streamed.boots; });
    scenario.SetStreamed(std::move(streamed));
    return scenario;
  } catch (const InputError &) {
    return std::nullopt;
  }
}

// The first reading as one document, which reports the first mistake as ParseScenario
// does. Every boot is read once, and the first mistake kept, to be reported where the
// whole document would report it: after the fields before "boots" and any mistake of
// JSON later in the text.
Scenario ReadWhole(const std::shared_ptr<const ScenarioSource> &source, const std::string &path) {
  Scenario::Streamed streamed{source, 0, false, false};
  std::optional<InputError> first_mistake;
  const BootHandler check = [&](const Json &boot) {
    const size_t index = streamed.boots++;
    if (first_mistake) return true;
    try {
      sim::BootPlan plan;
      std::optional<Expectation> expect;
      ReadBootEntry(BootAt(boot, index), plan, expect);
      streamed.expectations = streamed.expectations || expect.has_value();
    } catch (const InputError &e) {
      first_mistake = e;
    }
    return true;
  };
  const Json root = ParseJsonText(source->Whole(), &check);
  Scenario scenario = ReadScenario(root, path, [&](const At &) {
    if (first_mistake) throw *first_mistake;
    return streamed.boots;
  });
  scenario.SetStreamed(std::move(streamed));
  return scenario;
}

}  // namespace

Scenario ParseScenarioStreamed(const std::shared_ptr<const ScenarioSource> &source, const std::string &path) {
  std::optional<Scenario> scenario = ReadSplit(source, path);
  return scenario ? std::move(*scenario) : ReadWhole(source, path);
}

Scenario ParseScenarioStreamed(std::string text, const std::string &path) {
  return ParseScenarioStreamed(ScenarioSource::Of(std::move(text)), path);
}

bool Scenario::HasExpectations() const {
  if (streamed_) return expect_exit || streamed_->expectations;
  return expect_exit || std::any_of(expect_.begin(), expect_.end(), [](const auto &e) { return e.has_value(); });
}

size_t Scenario::BootCount() const { return streamed_ ? streamed_->boots : plans_.size(); }

const std::vector<sim::BootPlan> &Scenario::boots() const {
  Hold();
  return plans_;
}

std::vector<sim::BootPlan> &Scenario::boots() {
  Hold();
  return plans_;
}

const std::vector<std::optional<Expectation>> &Scenario::expectations() const {
  Hold();
  return expect_;
}

void Scenario::SetBoots(std::vector<sim::BootPlan> plans, std::vector<std::optional<Expectation>> expect) {
  expect.resize(plans.size());
  plans_ = std::move(plans);
  expect_ = std::move(expect);
  streamed_.reset();
}

void Scenario::Hold() const {
  if (!streamed_) return;
  std::vector<sim::BootPlan> plans;
  std::vector<std::optional<Expectation>> expect;
  plans.reserve(streamed_->boots);
  expect.reserve(streamed_->boots);
  ForEachBoot([&](size_t, const sim::BootPlan &plan, const std::optional<Expectation> &expect_here) {
    plans.push_back(plan);
    expect.push_back(expect_here);
    return true;
  });
  plans_ = std::move(plans);
  expect_ = std::move(expect);
  streamed_.reset();
}

void Scenario::ForEachBoot(const BootVisitor &visit) const {
  if (!streamed_) {
    for (size_t i = 0; i < plans_.size(); ++i) {
      if (!visit(i, plans_[i], expect_[i])) return;
    }
    return;
  }
  size_t index = 0;
  sim::BootPlan plan;
  std::optional<Expectation> expect_here;
  const BootHandler read = [&](const Json &boot) {
    ReadBootEntry(BootAt(boot, index), plan, expect_here);
    return visit(index++, plan, expect_here);
  };
  if (!streamed_->split) {
    ParseJsonText(streamed_->source->Whole(), &read);
    return;
  }
  // The source is what the first reading split, so it splits the same way again.
  const Split split = SplitBoots(
      *streamed_->source, [&](std::string_view text) { return read(ParseJsonNested(text, nullptr, kDeepestInABoot)); },
      nullptr);
  if (split == Split::kUnsure) throw std::runtime_error("the scenario's boots cannot be read again");
}

}  // namespace peisim
