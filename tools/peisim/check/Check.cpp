/*
 * Compares the record of a finished boot with the values a scenario expects of it, and turns the
 * results of a whole run into an exit code. CheckBoot turns away a boot that did not end, then
 * hands the record to a BootCheck, which reads the machine after the boot through Outcome and the
 * trace directly, and gathers failures in one list. RunCheck sits above it: AddBoot is called for
 * each boot and keeps the fault and failure state that Finish later weighs against the scenario's
 * own expected exit code.
 */
#include "tools/peisim/check/Check.h"

#include <algorithm>
#include <map>
#include <ranges>
#include <optional>
#include <span>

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

std::string HexOf(std::span<const uint8_t> bytes) { return sim::ToHex(bytes.data(), bytes.size()); }

std::string GuidListText(const std::vector<std::string> &names) { return "[" + JoinNames(names) + "]"; }

// Whether the event has the field as a partial event wants it.
bool FieldMatches(const PartialEvent::Field &want, const sim::TraceEvent &event) {
  // A partial field with no field id stands for the event's time stamp.
  if (!want.field) return event.t_us() == want.number;
  const sim::FieldUse *use = sim::FindField(event.kind(), *want.field);
  // A field that the event's kind lacks, or that this event does not carry, is a mismatch whatever
  // value is wanted, so wanting 0 does not match a missing number.
  if (!use || !event.carries(*use)) return false;
  switch (sim::Info(*want.field).type) {
    case sim::FieldType::kNumber: return event.number(use->number) == want.number;
    case sim::FieldType::kStatus: return event.status() == want.number;
    case sim::FieldType::kGuid:
    case sim::FieldType::kGuidList: {
      // The whole list has to agree, in length and in order; one GUID out of several is not
      // enough.
      const std::span<const EFI_GUID> got = event.guids();
      return std::equal(got.begin(), got.end(), want.guids.begin(), want.guids.end(),
                        [](const EFI_GUID &a, const EFI_GUID &b) { return sim::operator==(a, b); });
    }
    case sim::FieldType::kBytes: return std::ranges::equal(event.data(), want.bytes);
    case sim::FieldType::kKey: return event.key() == want.text;
    case sim::FieldType::kText: return event.name() == want.text;
    case sim::FieldType::kNumbers:
      // Only as many numbers as the partial event gives are compared. Wanting {1, 2} checks
      // numbers 0 and 1 and says nothing about number 2.
      for (size_t i = 0; i < want.numbers.size(); ++i) {
        if (event.number(static_cast<int>(i)) != want.numbers[i]) return false;
      }
      return true;
    case sim::FieldType::kHow: return static_cast<uint64_t>(event.how()) == want.number;
    case sim::FieldType::kState: return false;  // never read into a partial event
  }
  return false;
}

// The kind is compared first, since the fields are looked up by kind. A partial event without
// fields matches any event of its kind.
bool Matches(const PartialEvent &want, const sim::TraceEvent &event) {
  if (event.kind() != want.kind) return false;
  return std::all_of(want.fields.begin(), want.fields.end(),
                     [&](const PartialEvent::Field &field) { return FieldMatches(field, event); });
}

// Paths nest from the inside out: Join("cmos", "0xAF") gives "cmos.0xAF", and Fail then joins that
// to the boot's path, giving "boots[0].expect.cmos.0xAF".
std::string Join(const std::string &path, const std::string &name) { return path + "." + name; }
std::string Item(const std::string &path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Equal means the same length, order and repeats; the form of std::equal with both ends makes
// lists of different lengths unequal instead of reading past the shorter one.
bool SameGuids(std::span<const EFI_GUID> a, std::span<const EFI_GUID> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const EFI_GUID &x, const EFI_GUID &y) { return sim::operator==(x, y); });
}

std::string GuidListText(const std::vector<EFI_GUID> &guids) { return GuidListText(GuidNames(guids)); }

// Checks one boot and collects what fails. It holds a reference to the record, as Outcome does, so
// the record must outlive it, and the boot must have ended before Run reads the end state.
class BootCheck {
 public:
  BootCheck(const BootRecord &boot, size_t index)
      : boot_(boot), outcome_(boot), path_("boots[" + std::to_string(index) + "].expect") {}

  // A part of the expectation that is not set is not checked, and a failure in one part does not
  // stop the others. The failures are moved out at the end, so a BootCheck serves for one Run.
  std::vector<Failure> Run(const Expectation &e) {
    const BootSummary &summary = outcome_.summary();
    if (e.how && summary.how != *e.how) Fail("how", sim::BootHowName(*e.how), sim::BootHowName(summary.how));
    const sim::BootEndState &end = outcome_.end();
    if (e.boot_mode && end.boot_mode() != *e.boot_mode) {
      Fail("boot_mode", BootModeName(*e.boot_mode), BootModeName(end.boot_mode()));
    }
    if (e.t_us && end.t_us() != *e.t_us) Fail("t_us", std::to_string(*e.t_us), std::to_string(end.t_us()));
    CheckCmos(e.cmos);
    CheckKeys(e.keys);
    CheckVariables(e.variables);
    CheckHobs(e);
    if (e.installed && !SameGuids(*e.installed, end.installed())) {
      Fail("installed", GuidListText(*e.installed), GuidListText(outcome_.Installed()));
    }
    if (e.power_action && *e.power_action != summary.power_action) {
      Fail("power_action", PowerActionText(*e.power_action), PowerActionText(summary.power_action));
    }
    if (e.patterns) {
      // The comparison is made on text because a run of an undefined pattern reads "unknown",
      // which has no number: wanting 3 and getting "unknown" then fails like any other difference.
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

  // An empty value prints as "not called", which keeps it apart from action 0, printed as "0".
  static std::string PowerActionText(const std::optional<uint32_t> &value) {
    return value ? std::to_string(*value) : "not called";
  }

  void CheckCmos(const std::vector<Expectation::CmosBytes> &cmos) {
    const auto &after = outcome_.after().cmos;
    for (const Expectation::CmosBytes &want : cmos) {
      // The slice is as long as the wanted bytes, so offset plus length must lie within the CMOS
      // contents.
      const sim::Bytes got(after.begin() + want.offset, after.begin() + want.offset + want.bytes.size());
      if (got == want.bytes) continue;
      // A single byte is shown as a two-digit number, as in "want 0x01, got 0x00"; a longer range
      // is shown as one hex string.
      if (want.bytes.size() == 1) {
        Fail(Join("cmos", want.given), Hex(want.bytes[0], 2), Hex(got[0], 2));
      } else {
        Fail(Join("cmos", want.given), HexOf(want.bytes), HexOf(got));
      }
    }
  }

  void CheckKeys(const std::vector<Expectation::Key> &keys) {
    const auto &got = outcome_.after().keys;
    for (const Expectation::Key &want : keys) {
      const std::string path = Join("keys", want.key);
      const auto found = got.find(want.key);
      const std::string got_text = found != got.end() ? HexOf(found->second) : kAbsent;
      // A key given without data is expected not to exist, so here finding it is the failure.
      if (!want.data) {
        if (found != got.end()) Fail(path, kAbsent, got_text);
      } else if (found == got.end() || found->second != *want.data) {
        Fail(path, HexOf(*want.data), got_text);
      }
    }
  }

  void CheckVariables(const std::vector<Expectation::Variable> &variables) {
    for (const Expectation::Variable &want : variables) {
      const sim::Variable *found = nullptr;
      for (const sim::Variable &variable : outcome_.after().variables) {
        // The stored name is UTF-16 and the expected one UTF-8, hence the conversion. Without a
        // GUID the first variable of that name is taken, whichever GUID it has.
        if (sim::Utf16ToUtf8(variable.name) == want.name && (!want.guid || sim::operator==(variable.guid, *want.guid))) {
          found = &variable;
          break;
        }
      }
      const std::string path = Join("variables", want.name);
      if (!want.data) {
        if (found) Fail(path, kAbsent, HexOf(found->data));
        continue;
      }
      if (!found) {
        Fail(path, HexOf(*want.data), kAbsent);
        continue;
      }
      // Data and attributes fail separately, so one variable can add two failures. Attributes that
      // the expectation leaves out are not compared.
      if (found->data != *want.data) Fail(Join(path, "data"), HexOf(*want.data), HexOf(found->data));
      if (want.attributes && found->attributes != *want.attributes) {
        Fail(Join(path, "attributes"), std::to_string(*want.attributes), std::to_string(found->attributes));
      }
    }
  }

  void CheckHobs(const Expectation &e) {
    const sim::BootEndState &end = outcome_.end();
    // This form covers the complete list of HOB GUIDs in order, while the loop below looks up
    // single HOBs and ignores the rest.
    if (e.hob_list && !SameGuids(*e.hob_list, outcome_.HobGuids())) {
      Fail("hobs", GuidListText(*e.hob_list), GuidListText(outcome_.HobGuids()));
    }
    for (const Expectation::Hob &want : e.hobs) {
      std::optional<sim::TraceHob> found;
      // The search stops at the first HOB with the GUID; a later one with the same GUID is not
      // compared, even if its data would fit.
      for (size_t i = 0; i < end.hob_count() && !found; ++i) {
        if (sim::operator==(end.hob(i).guid, want.guid)) found = end.hob(i);
      }
      const std::string path = Join("hobs", want.given);
      if (!want.prefix) {
        if (found) Fail(path, kAbsent, HexOf(found->data));
        continue;
      }
      const std::span<const uint8_t> bytes = found ? found->data : std::span<const uint8_t>();
      // The size test must come first, because std::equal reads as many bytes from the HOB as the
      // prefix has. A 2-byte HOB against a 4-byte prefix fails here without being read.
      const bool starts = found && bytes.size() >= want.prefix->size() &&
                          std::equal(want.prefix->begin(), want.prefix->end(), bytes.begin());
      if (!starts) {
        // What was found is cut to the prefix's length so that both sides line up; the minimum
        // keeps first() within a HOB shorter than that.
        Fail(path, HexOf(*want.prefix) + "...",
             found ? HexOf(bytes.first(std::min(bytes.size(), want.prefix->size()))) + "..." : kAbsent);
      }
    }
  }

  // The calls must appear in this order, with other events allowed between them. Taking the
  // earliest match for each leaves the most events for the calls that follow, so an order that
  // fits is found if there is one.
  void CheckCalls(const std::vector<PartialEvent> &calls) {
    const sim::Trace &events = boot_.events;
    size_t next = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      size_t found = next;
      while (found < events.size() && !Matches(calls[i], events[found])) ++found;
      if (found == events.size()) {
        // From the second call on, next is at least 1, and events[next - 1] is the event that
        // matched the previous call.
        const std::string where =
            i == 0 ? "no such event in the boot"
                   : "no such event after calls[" + std::to_string(i - 1) + "] (seq " +
                         std::to_string(events[next - 1].seq()) + ")";
        Fail(Item("calls", i), calls[i].given.dump(), where);
        return;  // the calls after it have nowhere to start from
      }
      // Starting past the matched event means that one event cannot satisfy two calls: listing the
      // same call twice needs two such events.
      next = found + 1;
    }
  }

  void CheckNotCalls(const std::vector<PartialEvent> &not_calls) {
    for (size_t i = 0; i < not_calls.size(); ++i) {
      for (const sim::TraceEvent event : boot_.events) {
        // The first forbidden event is enough, so each entry adds at most one failure.
        if (Matches(not_calls[i], event)) {
          Fail(Item("not_calls", i), "no " + not_calls[i].given.dump(), TraceLine(event));
          break;
        }
      }
    }
  }

  const BootRecord &boot_;
  const Outcome outcome_;
  std::string path_;
  std::vector<Failure> failures_;
};

}  // namespace

// The file and the path echo the user's text; the values are peisim's own (hex, names, JSON).
std::string Failure::Line(const std::string &file) const {
  return Escaped(file) + ": " + Escaped(path) + ": want " + want + ", got " + got;
}

std::vector<Failure> CheckBoot(const Expectation &expectation, const BootRecord &boot, size_t index) {
  // Without an end state there is nothing for Outcome::end() to refer to, so this return has to
  // come before BootCheck is built.
  if (!boot.summary.ended()) return {{"boots[" + std::to_string(index) + "].expect", "a boot that ends", "none"}};
  return BootCheck(boot, index).Run(expectation);
}

// Only a reference is kept, so the scenario must outlive the RunCheck.
RunCheck::RunCheck(const Scenario &scenario) : scenario_(scenario) {}

std::vector<Failure> RunCheck::AddBoot(size_t index, const BootRecord &boot) {
  const bool fault = boot.summary.how == sim::BootHow::kFault;
  const Expectation *expectation = boot.expect;
  faulted_ = faulted_ || fault;
  // A fault is allowed by the boot's own expectation only if that names a fault as how the boot
  // ends; an expectation that is silent on how it ended does not allow it.
  if (fault && !(expectation && expectation->how == sim::BootHow::kFault)) {
    unallowed_faults_.emplace_back(index, std::string(boot.summary.error));
  }
  // This comes after the fault bookkeeping, so that a fault in a boot without expectations still
  // counts in Finish.
  if (!expectation) return {};
  std::vector<Failure> failures = CheckBoot(*expectation, boot, index);
  failed_ = failed_ || !failures.empty();
  return failures;
}

Verdict RunCheck::Finish() const {
  Verdict verdict;
  verdict.unallowed_faults = unallowed_faults_;
  // The exit code before expectations are weighed; any fault sets it, allowed or not. It is what
  // expect_exit is compared with.
  const int natural = faulted_ ? kExitModuleFault : kExitBootsRan;
  if (scenario_.expect_exit && *scenario_.expect_exit != natural) {
    verdict.run_failures.push_back({"expect_exit", std::to_string(*scenario_.expect_exit), std::to_string(natural)});
  }
  if (failed_ || !verdict.run_failures.empty()) {
    verdict.exit_code = kExitCheckFailed;
  } else if (!scenario_.HasExpectations()) {
    verdict.exit_code = natural;
  } else {
    // An expect_exit that got this far has matched, and so it answers for the faults too. If one
    // boot faults and expect_exit is 1, the result is 0; without expect_exit it is 0 only if that
    // boot's expectation names the fault.
    verdict.exit_code = scenario_.expect_exit || unallowed_faults_.empty() ? kExitBootsRan : kExitModuleFault;
  }
  return verdict;
}

}  // namespace peisim
