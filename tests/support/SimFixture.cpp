/*
 * Runs one boot of the simulated machine, from its own entry point or from a test's callback put
 * in its place, and turns the trace of that boot into JSON events. The other readers build on that
 * list: they filter it by event name, shorten each event to a line of text or take the state out
 * of boot_end. They see the last boot alone, so a test must run one before it reads.
 */
#include "tests/support/SimFixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "module/entry/ServicesTable.h"
#include "tools/peisim/output/TraceWriter.h"

namespace test {
namespace {

// The entry point is a plain function with no parameter for a context, so it finds the body
// through this pointer, which is set only around RunBoot in RunAsModule.
const ModuleBody *g_body = nullptr;

extern "C" EFI_STATUS EFIAPI BodyEntryPoint(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **services) {
  SetServicesTable(services);
  (*g_body)(services);
  return EFI_SUCCESS;
}

// Lower case without padding: 0xAF gives "0xaf" and 0 gives "0x0". The longest result, sixteen
// digits, takes 19 bytes with its NUL.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string ProcessTempPath(const std::string &name) {
  // The directory goes when the process that made it ends.
  struct Made {
    std::string dir;
    pid_t owner = 0;
    ~Made() {
      std::error_code ignored;
      // A forked child inherits `made` with its parent's pid as owner, so its exit leaves the
      // parent's directory in place.
      if (owner == getpid()) std::filesystem::remove_all(dir, ignored);
    }
  };
  static Made made;
  const std::string dir = ::testing::TempDir() + "peisim-" + std::to_string(getpid());
  if (made.owner != getpid()) {
    std::filesystem::create_directories(dir);
    if (made.owner == 0) made.dir = dir, made.owner = getpid();
  }
  return dir + "/" + name;
}

sim::BootOutcome SimTest::Boot() { return machine_.RunBoot(plan); }

sim::BootOutcome SimTest::RunAsModule(const ModuleBody &body) {
  const EFI_PEIM_ENTRY_POINT2 module_entry = machine_.entry();
  machine_.set_entry(BodyEntryPoint);
  // Only the address is kept, which is enough because the caller's body outlives this call.
  g_body = &body;
  // The body registers no notification, so the plan's triggers only install their PPIs;
  // its boot-mode changes still happen after dispatch.
  const sim::BootOutcome outcome = machine_.RunBoot(plan);
  g_body = nullptr;
  machine_.set_entry(module_entry);
  return outcome;
}

std::vector<Json> SimTest::Events() const { return peisim::TraceJson(machine_.trace()); }

std::vector<Json> SimTest::Events(const std::string &ev) const {
  std::vector<Json> events;
  for (const Json &event : Events()) {
    if (event["ev"] == ev) events.push_back(event);
  }
  return events;
}

std::string CallOf(const Json &event) {
  const std::string ev = event["ev"];
  if (ev == "key.read" || ev == "key.write") {
    return ev + " " + event["key"].get<std::string>() +
           (event.contains("data") ? " " + event["data"].get<std::string>() : "");
  }
  if (ev == "cmos.read" || ev == "cmos.write") {
    return ev + " " + Hex(event["offset"]) +
           (event.contains("data") ? " " + event["data"].get<std::string>() : "");
  }
  if (ev == "LocatePpi") return ev + " " + event["guid"].get<std::string>();
  if (ev == "InstallPpi" || ev == "NotifyPpi") {
    std::string text = ev;
    for (const Json &guid : event["guids"]) text += " " + guid.get<std::string>();
    return text;
  }
  if (ev == "notify" || ev == "notify_return") return ev + " " + event["ppi"].get<std::string>();
  if (ev == "mmio.read" || ev == "mmio.write") return ev + " " + Hex(event["addr"]) + " " + Hex(event["value"]);
  if (ev == "io.write") return ev + " " + Hex(event["port"]) + " " + Hex(event["value"]);
  if (ev == "var.get" || ev == "var.set") return ev + " " + event["name"].get<std::string>();
  if (ev == "SetBootMode" || ev == "GetBootMode" || ev == "power_action") {
    return ev + (event.contains("value") ? " " + Hex(event["value"]) : "");
  }
  if (ev == "stall") return ev + " " + std::to_string(event["us"].get<uint64_t>());
  if (ev == "pulse") return ev + " " + std::to_string(event["args"][1].get<uint32_t>());
  // Events with no case above, boot_end among them, give their bare name.
  return ev;
}

std::vector<std::string> CallsStartingWith(const std::vector<std::string> &calls,
                                           std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> picked;
  for (const std::string &call : calls) {
    for (std::string_view prefix : prefixes) {
      if (call.starts_with(prefix)) {
        picked.push_back(call);
        // Stops at the first match, so a call that fits both "key." and "key.write" is picked
        // once.
        break;
      }
    }
  }
  return picked;
}

std::vector<std::string> SimTest::Calls() const {
  std::vector<std::string> calls;
  for (const Json &event : Events()) calls.push_back(CallOf(event));
  return calls;
}

Json SimTest::FinalState() const {
  const std::vector<Json> ends = Events("boot_end");
  // Null JSON when the trace has no boot_end.
  return ends.empty() ? Json() : ends.back()["state"];
}

}  // namespace test
