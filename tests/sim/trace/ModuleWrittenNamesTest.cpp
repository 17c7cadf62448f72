// Names a module hands the machine may be any bytes: the trace stays valid JSON, and a
// key or variable that the machine (and so the state file) cannot hold ends the boot as
// a fault that names it.
#include <gtest/gtest.h>

#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/platform/ControllerKeyPpi.h"
#include "module/platform/VariableAccessPpi.h"
#include "tests/support/SimFixture.h"

namespace {

using test::Locate;
using test::SimTest;
using How = sim::BootOutcome::How;

// Its bytes 0x00 and 0xFF lie outside the printable range 0x20 to 0x7E, and one such byte is
// enough to spoil the name.
constexpr UINT32 kNotAName = 0x00FF4142;  // NUL, 0xFF, "AB"
// 0xD800 is a high surrogate and needs a low one, 0xDC00 to 0xDFFF, right after it. u'B' follows
// instead, so the error lies at index 1, the "character 1" of the messages below.
constexpr CHAR16 kLoneSurrogate[] = {u'A', 0xD800, u'B', 0};

class ModuleWrittenNamesTest : public SimTest {};

// A read of such a key gives the module a status back, where the write in the table below ends the
// boot.
TEST_F(ModuleWrittenNamesTest, KeyRead_OfAKeyThatIsNoNameIsNotFoundAndTracedInHex) {
  EFI_STATUS status = EFI_SUCCESS;
  RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    auto *keys = Locate<CONTROLLER_KEY_PPI>(gControllerKeyPpiGuid);
    UINT8 buffer[2];
    status = keys->ReadKey(services, keys, kNotAName, sizeof buffer, buffer);
  });
  EXPECT_EQ(status, EFI_NOT_FOUND);
  ASSERT_EQ(Events("key.read").size(), 1u);
  EXPECT_EQ(Events("key.read")[0]["key"], "0x00FF4142");
}

struct Unholdable {
  const char *name;
  // A plain function pointer, so the bodies capture nothing; the test judges them by how the boot
  // ends.
  void (*body)(CONST EFI_PEI_SERVICES **);
  const char *error;
};

const Unholdable kUnholdable[] = {
    {"KeyWrite",
     [](CONST EFI_PEI_SERVICES **services) {
       auto *keys = Locate<CONTROLLER_KEY_PPI>(gControllerKeyPpiGuid);
       UINT8 value = 1;
       keys->WriteKey(services, keys, kNotAName, 1, &value);
     },
     "key.write of the key 0x00FF4142, which is not four printable characters: the controller holds no such key"},
    {"VariableSet",
     [](CONST EFI_PEI_SERVICES **services) {
       auto *variables = Locate<VARIABLE_ACCESS_PPI>(gVariableAccessPpiGuid);
       UINT8 value = 1;
       variables->SetVariable(services, kLoneSurrogate, &gPlatformVariableGuid, 7, 1, &value);
     },
     "var.set: the variable name has the unpaired UTF-16 surrogate 0xD800 at character 1: no variable has such a "
     "name"},
    {"VariableGet",
     [](CONST EFI_PEI_SERVICES **services) {
       auto *variables = Locate<VARIABLE_ACCESS_PPI>(gVariableAccessPpiGuid);
       UINTN size = 0;
       variables->GetVariable(services, kLoneSurrogate, &gPlatformVariableGuid, nullptr, &size, nullptr);
     },
     "var.get: the variable name has the unpaired UTF-16 surrogate 0xD800 at character 1"},
};

// SimTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UnholdableTest : public SimTest, public ::testing::WithParamInterface<Unholdable> {};

TEST_P(UnholdableTest, Name_TheMachineCannotHoldEndsTheBootAsAFault) {
  const sim::BootOutcome outcome = RunAsModule(GetParam().body);
  EXPECT_EQ(outcome.how, How::kFault);
  EXPECT_EQ(outcome.error.find(GetParam().error), 0u) << outcome.error;
  for (const peisim::Json &event : Events()) EXPECT_NO_THROW(event.dump()) << "the trace stays valid JSON";
  // The fixture is new for each test and gives the machine no keys or variables, so one found here
  // would come from the refused call.
  EXPECT_TRUE(state().keys.empty());
  EXPECT_TRUE(state().variables.empty());
}

INSTANTIATE_TEST_SUITE_P(Names, UnholdableTest, ::testing::ValuesIn(kUnholdable), test::CaseName());

}  // namespace
