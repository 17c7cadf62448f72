// The hibernation scrub, called directly: its CMOS half and its variable half.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "module/handoff/HibernateScrub.h"
#include "tests/support/SimFixture.h"

namespace {

using test::Json;
using test::SimTest;

// Written out here rather than taken from the module, so that a wrong GUID shows.
constexpr EFI_GUID kHibernateVariableGuid = {
    0x7C436110, 0xAB2A, 0x4BBB, {0xA8, 0x80, 0xFE, 0x41, 0x99, 0x5C, 0x9F, 0x82}};
// Serves the OtherGuid case, which stores a variable with the right name and contents under this
// GUID. The read must then end in EFI_NOT_FOUND, so a lookup by name alone would fail the test.
constexpr EFI_GUID kOtherGuid = {
    0x4D1EDE05, 0x38C7, 0x4A6A, {0x9C, 0xC6, 0x4B, 0xCC, 0xA8, 0xB3, 0x8C, 0x14}};
const std::u16string kHibernateVariable = u"ZuHibernateRTCVariables";

sim::Bytes Ascii(const std::string &text) { return sim::Bytes(text.begin(), text.end()); }

// Shared by the CMOS and the variable tests. The signature lives in the four CMOS bytes 0x80 to
// 0x83, which the helpers set and read in the simulated machine's state around a run of the scrub.
class HibernateScrubTest : public SimTest {
 protected:
  // The string must hold at least four characters, because exactly four are indexed whatever its
  // length.
  void SetCmosSignature(const std::string &four) {
    for (size_t i = 0; i < 4; ++i) state().cmos[0x80 + i] = static_cast<uint8_t>(four[i]);
  }
  std::string CmosSignature() {
    std::string bytes;
    for (uint32_t i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(Cmos(0x80 + i)));
    return bytes;
  }
  // Runs the scrub as one module run and checks that it completed. Changes to CMOS and variables
  // carry over to the next call, while the recorded calls cover the latest run only; the
  // second-call test relies on both.
  void Scrub() {
    const sim::BootOutcome outcome =
        RunAsModule([](CONST EFI_PEI_SERVICES **services) { ScrubHibernateSignature(services); });
    EXPECT_EQ(outcome.how, sim::BootOutcome::How::kCompleted) << outcome.error;
  }
  // The scrub also makes variable calls in the same run, so the log is cut down to the CMOS
  // entries before it is compared.
  std::vector<std::string> CmosCalls() const {
    std::vector<std::string> calls;
    for (const std::string &call : Calls()) {
      if (call.starts_with("cmos.")) calls.push_back(call);
    }
    return calls;
  }
};

struct CmosCase {
  const char *label;
  const char *before;
  // CMOS offset whose read is made to fail, or nullopt when all reads work.
  std::optional<uint32_t> unreadable;
  bool no_variable_ppi;
  // Complete expected CMOS traffic in order. A byte read after the first mismatch is as much a
  // failure as a missing write.
  std::vector<std::string> calls;
  const char *after;
};

class HibernateCmosTest : public HibernateScrubTest, public ::testing::WithParamInterface<CmosCase> {};

TEST_P(HibernateCmosTest, ScrubHibernateSignature_ReadsUpToTheFirstMismatchAndWritesDeadInOneGo) {
  const CmosCase &c = GetParam();
  SetCmosSignature(c.before);
  // The rule names no status, so the read fails with the default error and the scrub must stop
  // there, leaving the signature as it was.
  if (c.unreadable) plan.fail = {{.call = sim::EventKind::kCmosRead, .offset = *c.unreadable}};
  // The CMOS half has to do its full work even when the variable half has no PPI to use.
  if (c.no_variable_ppi) plan.absent = {sim::PlatformPpi::kVariableAccess};
  Scrub();
  EXPECT_EQ(CmosCalls(), c.calls);
  EXPECT_EQ(CmosSignature(), c.after);
}

// A read entry ends in the byte returned: 5a 4f 56 41 is "ZOVA". The write entry lists four bytes
// in address order, 44 45 41 44, which is "DEAD" stored by a single call. In SecondDiffers, 0x58
// ("X") stands where 0x4f is needed, so offsets 0x82 and 0x83 are not read. A failed read is
// logged without a value.
INSTANTIATE_TEST_SUITE_P(
    Contents, HibernateCmosTest,
    ::testing::Values(
        CmosCase{"Signature",
                 "ZOVA",
                 std::nullopt,
                 false,
                 {"cmos.read 0x80 5a", "cmos.read 0x81 4f", "cmos.read 0x82 56", "cmos.read 0x83 41",
                  "cmos.write 0x80 44454144"},
                 "DEAD"},
        CmosCase{"SignatureWithoutVariablePpi",
                 "ZOVA",
                 std::nullopt,
                 true,
                 {"cmos.read 0x80 5a", "cmos.read 0x81 4f", "cmos.read 0x82 56", "cmos.read 0x83 41",
                  "cmos.write 0x80 44454144"},
                 "DEAD"},
        CmosCase{"FourthDiffers",
                 "ZOVB",
                 std::nullopt,
                 false,
                 {"cmos.read 0x80 5a", "cmos.read 0x81 4f", "cmos.read 0x82 56", "cmos.read 0x83 42"},
                 "ZOVB"},
        CmosCase{
            "SecondDiffers", "ZXVA", std::nullopt, false, {"cmos.read 0x80 5a", "cmos.read 0x81 58"}, "ZXVA"},
        CmosCase{"ThirdUnreadable",
                 "ZOVA",
                 0x82,
                 false,
                 {"cmos.read 0x80 5a", "cmos.read 0x81 4f", "cmos.read 0x82"},
                 "ZOVA"}),
    [](const auto &info) { return std::string(info.param.label); });

// After the first run CMOS starts with "D" (0x44) instead of "Z" (0x5a), so the second run stops
// after one read and writes nothing.
TEST_F(HibernateScrubTest, ScrubHibernateSignature_SecondCallReadsOnlyTheFirstByte) {
  SetCmosSignature("ZOVA");
  Scrub();
  Scrub();
  EXPECT_EQ(CmosCalls(), (std::vector<std::string>{"cmos.read 0x80 44"}));
  EXPECT_EQ(CmosSignature(), "DEAD");
}

struct VariableCase {
  const char *label;
  EFI_GUID guid;
  sim::Bytes data;
  bool no_cmos_ppi;
  // Status the simulated variable read itself reports, which separates "not found" and "too large"
  // from a successful read of the wrong contents.
  EFI_STATUS read_status;
  // True when the scrub must remove the variable; this decides both the number of writes and the
  // final state.
  bool deleted;
};

class HibernateVariableTest : public HibernateScrubTest,
                              public ::testing::WithParamInterface<VariableCase> {};

TEST_P(HibernateVariableTest, ScrubHibernateSignature_DeletesOnlyAVariableThatFitsAndStartsWithZova) {
  const VariableCase &c = GetParam();
  // The variable is stored under the case's own GUID, while the scrub keeps asking for the one it
  // knows.
  state().variables.push_back({kHibernateVariable, c.guid, sim::kDefaultVariableAttributes, c.data});
  // The reverse of the CMOS test: a missing CMOS PPI must not keep the variable from being
  // scrubbed.
  if (c.no_cmos_ppi) plan.absent = {sim::PlatformPpi::kCmosAccess};
  Scrub();

  const std::vector<Json> reads = Events("var.get");
  // The checks below index the first element, so the test has to stop here if the count is wrong.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]["name"], "ZuHibernateRTCVariables");
  EXPECT_EQ(reads[0]["guid"], "gHibernateVariableGuid");
  // The size asked for is the capacity of the scrub's buffer, 44 bytes, and not the length of the
  // stored data.
  EXPECT_EQ(reads[0]["size"], 44);
  EXPECT_EQ(reads[0]["status"], c.read_status);

  const std::vector<Json> writes = Events("var.set");
  ASSERT_EQ(writes.size(), c.deleted ? 1u : 0u);
  if (c.deleted) {
    EXPECT_EQ(writes[0]["name"], "ZuHibernateRTCVariables");
    EXPECT_EQ(writes[0]["guid"], "gHibernateVariableGuid");
    EXPECT_EQ(writes[0]["attributes"], 6);
    // A write of size zero is how a UEFI variable is deleted.
    EXPECT_EQ(writes[0]["size"], 0);
  }
  // Looks at the store as well as at the calls, so a variable that should stay must still be
  // there.
  EXPECT_EQ(sim::FindVariable(state().variables, kHibernateVariable, c.guid) == nullptr, c.deleted);
}

// Exactly 44 bytes, the largest variable that fits the buffer: four of signature and 40 of filler.
const sim::Bytes kSignatureFillingTheBuffer = [] {
  sim::Bytes data = Ascii("ZOVA");
  data.resize(44, 0xEE);
  return data;
}();
// One byte more, 45 in all, so the read returns EFI_BUFFER_TOO_SMALL and the variable stays
// despite its signature. It copies the constant above, which must therefore be defined first.
const sim::Bytes kSignatureTooLarge = [] {
  sim::Bytes data = kSignatureFillingTheBuffer;
  data.push_back(0xEE);
  return data;
}();

INSTANTIATE_TEST_SUITE_P(
    Contents, HibernateVariableTest,
    ::testing::Values(
        VariableCase{"Signature", kHibernateVariableGuid, Ascii("ZOVA"), false, EFI_SUCCESS, true},
        VariableCase{"SignatureWithoutCmosPpi", kHibernateVariableGuid, Ascii("ZOVA...."), true, EFI_SUCCESS,
                     true},
        VariableCase{"SignatureFillingTheBuffer", kHibernateVariableGuid, kSignatureFillingTheBuffer, false,
                     EFI_SUCCESS, true},
        VariableCase{"SignatureTooLarge", kHibernateVariableGuid, kSignatureTooLarge, false,
                     EFI_BUFFER_TOO_SMALL, false},
        VariableCase{"OtherData", kHibernateVariableGuid, Ascii("ZOVB"), false, EFI_SUCCESS, false},
        VariableCase{"TooShort", kHibernateVariableGuid, Ascii("ZOV"), false, EFI_SUCCESS, false},
        VariableCase{"OtherGuid", kOtherGuid, Ascii("ZOVA"), false, EFI_NOT_FOUND, false}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
