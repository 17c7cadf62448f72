#include "tools/peisim/check/Check.h"

#include <algorithm>
#include <map>
#include <ranges>
#include <optional>

#include "pi/PiStatus.h"
#include "sim/support/Bytes.h"
#include "sim/trace/GuidNames.h"
#include "tools/peisim/check/Outcome.h"
#include "tools/peisim/output/TraceWriter.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/scenario/FileReader.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/run/Patterns.h"

namespace peisim {
namespace {


constexpr const char *kAbsent = "absent";

std::string HexOf(const sim::Bytes &bytes) { return sim::ToHex(bytes); }

std::string GuidListText(const std::vector<std::string> &names) { return "[" + JoinNames(names) + "]"; }

std::vector<std::string> Names(const std::vector<EFI_GUID> &guids) {
  std::vector<std::string> names;
  for (const EFI_GUID &guid : guids) names.push_back(sim::GuidName(guid));
  return names;
}

bool SameGuid(const std::string &a, const std::string &b) {
  const auto x = sim::ParseGuid(a), y = sim::ParseGuid(b);
  return x && y && sim::operator==(*x, *y);
}

// Whether the event has the field as a partial event wants it.
bool FieldMatches(const PartialEvent::Field &want, const sim::TraceEvent &event) {
  if (!want.field) return event.t_us() == want.number;
  const sim::FieldUse *use = sim::FindField(event.kind(), *want.field);
  if (!use || !event.carries(*use)) return false;
  switch (sim::Info(*want.field).type) {
    case sim::FieldType::kNumber: return event.number(use->number) == want.number;
    case sim::FieldType::kStatus: return event.status() == want.number;
    case sim::FieldType::kGuid:
    case sim::FieldType::kGuidList: {
      const std::span<const EFI_GUID> got = event.guids();
      return std::equal(got.begin(), got.end(), want.guids.begin(), want.guids.end(),
                        [](const EFI_GUID &a, const EFI_GUID &b) { return sim::operator==(a, b); });
    }
    case sim::FieldType::kBytes: return std::ranges::equal(event.data(), want.bytes);
    case sim::FieldType::kKey: return event.key() == want.text;
    case sim::FieldType::kText: return event.name() == want.text;
    case sim::FieldType::kNumbers:
      for (size_t i = 0; i < want.numbers.size(); ++i) {
        if (event.number(static_cast<int>(i)) != want.numbers[i]) return false;
      }
      return true;
    case sim::FieldType::kHow: return static_cast<uint64_t>(event.how()) == want.number;
    case sim::FieldType::kState: return false;  // never read into a partial event
  }
  return false;
}

bool Matches(const PartialEvent &want, const sim::TraceEvent &event) {
  if (event.kind() != want.kind) return false;
  return std::all_of(want.fields.begin(), want.fields.end(),
                     [&](const PartialEvent::Field &field) { return FieldMatches(field, event); });
}

std::string Join(const std::string &path, const std::string &name) { return path + "." + name; }
std::string Item(const std::string &path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

class BootCheck {
 public:
  BootCheck(const Outcome &outcome, size_t index)
      : outcome_(outcome), path_("boots[" + std::to_string(index) + "].expect") {}

  std::vector<Failure> Run(const Expectation &e) {
    if (e.how && outcome_.how() != *e.how) Fail("how", *e.how, outcome_.how());
    const Json &state = outcome_.state();
    if (e.boot_mode && state["boot_mode"] != *e.boot_mode) {
      Fail("boot_mode", BootModeName(*e.boot_mode), BootModeName(state["boot_mode"].get<uint32_t>()));
    }
    if (e.t_us && state["t_us"] != *e.t_us) {
      Fail("t_us", std::to_string(*e.t_us), std::to_string(state["t_us"].get<uint64_t>()));
    }
    CheckCmos(e.cmos);
    CheckKeys(e.keys);
    CheckVariables(e.variables);
    CheckHobs(e);
    if (e.installed && !(Names(*e.installed) == outcome_.Installed() || SameGuids(*e.installed))) {
      Fail("installed", GuidListText(Names(*e.installed)), GuidListText(outcome_.Installed()));
    }
    if (e.power_action && *e.power_action != outcome_.PowerAction()) {
      Fail("power_action", PowerActionText(*e.power_action), PowerActionText(outcome_.PowerAction()));
    }
    if (e.patterns) {
      std::vector<std::string> want;
      for (unsigned p : *e.patterns) want.push_back(std::to_string(p));
      if (want != outcome_.Patterns()) Fail("patterns", GuidListText(want), GuidListText(outcome_.Patterns()));
    }
    CheckCalls(e.calls);
    CheckNotCalls(e.not_calls);
    return std::move(failures_);
  }

 private:
  void Fail(const std::string &field, std::string want, std::string got) {
    failures_.push_back({Join(path_, field), std::move(want), std::move(got)});
  }

  static std::string PowerActionText(const std::optional<uint32_t> &value) {
    return value ? std::to_string(*value) : "not called";
  }

  bool SameGuids(const std::vector<EFI_GUID> &want) const {
    const std::vector<std::string> got = outcome_.Installed();
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      if (!SameGuid(got[i], sim::CanonicalGuid(want[i]))) return false;
    }
    return true;
  }

  void CheckCmos(const std::vector<Expectation::CmosBytes> &cmos) {
    if (cmos.empty()) return;
    const sim::Bytes after = outcome_.Cmos();
    for (const Expectation::CmosBytes &want : cmos) {
      const sim::Bytes got(after.begin() + want.offset, after.begin() + want.offset + want.bytes.size());
      if (got == want.bytes) continue;
      if (want.bytes.size() == 1) {
        Fail(Join("cmos", want.given), Hex(want.bytes[0], 2), Hex(got[0], 2));
      } else {
        Fail(Join("cmos", want.given), HexOf(want.bytes), HexOf(got));
      }
    }
  }

  void CheckKeys(const std::vector<Expectation::Key> &keys) {
    const Json &got = outcome_.state()["keys"];
    for (const Expectation::Key &want : keys) {
      const std::string path = Join("keys", want.key);
      const bool present = got.contains(want.key);
      const std::string got_text = present ? got[want.key].get<std::string>() : kAbsent;
      if (!want.data) {
        if (present) Fail(path, kAbsent, got_text);
      } else if (!present || *sim::FromHex(got_text) != *want.data) {
        Fail(path, HexOf(*want.data), got_text);
      }
    }
  }

  void CheckVariables(const std::vector<Expectation::Variable> &variables) {
    const Json &got = outcome_.state()["variables"];
    for (const Expectation::Variable &want : variables) {
      const Json *found = nullptr;
      for (const Json &variable : got) {
        if (variable["name"] == want.name &&
            (!want.guid || SameGuid(variable["guid"].get<std::string>(), sim::CanonicalGuid(*want.guid)))) {
          found = &variable;
          break;
        }
      }
      const std::string path = Join("variables", want.name);
      if (!want.data) {
        if (found) Fail(path, kAbsent, (*found)["data"].get<std::string>());
        continue;
      }
      if (!found) {
        Fail(path, HexOf(*want.data), kAbsent);
        continue;
      }
      const std::string data = (*found)["data"].get<std::string>();
      if (*sim::FromHex(data) != *want.data) Fail(Join(path, "data"), HexOf(*want.data), data);
      const uint32_t attributes = (*found)["attributes"].get<uint32_t>();
      if (want.attributes && attributes != *want.attributes) {
        Fail(Join(path, "attributes"), std::to_string(*want.attributes), std::to_string(attributes));
      }
    }
  }

  void CheckHobs(const Expectation &e) {
    const Json &hobs = outcome_.state()["hobs"];
    if (e.hob_list) {
      std::vector<std::string> got;
      bool same = hobs.size() == e.hob_list->size();
      for (size_t i = 0; i < hobs.size(); ++i) {
        got.push_back(hobs[i]["guid"].get<std::string>());
        same = same && SameGuid(got.back(), sim::CanonicalGuid((*e.hob_list)[i]));
      }
      if (!same) Fail("hobs", GuidListText(Names(*e.hob_list)), GuidListText(got));
    }
    for (const Expectation::Hob &want : e.hobs) {
      const Json *found = nullptr;
      for (const Json &hob : hobs) {
        if (SameGuid(hob["guid"].get<std::string>(), sim::CanonicalGuid(want.guid))) {
          found = &hob;
          break;
        }
      }
      const std::string path = Join("hobs", want.given);
      if (!want.prefix) {
        if (found) Fail(path, kAbsent, (*found)["data"].get<std::string>());
        continue;
      }
      sim::Bytes bytes = found ? *sim::FromHex((*found)["data"].get<std::string>()) : sim::Bytes();
      const bool starts = found && bytes.size() >= want.prefix->size() &&
                          std::equal(want.prefix->begin(), want.prefix->end(), bytes.begin());
      bytes.resize(std::min(bytes.size(), want.prefix->size()));
      if (!starts) Fail(path, HexOf(*want.prefix) + "...", found ? HexOf(bytes) + "..." : kAbsent);
    }
  }

  void CheckCalls(const std::vector<PartialEvent> &calls) {
    const sim::Trace &events = outcome_.trace();
    size_t next = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      size_t found = next;
      while (found < events.size() && !Matches(calls[i], events[found])) ++found;
      if (found == events.size()) {
        const std::string where =
            i == 0 ? "no such event in the boot"
                   : "no such event after calls[" + std::to_string(i - 1) + "] (seq " +
                         std::to_string(events[next - 1].seq()) + ")";
        Fail(Item("calls", i), calls[i].given.dump(), where);
        return;  // the calls after it have nowhere to start from
      }
      next = found + 1;
    }
  }

  void CheckNotCalls(const std::vector<PartialEvent> &not_calls) {
    for (size_t i = 0; i < not_calls.size(); ++i) {
      for (const sim::TraceEvent event : outcome_.trace()) {
        if (Matches(not_calls[i], event)) {
          Fail(Item("not_calls", i), "no " + not_calls[i].given.dump(), TraceLine(event));
          break;
        }
      }
    }
  }

  const Outcome &outcome_;
  std::string path_;
  std::vector<Failure> failures_;
};

}  // namespace

// The file and the path echo the user's text; the values are peisim's own (hex, names, JSON).
std::string Failure::Line(const std::string &file) const {
  return Escaped(file) + ": " + Escaped(path) + ": want " + want + ", got " + got;
}

std::vector<Failure> CheckBoot(const Expectation &expectation, const BootRecord &boot, size_t index) {
  const Outcome outcome(boot);
  if (!outcome.ended()) return {{"boots[" + std::to_string(index) + "].expect", "a boot that ends", "none"}};
  return BootCheck(outcome, index).Run(expectation);
}

RunCheck::RunCheck(const Scenario &scenario) : scenario_(scenario) {}

std::vector<Failure> RunCheck::AddBoot(size_t index, const BootRecord &boot) {
  const sim::Trace &trace = boot.events;
  const bool fault = !trace.empty() && trace.back().kind() == sim::EventKind::kBootEnd &&
                     trace.back().how() == sim::BootHow::kFault;
  const Expectation *expectation = boot.expect;
  faulted_ = faulted_ || fault;
  if (fault && !(expectation && expectation->how == "fault")) {
    unallowed_faults_.emplace_back(index, std::string(trace.back().error()));
  }
  if (!expectation) return {};
  std::vector<Failure> failures = CheckBoot(*expectation, boot, index);
  failed_ = failed_ || !failures.empty();
  return failures;
}

Verdict RunCheck::Finish() const {
  Verdict verdict;
  verdict.unallowed_faults = unallowed_faults_;
  const int natural = faulted_ ? kExitModuleFault : kExitBootsRan;
  if (scenario_.expect_exit && *scenario_.expect_exit != natural) {
    verdict.run_failures.push_back({"expect_exit", std::to_string(*scenario_.expect_exit), std::to_string(natural)});
  }
  if (failed_ || !verdict.run_failures.empty()) {
    verdict.exit_code = kExitCheckFailed;
  } else if (!scenario_.HasExpectations()) {
    verdict.exit_code = natural;
  } else {
    verdict.exit_code = scenario_.expect_exit || unallowed_faults_.empty() ? kExitBootsRan : kExitModuleFault;
  }
  return verdict;
}

}  // namespace peisim
