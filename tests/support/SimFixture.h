// Test support: boots the module (or a piece of it) on a simulated machine and reads
// the trace back.
#ifndef TESTS_SUPPORT_SIM_FIXTURE_H_
#define TESTS_SUPPORT_SIM_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "module/entry/PeiServicesLib.h"
#include "sim/machine/Machine.h"
#include "tools/peisim/support/Json.h"
#include "sim/platform/PlatformPpis.h"

namespace test {

using peisim::Json;

// Code under test that runs as module code, inside a boot, with MM7 holding the services
// pointer. It runs on the module's stack between module calls, so it must not use
// floating point (that overwrites MM7): record results in variables and assert after.
using ModuleBody = std::function<void(CONST EFI_PEI_SERVICES **services)>;

class SimTest : public ::testing::Test {
 protected:
  // Boots the real module on `machine` with `plan`.
  sim::BootOutcome Boot();
  // Boots a machine on which `body` is the module's entry point, run at dispatch.
  sim::BootOutcome RunAsModule(const ModuleBody &body);

  // The events of the last boot, all of them or those named `ev`.
  std::vector<Json> Events() const;
  std::vector<Json> Events(const std::string &ev) const;
  // Names of the last boot's events, in order, with a field that identifies each: e.g.
  // "key.write SPDO 01", "cmos.write 0xaf 03", "LocatePpi gCmosAccessPpiGuid".
  std::vector<std::string> Calls() const;
  // The last boot's boot_end state.
  Json FinalState() const;

  sim::MachineState &state() { return machine_.state(); }
  uint8_t Cmos(uint32_t offset) { return machine_.state().cmos.at(offset); }
  void SetKey(const std::string &key, sim::Bytes bytes) { machine_.state().keys[key] = std::move(bytes); }

  sim::Machine machine_;
  sim::BootPlan plan;
};

// Inside a ModuleBody: the interface of the first instance of a PPI, or nullptr.
template <typename Ppi>
Ppi *Locate(const EFI_GUID &guid) {
  Ppi *ppi = nullptr;
  LocatePpi(&guid, 0, nullptr, reinterpret_cast<VOID **>(&ppi));
  return ppi;
}

// One event in the short form SimTest::Calls() uses.
std::string CallOf(const Json &event);

// The calls that start with one of `prefixes`, in trace order.
std::vector<std::string> CallsStartingWith(const std::vector<std::string> &calls,
                                           std::initializer_list<std::string_view> prefixes);

// `name` in a directory of this test process's own under the temporary directory, removed
// when the process ends: the suites of several build trees (and both presets of one) run
// at the same time on one machine.
std::string ProcessTempPath(const std::string &name);

// Test names for table rows that carry a `name` field.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info &info) const {
    return info.param.name;
  }
};

}  // namespace test

#endif  // TESTS_SUPPORT_SIM_FIXTURE_H_
