// The platform's devices as the module sees them: controller keys, CMOS, variables and
// the PCH registers.
#include <gtest/gtest.h>

#include <vector>

#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/platform/CmosAccessPpi.h"
#include "module/platform/ControllerKeyPpi.h"
#include "module/platform/PchAccess.h"
#include "module/platform/PchRegisters.h"
#include "module/platform/VariableAccessPpi.h"
#include "tests/support/SimFixture.h"

namespace {

using test::Locate;
using test::SimTest;
using How = sim::BootOutcome::How;

class ControllerKeysTest : public SimTest {};

// ReadKey fits the key to the caller's size. The three stored bytes are padded with zeros to fill
// five, or cut to two, and both count as success; only a missing key fails.
TEST_F(ControllerKeysTest, ReadKey_FillsTheWholeBufferOrLeavesItUntouched) {
  SetKey("HBKP", {1, 2, 3});
  EFI_STATUS missing = 0, padded = 0, cut = 0;
  // The 0xEE filler shows which bytes were written: it must survive the failed read and be
  // replaced by zeros in the padded one.
  UINT8 untouched[2] = {0xEE, 0xEE}, pad[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, shorter[2] = {};
  RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    auto *keys = Locate<CONTROLLER_KEY_PPI>(gControllerKeyPpiGuid);
    missing = keys->ReadKey(services, keys, KEY_BBAD, 2, untouched);
    padded = keys->ReadKey(services, keys, KEY_HBKP, 5, pad);
    cut = keys->ReadKey(services, keys, KEY_HBKP, 2, shorter);
  });
  EXPECT_EQ(missing, EFI_NOT_FOUND);
  EXPECT_EQ(untouched[0], 0xEE);
  EXPECT_EQ(padded, EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(pad, pad + 5), (std::vector<uint8_t>{1, 2, 3, 0, 0}));
  EXPECT_EQ(cut, EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(shorter, shorter + 2), (std::vector<uint8_t>{1, 2}));
  // A failed read is traced as well, but without data, so the padded read is event 1. Its data
  // shows the buffer as delivered, padding included.
  EXPECT_EQ(Events("key.read")[0].contains("data"), false);
  EXPECT_EQ(Events("key.read")[1]["data"], "0102030000");
}

TEST_F(ControllerKeysTest, WriteKey_StoresExactlyTheBytesWritten) {
  // Starts with three bytes, so the one-byte write below shows that the old value is replaced and
  // not just overwritten at the front.
  SetKey("SPDO", {9, 9, 9});
  RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    auto *keys = Locate<CONTROLLER_KEY_PPI>(gControllerKeyPpiGuid);
    // Stored low byte first, so the value 1 becomes the bytes 01 00 in the key and in the trace.
    UINT16 on = 1;
    keys->WriteKey(services, keys, KEY_LSSB, 2, &on);
    UINT8 zero = 0;
    keys->WriteKey(services, keys, KEY_SPDO, 1, &zero);
  });
  EXPECT_EQ(state().keys.at("LSSB"), (sim::Bytes{1, 0}));
  EXPECT_EQ(state().keys.at("SPDO"), (sim::Bytes{0}));
  EXPECT_EQ(test::CallOf(Events("key.write")[0]), "key.write LSSB 0100");
}

TEST_F(ControllerKeysTest, Ppi_CalledWithAnotherInterfaceIsAFault) {
  const sim::BootOutcome outcome = RunAsModule([](CONST EFI_PEI_SERVICES **services) {
    auto *keys = Locate<CONTROLLER_KEY_PPI>(gControllerKeyPpiGuid);
    // The copy holds the same function pointers, so the call gets through to ReadKey. Only the
    // address passed as the interface differs, and that is what makes it a fault.
    CONTROLLER_KEY_PPI copy = *keys;
    UINT8 byte;
    copy.ReadKey(services, &copy, KEY_BBAD, 1, &byte);
  });
  EXPECT_EQ(outcome.how, How::kFault);
  EXPECT_NE(outcome.error.find("not CONTROLLER_KEY_PPI"), std::string::npos);
}

class CmosTest : public SimTest {};

TEST_F(CmosTest, Access_BeyondTheLastByteIsAFault) {
  const sim::BootOutcome outcome = RunAsModule([](CONST EFI_PEI_SERVICES **services) {
    auto *cmos = Locate<CMOS_ACCESS_PPI>(gCmosAccessPpiGuid);
    UINT8 bytes[4] = {};
    // Four bytes from 0xFE cover 254 to 257. The first two exist, but an access that ends beyond
    // byte 255 is a fault and is not shortened.
    cmos->Read(services, cmos, bytes, 4, 0xFE);
  });
  EXPECT_EQ(outcome.how, How::kFault);
  EXPECT_NE(outcome.error.find("outside the 256 CMOS bytes"), std::string::npos);
}

class VariablesTest : public SimTest {
 protected:
  static constexpr CHAR16 kName[] = u"Probe";
};

// The size argument works both ways: it brings in the buffer's capacity and takes back the
// variable's size. A capacity of 2 fails and returns 5, the size needed; a capacity of 8 succeeds
// and also returns 5.
TEST_F(VariablesTest, GetVariable_ReportsMissingTooSmallAndDelivers) {
  state().variables.push_back({u"Probe", gPlatformVariableGuid, 7, {1, 2, 3, 4, 5}});
  EFI_STATUS missing = 0, small = 0, fits = 0, deleted = 0, gone = 0;
  UINTN small_size = 2, fit_size = 8, gone_size = 8;
  UINT8 buffer[8] = {};
  RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    auto *variables = Locate<VARIABLE_ACCESS_PPI>(gVariableAccessPpiGuid);
    UINTN size = 8;
    // The name matches the stored variable but the GUID doesn't; a variable is found only by both
    // together.
    missing = variables->GetVariable(services, kName, &gHibernateVariableGuid, nullptr, &size, buffer);
    small = variables->GetVariable(services, kName, &gPlatformVariableGuid, nullptr, &small_size, buffer);
    fits = variables->GetVariable(services, kName, &gPlatformVariableGuid, nullptr, &fit_size, buffer);
    // Setting a variable with size 0 deletes it, so the same lookup afterwards finds nothing.
    deleted = variables->SetVariable(services, kName, &gPlatformVariableGuid, 6, 0, nullptr);
    gone = variables->GetVariable(services, kName, &gPlatformVariableGuid, nullptr, &gone_size, buffer);
  });
  EXPECT_EQ(missing, EFI_NOT_FOUND);
  EXPECT_EQ(small, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(small_size, 5u);
  EXPECT_EQ(fits, EFI_SUCCESS);
  EXPECT_EQ(fit_size, 5u);
  EXPECT_EQ(buffer[4], 5);
  EXPECT_EQ(deleted, EFI_SUCCESS);
  EXPECT_EQ(gone, EFI_NOT_FOUND);
  // Failed lookups are traced too, which makes the successful read the third event.
  EXPECT_EQ(Events("var.get")[2]["data"], "0102030405");
}

TEST_F(VariablesTest, VolatileVariable_IsGoneWhenTheNextBootStarts) {
  RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    auto *variables = Locate<VARIABLE_ACCESS_PPI>(gVariableAccessPpiGuid);
    const UINT8 value = 1;
    // Without the non-volatile attribute the variable lives only for this boot; the second one
    // differs in having it.
    variables->SetVariable(services, kName, &gPlatformVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &value);
    variables->SetVariable(services, u"Kept", &gPlatformVariableGuid,
                           EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &value);
  });
  EXPECT_EQ(FinalState()["variables"].size(), 2u);  // both lived until the boot ended
  // The module does nothing in this boot. Starting it is enough to drop the volatile variable, and
  // FinalState then describes this later boot.
  RunAsModule([](CONST EFI_PEI_SERVICES **) {});
  ASSERT_EQ(FinalState()["variables"].size(), 1u);
  EXPECT_EQ(FinalState()["variables"][0]["name"], "Kept");
}

// The module may hand over an empty buffer as NULL; the devices copy nothing then.
class EmptyBufferTest : public SimTest {};

TEST_F(EmptyBufferTest, NullBufferOfZeroBytes_IsAnEmptyAccess) {
  // The key exists with no bytes. Were it absent, ReadKey would return EFI_NOT_FOUND, as for any
  // missing key, and not the success expected here.
  SetKey("HBKP", {});
  state().variables.push_back({u"Empty", gPlatformVariableGuid, 7, {}});
  std::vector<EFI_STATUS> statuses;
  const sim::BootOutcome outcome = RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    auto *keys = Locate<CONTROLLER_KEY_PPI>(gControllerKeyPpiGuid);
    auto *cmos = Locate<CMOS_ACCESS_PPI>(gCmosAccessPpiGuid);
    auto *variables = Locate<VARIABLE_ACCESS_PPI>(gVariableAccessPpiGuid);
    // The variable is empty too, so a capacity of 0 is enough and no EFI_BUFFER_TOO_SMALL comes
    // back.
    UINTN size = 0;
    statuses = {keys->ReadKey(services, keys, KEY_HBKP, 0, nullptr),
                keys->WriteKey(services, keys, KEY_SPDO, 0, nullptr),
                cmos->Read(services, cmos, nullptr, 0, 0x10),
                cmos->Write(services, cmos, nullptr, 0, 0x10),
                variables->GetVariable(services, u"Empty", &gPlatformVariableGuid, nullptr, &size, nullptr)};
  });
  EXPECT_EQ(outcome.how, How::kCompleted) << outcome.error;
  EXPECT_EQ(statuses, std::vector<EFI_STATUS>(5, EFI_SUCCESS));
  // Writing zero bytes still creates the key, with an empty value; at() would throw if it were
  // absent.
  EXPECT_EQ(state().keys.at("SPDO"), sim::Bytes{});
}

class PchTest : public SimTest {};

// Each register is read at the width the module uses for it, and shows the field of the machine's
// state set here.
TEST_F(PchTest, Registers_ReadTheMachineStateAtTheirWidths) {
  state().rtc_power_lost = true;
  // Bit 0 is set on purpose: the base address has to be masked before use, as the HSFS read below
  // does.
  state().rcba = 0xFED1C001;
  state().hsfs = 0x1234;
  UINT8 pmcon3 = 0;
  UINT16 hsfs = 0, device = 0;
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    pmcon3 = PchMmioRead8(LpcConfigAddress(GEN_PMCON_3));
    device = PchMmioRead16(LpcConfigAddress(LPC_DEVICE_ID));
    // The base comes from the RCBA register itself: 0xFED1C001 without bit 0 is 0xFED1C000, and
    // adding HSFS gives 0xFED1F804, the address in the trace.
    hsfs = PchMmioRead16((PchMmioRead32(LpcConfigAddress(RCBA)) & ~1u) + HSFS);
  });
  EXPECT_EQ(pmcon3, RTC_PWR_STS);
  EXPECT_EQ(device, 0x9C43);
  EXPECT_EQ(hsfs, 0x1234);
  // Reading RCBA is an access of its own, the third, so the HSFS read is event 3.
  EXPECT_EQ(test::CallOf(Events("mmio.read")[3]), "mmio.read 0xfed1f804 0x1234");
}

// Writing 0x80 over 0x81 tries to clear bit 0. Unlocked, the register becomes 0x80; locked, bit 0
// stays and it reads 0x81.
TEST_F(PchTest, Buc_KeepsALockedTopSwapBit) {
  for (bool locked : {false, true}) {
    // Set again on each pass, because the unlocked pass leaves 0x80 behind and the locked one
    // needs bit 0 set to start with.
    state().buc = 0x81;
    state().top_swap_locked = locked;
    RunAsModule([](CONST EFI_PEI_SERVICES **) { PchMmioWrite8(0xFED1C000 + BUC, 0x80); });
    EXPECT_EQ(state().buc, locked ? 0x81 : 0x80) << "locked " << locked;
  }
}

}  // namespace
