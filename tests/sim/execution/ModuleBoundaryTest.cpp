// The boundary to module code: MM7 across host code, and faults that end a boot.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "module/entry/ServicesTable.h"
#include "module/platform/PchAccess.h"
#include "sim/boot/Boot.h"
#include "sim/execution/ModuleBoundary.h"
#include "tests/support/SimFixture.h"

namespace {

using test::SimTest;
using How = sim::BootOutcome::How;

class BoundaryTest : public SimTest {};

// x87 arithmetic, which overwrites MM7. noinline keeps it a real call.
__attribute__((noinline)) double X87Work(double value) {
  volatile double operand = value;
  return operand * 3.0 + 1.0;
}

// The float state a call from the module finds in peisim and leaves it with.
struct FloatState {
  uint16_t control;
  uint32_t mxcsr;
};

FloatState g_in_peisim;

// A function of peisim's that module code calls: records the float state it runs with, and
// runs x87 code, which overwrites MM7.
EFI_STATUS EFIAPI SIM_CALLBACK FloatProbe() {
  return sim::FromModule([](sim::Boot &) -> EFI_STATUS {
    asm volatile("fnstcw %0" : "=m"(g_in_peisim.control));
    asm volatile("stmxcsr %0" : "=m"(g_in_peisim.mxcsr));
    volatile double result = X87Work(1.5);
    (void)result;
    return EFI_SUCCESS;
  });
}

// Module code: loads `state`, calls the probe through its entry stub and reads the state
// back, then loads peisim's own state again. No float code of the body's runs in between.
FloatState CallWith(FloatState state) {
  auto *probe = sim::ModuleEntry<&FloatProbe>();
  FloatState after{};
  asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(state.control), "m"(state.mxcsr));
  probe();
  asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(after.control), "=m"(after.mxcsr));
  asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(sim::sim_host_fpu_control), "m"(sim::sim_host_mxcsr));
  return after;
}

struct FloatCase {
  const char *name;
  FloatState module;
};

const FloatCase kFloatStates[] = {
    {"PeisimsOwn", {0x037F, 0x1F80}},
    {"X87Unmasked", {0x0340, 0x1F80}},  // every x87 exception unmasked
    {"SseRoundingDown", {0x037F, 0x3F80}},
    {"BothChanged", {0x0F7F, 0x0000}},  // x87 rounding toward zero; every SSE exception unmasked
};

class EntryFloatTest : public SimTest, public ::testing::WithParamInterface<FloatCase> {};

// Each call runs with peisim's float state and returns the module's own, with its MM7;
// a call with peisim's state after one with another gives back peisim's, not the other.
TEST_P(EntryFloatTest, Entry_GivesPeisimItsFloatStateAndTheModuleItsOwnBackWithMm7) {
  const FloatState module = GetParam().module;
  FloatState seen[2] = {}, after[2] = {};
  CONST EFI_PEI_SERVICES **given = nullptr, **kept = nullptr;
  const sim::BootOutcome outcome = RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    given = services;
    after[0] = CallWith(module);
    seen[0] = g_in_peisim;
    after[1] = CallWith({sim::sim_host_fpu_control, sim::sim_host_mxcsr});
    seen[1] = g_in_peisim;
    kept = GetServicesTable();
  });
  ASSERT_EQ(outcome.how, How::kCompleted) << outcome.error;
  EXPECT_EQ(kept, given);
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(seen[call].control, sim::sim_host_fpu_control) << "call " << call;
    EXPECT_EQ(seen[call].mxcsr, sim::sim_host_mxcsr) << "call " << call;
  }
  EXPECT_EQ(after[0].control, module.control);
  EXPECT_EQ(after[0].mxcsr, module.mxcsr);
  EXPECT_EQ(after[1].control, sim::sim_host_fpu_control);
  EXPECT_EQ(after[1].mxcsr, sim::sim_host_mxcsr);
}

INSTANTIATE_TEST_SUITE_P(States, EntryFloatTest, ::testing::ValuesIn(kFloatStates), test::CaseName());

struct FaultCase {
  const char *name;
  void (*body)(CONST EFI_PEI_SERVICES **);
  const char *error;
};

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

const FaultCase kFaults[] = {
    {"ClobberedMm7", [](CONST EFI_PEI_SERVICES **) { sim::WriteMm7(0x1234); }, "clobbered services pointer"},
    {"HighHalfSet", [](CONST EFI_PEI_SERVICES **services) {
       sim::WriteMm7(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(services)) | 1ull << 32);
     }, "clobbered services pointer"},
    {"Crash", [](CONST EFI_PEI_SERVICES **) { *reinterpret_cast<volatile int *>(16) = 1; }, "crash: SIGSEGV at address 0x00000010"},
    {"StackOverflow", [](CONST EFI_PEI_SERVICES **) { Recurse(0); }, "stack overflow"},
    {"UnmodelledRegister", [](CONST EFI_PEI_SERVICES **) { PchMmioRead32(0xE00F8000); },
     "access outside the modelled hardware: read of an unmodelled address (0xE00F8000, 32 bits)"},
    {"WrongWidth", [](CONST EFI_PEI_SERVICES **) { PchMmioRead32(0xE00F80A4); },
     "32-bit read of the 8-bit register GEN_PMCON_3"},
    {"ReadOnlyRegister", [](CONST EFI_PEI_SERVICES **) { PchMmioWrite8(0xE00F80A2, 0); }, "read-only"},
    {"WrongPort", [](CONST EFI_PEI_SERVICES **) { PchIoWrite32(0x80, 0); }, "I/O port 0x0080"},
};

class BoundaryFaultTest : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BoundaryFaultTest, Fault_EndsTheBootWithItsReason) {
  const FaultCase &c = GetParam();
  const sim::BootOutcome outcome = RunAsModule(c.body);
  EXPECT_EQ(outcome.how, How::kFault);
  EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
  const auto ends = Events("boot_end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["how"], "fault");
  EXPECT_EQ(ends[0]["error"], outcome.error);
}

INSTANTIATE_TEST_SUITE_P(Faults, BoundaryFaultTest, ::testing::ValuesIn(kFaults),
                         test::CaseName());

// A module that never returns: spinning in its own code, or calling peisim for ever.
struct HangCase {
  const char *name;
  void (*body)(CONST EFI_PEI_SERVICES **);
  std::set<std::string> where;  // what WhereItWas may say
};

void PrintTo(const HangCase &c, std::ostream *out) { *out << c.name; }

// Where a timeout says the module was: in its calls to peisim, in its own code, or (the
// fault this guards against) in peisim's code at the edge of a call, named as the module's.
std::string WhereItWas(const std::string &error) {
  constexpr const char *kInCalls = "(in calls it made to peisim)";
  if (error.size() >= std::strlen(kInCalls) && error.compare(error.size() - std::strlen(kInCalls), std::string::npos,
                                                             kInCalls) == 0) {
    return "peisim";
  }
  const size_t at = error.find("(eip 0x");
  if (at == std::string::npos) return "nowhere: " + error;
  const uintptr_t eip = std::stoul(error.substr(at + 5, 10), nullptr, 16);
  return sim::ModuleBoundary::IsBoundaryCode(eip) ? "peisim's entry or exit, as the module's: " + error : "module";
}

const HangCase kHangs[] = {
    {"SpinsInItsCode", [](CONST EFI_PEI_SERVICES **) { asm volatile("1: jmp 1b"); }, {"module"}},
    // Nearly all of its time is peisim's; the timer lands now and then in the loop itself.
    {"CallsPeisimForEver",
     [](CONST EFI_PEI_SERVICES **services) {
       for (EFI_BOOT_MODE mode;;) (*services)->GetBootMode(services, &mode);
     },
     {"peisim", "module"}},
};

class WatchdogTest : public SimTest, public ::testing::WithParamInterface<HangCase> {};

// The timer lands anywhere in the loop: a few boots give it the chance to land at the edge
// of a call.
TEST_P(WatchdogTest, Watchdog_EndsABootThatNeverReturnsAsAFault) {
  machine_.set_time_limit_us(20'000);
  for (int attempt = 0; attempt < 15; ++attempt) {
    const sim::BootOutcome outcome = RunAsModule(GetParam().body);
    EXPECT_EQ(outcome.how, How::kFault);
    EXPECT_EQ(outcome.error.find("timeout: the module ran for 0.02 s without returning ("), 0u) << outcome.error;
    EXPECT_TRUE(GetParam().where.count(WhereItWas(outcome.error))) << WhereItWas(outcome.error);
  }
  plan.sequence = {{sim::SequenceItem::Kind::kDispatch}};
  EXPECT_EQ(Boot().how, How::kCompleted);  // the next boot has its own time
}

INSTANTIATE_TEST_SUITE_P(Hangs, WatchdogTest, ::testing::ValuesIn(kHangs), test::CaseName());

TEST_F(BoundaryTest, Fault_LeavesTheNextBootOfTheMachineRunnable) {
  RunAsModule([](CONST EFI_PEI_SERVICES **) { *reinterpret_cast<volatile int *>(16) = 1; });
  plan.sequence = {{sim::SequenceItem::Kind::kDispatch}};
  EXPECT_EQ(Boot().how, How::kCompleted);
}

}  // namespace
