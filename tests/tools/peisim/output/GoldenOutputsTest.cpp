// Every output of every built-in scenario, and of the scenarios under golden/inputs/, byte
// for byte as the reference files under golden/outputs/ hold them: the trace, the text
// report, the Value Change Dump and the SVG picture, on the host build, and the trace on
// each firmware image. An output changed on purpose is regenerated in the same commit with
//
//   tests/tools/peisim/golden/regenerate.sh build/peisim
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"

namespace test {
namespace {

const std::filesystem::path kGolden = PEISIM_GOLDEN_DIR;

struct GoldenCase {
  std::string name;
  std::vector<std::string> command;  // peisim's arguments before the outputs
};

void PrintTo(const GoldenCase &c, std::ostream *out) { *out << c.name; }

std::vector<GoldenCase> GoldenCases() {
  std::vector<GoldenCase> cases;
  for (const peisim::EmbeddedFile &file : peisim::EmbeddedScenarioFiles()) {
    cases.push_back({std::string(file.stem), {"demo", std::string(file.stem)}});
  }
  std::vector<std::filesystem::path> inputs;
  for (const auto &entry : std::filesystem::directory_iterator(kGolden / "inputs")) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  for (const std::filesystem::path &input : inputs) cases.push_back({input.stem(), {"run", input.string()}});
  return cases;
}

std::string TestName(const ::testing::TestParamInfo<GoldenCase> &info) {
  std::string name = info.param.name;
  for (char &c : name) c = c == '-' ? '_' : c;
  return name;
}

// The first line where `actual` differs from the reference, for a readable failure.
std::string FirstDifference(const std::string &expected, const std::string &actual) {
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
  auto line = [&](const std::string &text) { return text.substr(from, text.find('\n', from) - from); };
  return "first difference at byte " + std::to_string(at) + "\nexpected: " + line(expected) +
         "\nactual:   " + line(actual);
}

void ExpectSameFile(const std::filesystem::path &reference, const std::string &actual) {
  ASSERT_TRUE(std::filesystem::exists(reference)) << reference << " is missing: run regenerate.sh";
  const std::string expected = ReadText(reference);
  EXPECT_TRUE(expected == actual) << reference.filename() << ": " << FirstDifference(expected, actual);
}

class GoldenOutputs : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenOutputs, HostBuildWritesTheReferenceOutputs) {
  ScratchDir dir;
  const std::filesystem::path trace = dir.path() / "trace.jsonl", vcd = dir.path() / "run.vcd",
                              svg = dir.path() / "run.svg";
  std::vector<std::string> args = GetParam().command;
  args.insert(args.end(), {"--trace", trace.string(), "--vcd", vcd.string(), "--svg", svg.string()});
  const Invocation run = RunPeisim(args);
  ASSERT_LE(run.exit_code, 1) << run.err;
  const std::filesystem::path reference = kGolden / "outputs" / GetParam().name;
  ExpectSameFile(reference.string() + ".jsonl", ReadText(trace));
  ExpectSameFile(reference.string() + ".report", run.out);
  ExpectSameFile(reference.string() + ".vcd", ReadText(vcd));
  ExpectSameFile(reference.string() + ".svg", ReadText(svg));
}

#ifdef PEISIM_IMAGES
TEST_P(GoldenOutputs, FirmwareImagesWriteTheReferenceTrace) {
  for (const char *image : {PEISIM_IMAGES}) {
    SCOPED_TRACE(image);
    std::vector<std::string> args = GetParam().command;
    args.insert(args.end(), {"--image", image, "--trace", "-"});
    const Invocation run = RunPeisim(args);
    ASSERT_LE(run.exit_code, 1) << run.err;
    // The run header names the module that ran: the events after it are the host build's.
    const std::string reference = ReadText(kGolden / "outputs" / (GetParam().name + ".jsonl"));
    const auto events = [](const std::string &trace) { return trace.substr(trace.find('\n') + 1); };
    EXPECT_TRUE(events(reference) == events(run.out)) << GetParam().name << ": "
                                                      << FirstDifference(events(reference), events(run.out));
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Scenarios, GoldenOutputs, ::testing::ValuesIn(GoldenCases()), TestName);

}  // namespace
}  // namespace test
