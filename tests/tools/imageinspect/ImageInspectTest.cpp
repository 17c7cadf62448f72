// The build's reading of the linked image: the linker map, the floating-point check and
// the stack bound over small listings written as objdump prints them.
#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"
#include "tools/imageinspect/ImageInspect.h"

namespace test {
namespace {

namespace ii = image_inspect;

// A listing: one "address: instruction" line per entry, as objdump -d prints them.
std::vector<ii::Instruction> Code(const std::vector<std::pair<uint32_t, std::string>> &lines,
                                  uint32_t end) {
  // The parser is given the section and label headings too, since it has to get past them in real
  // output. The label is the same for every listing because the code in these tests starts at
  // 0x100.
  std::string text = "\nDisassembly of section .data:\n\n00000100 <.data+0x100>:\n";
  for (const auto &[address, instruction] : lines) {
    // Sixteen bytes are enough: a 32-bit address has at most eight hex digits, and the colon, the
    // tab and the terminating zero make eleven.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%8x:\t", address);
    text += prefix + instruction + "\n";
  }
  // The lines hold no instruction bytes, so where the last instruction ends cannot be read from
  // them and is passed in.
  return ii::ParseDisassembly(text, end);
}

TEST(ImageInspect, TheMapNamesEachFunctionAndTableWithItsSize) {
  // A piece takes its size from the row of the input section and its name from the symbol row
  // below it, whose own size is zero. So LocatePpi is 0x15 bytes long, from the second row at
  // 0x200.
  const std::string map =
      "Address  Size     Align Out     In      Symbol\n"
      "00000200 0000124c  4096 .text\n"
      "00000200 00000000     4         a.lto.obj:(.text)\n"
      "00000200 00000015     1         a.lto.obj:(.text)\n"
      "00000200 00000000     0                 unsigned int __cdecl LocatePpi(struct EFI_GUID const *, unsigned int)\n"
      "00000215 0000002a     1         a.lto.obj:(.text)\n"
      "00000215 00000000     0                 __ModuleEntryPoint\n"
      "00000240 00000030     4         a.lto.obj:(.rdata)\n"
      "00000240 00000000     0                 unsigned int const *const `anonymous namespace'::kBootCodes\n"
      "00000270 00000010     4         a.lto.obj:(.rdata)\n"
      "00001460 0000008c  4096 .reloc\n";
  std::string error;
  const auto pieces = ii::ParseLinkerMap(map, &error);
  ASSERT_TRUE(pieces) << error;
  // The pieces start at 0x200, 0x215, 0x240 and 0x270. The rows of the output sections and the
  // empty input row at 0x200 add none.
  ASSERT_EQ(pieces->size(), 4u);
  // A name is cut down to the bare identifier: return type, calling convention, parameters and
  // namespace go, and so does one leading underscore, which leaves _ModuleEntryPoint with one of
  // its two.
  EXPECT_EQ((*pieces)[0].symbol, "LocatePpi");
  EXPECT_TRUE((*pieces)[0].code());
  EXPECT_EQ((*pieces)[1].symbol, "_ModuleEntryPoint");
  EXPECT_EQ((*pieces)[1].size, 0x2Au);
  EXPECT_EQ((*pieces)[2].symbol, "kBootCodes");
  EXPECT_FALSE((*pieces)[2].code());
  // A piece with no symbol row is kept under an empty name, so its 0x10 bytes are not lost. It
  // counts as output .text although its input section is .rdata, which is why code() cannot be
  // judged by the output section.
  EXPECT_EQ((*pieces)[3].symbol, "");
  EXPECT_EQ((*pieces)[3].output, ".text");

  EXPECT_FALSE(ii::ParseLinkerMap("titles\nnot a map line\n", &error));
  EXPECT_EQ(error, "line 2 is not an address, a size and a name");
}

// The two moves between %mm7 and a general register pass, at 0x100 and 0x103, and so does the
// plain integer move. The same move with %mm6 is flagged, as is %mm7 copied to another MMX
// register, so neither the register nor the instruction is enough by itself. Even fnstcw, which
// just stores the control word, is flagged.
TEST(ImageInspect, OnlyTheServicesPointerMovesMayTouchMmxState) {
  const auto code = Code({{0x100, "movd   %mm7,%eax"},
                          {0x103, "movd   %eax,%mm7"},
                          {0x106, "mov    %eax,%ebx"},
                          {0x108, "movd   %mm6,%eax"},
                          {0x10b, "fldz"},
                          {0x10d, "movss  %xmm0,(%eax)"},
                          {0x111, "emms"},
                          {0x113, "movq   %mm7,%mm0"},
                          {0x116, "fnstcw 0x4(%esp)"}},
                         0x11a);
  std::vector<uint32_t> flagged;
  for (const ii::Instruction &in : ii::FloatingPointInstructions(code)) flagged.push_back(in.address);
  EXPECT_EQ(flagged, (std::vector<uint32_t>{0x108, 0x10b, 0x10d, 0x111, 0x113, 0x116}));
}

// A handler A that calls B after pushing a frame, and B that calls through an interface.
const std::vector<std::pair<uint32_t, std::string>> kTwoLevels = {
    {0x100, "push   %ebp"},           // 8
    {0x101, "sub    $0x10,%esp"},     // 24
    {0x104, "test   %eax,%eax"},
    {0x106, "je     0x110"},
    {0x108, "push   $0x0"},           // 28
    {0x10a, "call   0x120"},          // B from 28
    {0x10f, "pop    %ecx"},
    {0x110, "add    $0x10,%esp"},
    {0x113, "pop    %ebp"},
    {0x114, "ret"},
    {0x120, "push   %esi"},           // 8
    {0x121, "push   %eax"},           // 12
    {0x122, "call   *0x20(%eax)"},    // the boundary's return address: 16
    {0x125, "pop    %ecx"},
    {0x126, "pop    %esi"},
    {0x127, "ret"},
};

// Each count includes the 4-byte return address found on entry. A goes from 4 to 8 with its first
// push, to 24 with its 16 bytes of locals and to 28 with the argument. B's own count starts at 4
// for the address A's call pushes, so the sum 28 + 16 = 44 counts that address once.
TEST(ImageInspect, TheBoundAddsEachFrameDownToTheBoundary) {
  const std::vector<ii::Function> functions = {{"A", 0x100, 0x115}, {"B", 0x120, 0x128}};
  // Both ways to 0x110 arrive with 24 bytes, the jump directly and the other path after it pops
  // the argument, so the branch raises no disagreement.
  const ii::StackAnalysis analysis =
      ii::BoundStack(functions, Code(kTwoLevels, 0x128), {0x100, 0x120});
  // The message after << is evaluated when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(analysis.errors.empty()) << analysis.errors.front();
  EXPECT_EQ(analysis.roots.at("A").bytes, 28u + 16u);
  EXPECT_EQ(analysis.roots.at("A").path, (std::vector<std::string>{"A", "B"}));
  // B is given as a root as well, so it gets a bound of its own: 12 bytes after its pushes and 4
  // for the call through the interface.
  EXPECT_EQ(analysis.roots.at("B").bytes, 16u);
}

// A has popped its push before the jump, so B begins with the 4 bytes A was entered with. B then
// reaches 16, above A's own peak of 8. Counting the jump as a call would give 20.
TEST(ImageInspect, ATailCallReusesTheCallersReturnAddress) {
  const std::vector<ii::Function> functions = {{"A", 0x100, 0x104}, {"B", 0x120, 0x128}};
  const auto code = Code({{0x100, "push   %eax"},
                          {0x101, "pop    %eax"},
                          {0x102, "jmp    0x120"},
                          {0x120, "push   %esi"},
                          {0x121, "push   %eax"},
                          {0x122, "call   *0x20(%eax)"},
                          {0x125, "pop    %ecx"},
                          {0x126, "pop    %esi"},
                          {0x127, "ret"}},
                         0x128);
  const ii::StackAnalysis analysis = ii::BoundStack(functions, code, {0x100});
  EXPECT_TRUE(analysis.errors.empty()) << analysis.errors.front();
  EXPECT_EQ(analysis.roots.at("A").bytes, 16u);
}

struct Unbounded {
  std::string name;
  std::vector<std::pair<uint32_t, std::string>> code;
  std::string error;
};

const Unbounded kUnbounded[] = {
    {"Recursion",
     {{0x100, "push   %eax"}, {0x101, "call   0x100"}, {0x106, "pop    %ecx"}, {0x107, "ret"}},
     "recursion: A > A"},
    {"PathsThatDisagree",
     {{0x100, "je     0x103"}, {0x102, "push   %eax"}, {0x103, "pop    %ecx"}, {0x104, "ret"}},
     "A at 0x103: is reached with 8 and with 4 bytes on the stack"},
    {"AJumpTable",
     {{0x100, "jmp    *0x1234(,%eax,4)"}},
     "A at 0x100: jumps through a table: a path the bound cannot follow"},
    {"ACallThroughModuleData",
     {{0x100, "call   *0x1234"}, {0x106, "ret"}},
     "A at 0x100: calls through a pointer in the module's data: module code the bound cannot follow"},
    {"AnAlignedStack",
     {{0x100, "and    $0xfffffff0,%esp"}, {0x103, "ret"}},
     "A at 0x100: changes %esp in a way the bound cannot follow: and $0xfffffff0,%esp"},
    {"ACallIntoNoFunction",
     {{0x100, "call   0x180"}, {0x105, "ret"}},
     "A calls 0x180, which starts no function of the module"},
    {"AReturnWithItsFrameStillPushed",
     {{0x100, "push   %eax"}, {0x101, "ret"}},
     "A at 0x101: returns with 4 bytes of its own on the stack"},
};

// Each row is a single function A that starts at 0x100 with 4 bytes on the stack. In
// PathsThatDisagree the jump reaches 0x103 with those 4, while falling through the push arrives
// with 8, so no one depth holds there.
class UnboundedTest : public ::testing::TestWithParam<Unbounded> {};

TEST_P(UnboundedTest, IsAnErrorNotABound) {
  const Unbounded &c = GetParam();
  // Eight bytes past the start of the last instruction leave room for it whatever its length in
  // these rows. In ACallIntoNoFunction that puts the end of A at 0x10d, so the target 0x180 lies
  // outside it.
  const uint32_t end = c.code.back().first + 8;
  const ii::StackAnalysis analysis = ii::BoundStack({{"A", 0x100, end}}, Code(c.code, end), {0x100});
  // ASSERT leaves the test here, before front() would read an empty list.
  ASSERT_FALSE(analysis.errors.empty());
  EXPECT_EQ(analysis.errors.front(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Code, UnboundedTest, ::testing::ValuesIn(kUnbounded), CaseName());

}  // namespace
}  // namespace test
