// --coverage: the module's lines, functions and blocks that a command's boots ran, on the
// host build and on the image, from the build's companion file; a companion of another
// build is refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sim/support/ImageFormat.h"
#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/support/Sha256.h"

namespace test {
namespace {

std::string Scenario(const std::string &name) { return std::string(PEISIM_SCENARIOS_DIR) + "/" + name; }

// Runs `args` with --coverage into a directory of `dir` and returns its coverage.json.
peisim::Json Covered(const ScratchDir &dir, std::vector<std::string> args, const std::vector<std::string> &build) {
  static int runs = 0;
  const std::string out = (dir.path() / ("out" + std::to_string(++runs))).string();
  args.insert(args.end(), build.begin(), build.end());
  args.insert(args.end(), {"--coverage", out});
  const Invocation run = RunPeisim(args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(out + "/coverage.info"));
  EXPECT_TRUE(std::filesystem::exists(out + "/html/index.html")) << run.err;
  return peisim::Json::parse(ReadText(out + "/coverage.json"));
}

const peisim::Json *Function(const peisim::Json &coverage, const std::string &file, const std::string &name) {
  for (const peisim::Json &f : coverage["files"]) {
    if (f["file"] != file) continue;
    for (const peisim::Json &function : f["functions"]) {
      if (function["name"] == name) return &function;
    }
  }
  return nullptr;
}

bool LineRan(const peisim::Json &coverage, const std::string &file, int line) {
  for (const peisim::Json &f : coverage["files"]) {
    if (f["file"] != file) continue;
    for (const peisim::Json &hit : f["lines_hit"]) {
      if (hit == line) return true;
    }
  }
  return false;
}

class CoverageKnownLines : public ::testing::TestWithParam<std::vector<std::string>> {};

// A boot that stops before finalisation leaves OnFinalize's body unrun; one that finalises
// runs all of it.
TEST_P(CoverageKnownLines, OnFinalizeRunsOnlyWhenTheBootFinalises) {
  ScratchDir dir;
  const std::string unfinished = dir.Write("unfinished.json", R"({"machine": {"cmos": {"0xAC": 2}},
      "boots": [{"sequence": ["dispatch", "early_handoff", "memory_discovered"]}]})");
  const peisim::Json before = Covered(dir, {"run", unfinished}, GetParam());
  const peisim::Json after = Covered(dir, {"run", Scenario("recovery-road.json")}, GetParam());
  const peisim::Json *none = Function(before, "module/finalize/Finalize.cpp", "OnFinalize");
  const peisim::Json *all = Function(after, "module/finalize/Finalize.cpp", "OnFinalize");
  ASSERT_NE(none, nullptr);
  ASSERT_NE(all, nullptr);
  EXPECT_GT((*none)["lines"]["total"], 0);
  EXPECT_EQ((*none)["lines"]["hit"], 0);
  EXPECT_EQ((*none)["blocks"]["hit"], 0);
  EXPECT_EQ((*all)["lines"]["hit"], (*all)["lines"]["total"]);
}

// The pattern player's loop calls the stall PPI at every step: without that PPI it never
// runs, with it (request 1 shows pattern 0) it does.
TEST_P(CoverageKnownLines, ThePatternLoopRunsOnlyWithAStallPpi) {
  ScratchDir dir;
  const std::string text = ReadText(Scenario("request-one.json"));
  peisim::Json scenario = peisim::Json::parse(text);
  scenario["boots"][0].erase("expect");
  scenario["boots"][0]["absent"] = {"EFI_PEI_STALL_PPI"};
  const std::string no_stall = dir.Write("no-stall.json", scenario.dump());
  const peisim::Json without = Covered(dir, {"run", no_stall}, GetParam());
  const peisim::Json with = Covered(dir, {"run", Scenario("request-one.json")}, GetParam());
  const std::string indicator = "module/indicator/Indicator.cpp";
  // for (Index ...) { Step = RunStep(...); IndicatorStep(...); }, inside the loop over the
  // pattern's runs, whose set-up the image's compiler may move before the PPI is looked for.
  for (const int line : {151, 152, 153}) {
    EXPECT_FALSE(LineRan(without, indicator, line)) << line;
    EXPECT_TRUE(LineRan(with, indicator, line)) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, CoverageKnownLines, ::testing::ValuesIn(Builds()),
                         [](const auto &info) { return info.param.empty() ? "Host" : "Image"; });

#if defined(BOOTSTATE_MODULE_LIBRARY) && defined(NM_PROGRAM)
// The functions the module's host objects define, by their short names, as nm lists them.
std::set<std::string> DefinedFunctions() {
  std::set<std::string> names;
  std::FILE *nm = popen(NM_PROGRAM " -C --defined-only " BOOTSTATE_MODULE_LIBRARY, "r");
  if (nm == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string text(line);
    const size_t kind = text.find(' ');
    if (kind == std::string::npos || kind + 3 > text.size() || (text[kind + 1] != 'T' && text[kind + 1] != 't')) continue;
    std::string name = text.substr(kind + 3);
    const std::string anonymous = "(anonymous namespace)::";
    if (name.rfind(anonymous, 0) == 0) name.erase(0, anonymous.size());
    name = name.substr(0, name.find('('));
    if (const size_t scope = name.rfind("::"); scope != std::string::npos) name.erase(0, scope + 2);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    if (!name.empty()) names.insert(name);
  }
  pclose(nm);
  return names;
}
#endif

// The summary of the built-in suite names every function that the module's host objects
// define, and genhtml reads its tracefile.
TEST(CoverageSummary, TheSuiteNamesEveryFunctionOfTheModule) {
  ScratchDir dir;
  for (const std::vector<std::string> &build : Builds()) {
    const peisim::Json coverage = Covered(dir, {"test", PEISIM_SCENARIOS_DIR}, build);
    std::set<std::string> named;
    for (const peisim::Json &f : coverage["files"]) {
      for (const peisim::Json &function : f["functions"]) named.insert(function["name"]);
    }
    for (const char *function : {"BootStatePeimEntry", "OnEarlyHandoff", "OnMemoryDiscovered", "OnFinalize",
                                 "PlayPattern", "ScrubHibernateSignature", "CountBootAttempt", "RecordBootCode",
                                 "PublishBootStateHobs", "CopyBytes", "FindGuidHob", "ReadCmosByte"}) {
      EXPECT_EQ(named.count(function), 1u) << function << (build.empty() ? " (host)" : " (image)");
    }
#if defined(BOOTSTATE_MODULE_LIBRARY) && defined(NM_PROGRAM)
    // On the host build, every function the module's objects define (the image's link
    // inlines many of them away).
    if (build.empty()) {
      const std::set<std::string> defined = DefinedFunctions();
      ASSERT_GT(defined.size(), 40u);
      for (const std::string &function : defined) EXPECT_EQ(named.count(function), 1u) << function << " (host)";
    }
#endif
    EXPECT_GT(coverage["lines"]["hit"], 0);
    EXPECT_LE(coverage["lines"]["hit"], coverage["lines"]["total"]);
  }
}

// bench --coverage times every build a second time with the marks in, and leaves them out
// without the flag.
TEST(CoverageBench, TimesEachBuildAgainWithTheMarksIn) {
  for (const std::vector<std::string> &build : Builds()) {
    std::vector<std::string> args = {"bench", "recovery-road", "--boots", "3", "--json", "--coverage"};
    args.insert(args.end(), build.begin(), build.end());
    const Invocation bench = RunPeisim(args);
    ASSERT_EQ(bench.exit_code, 0) << bench.err;
    const peisim::Json figures = peisim::Json::parse(bench.out)["scenarios"][0];
    for (const char *which : {"host", "image"}) {
      if (std::string(which) == "image" && build.empty()) {
        EXPECT_FALSE(figures.contains("image"));
        continue;
      }
      const peisim::Json &covered = figures[which]["coverage"];
      EXPECT_GT(covered["first_boot_us"].get<double>(), 0) << which;
      EXPECT_EQ(covered["after"]["boots"], 3) << which;
    }
  }
  const Invocation plain = RunPeisim({"bench", "recovery-road", "--boots", "1", "--json"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_FALSE(peisim::Json::parse(plain.out)["scenarios"][0]["host"].contains("coverage"));
}

#ifdef BOOTSTATE_IMAGE_TE
// An image whose companion is of another build, or that has none, gets no coverage.
TEST(CoverageCompanion, AnotherBuildsCompanionIsRefused) {
  ScratchDir dir;
  const std::filesystem::path image = dir.path() / "BootStatePei.te";
  std::filesystem::copy_file(BOOTSTATE_IMAGE_TE, image);
  const std::string out = (dir.path() / "out").string();
  const std::vector<std::string> args = {"run", Scenario("recovery-road.json"), "--image", image.string(),
                                         "--coverage", out};
  const Invocation none = RunPeisim(args);
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("no companion file"), std::string::npos) << none.err;

  peisim::Json companion = peisim::Json::parse(ReadText(BOOTSTATE_IMAGE_COMPANION));
  for (peisim::Json &entry : companion["images"]) entry["sha256"] = std::string(64, '0');
  dir.Write("BootStatePei.companion.json", companion.dump());
  const Invocation other = RunPeisim(args);
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_NE(other.err.find("belongs to another build"), std::string::npos) << other.err;
  EXPECT_FALSE(std::filesystem::exists(out + "/coverage.info"));
}
#endif

#ifdef BOOTSTATE_IMAGE_COMPANION
// The shipped images carry no debug data, and the companion names exactly them; the second
// link that gave the companion its lines has the shipped code at the start of its own.
TEST(CoverageCompanion, TheShippedImagesCarryNoDebugDataAndTheCompanionNamesThem) {
  namespace fmt = sim::image_format;
  const peisim::Json companion = peisim::Json::parse(ReadText(BOOTSTATE_IMAGE_COMPANION));
  std::set<std::string> named;
  for (const peisim::Json &entry : companion["images"]) named.insert(entry["sha256"].get<std::string>());
  const std::string debug_text = ReadText(BOOTSTATE_IMAGE_DEBUG_PE32);
  const std::vector<uint8_t> debug(debug_text.begin(), debug_text.end());
  std::string error;
  const std::optional<fmt::Headers> debug_headers = fmt::ParseHeaders(debug, &error);
  ASSERT_TRUE(debug_headers) << error;
  EXPECT_GT(debug_headers->debug.size, 0u);
  for (const char *path : {PEISIM_IMAGES}) {
    const std::string text = ReadText(path);
    EXPECT_EQ(named.count(peisim::Sha256Hex(text)), 1u) << path;
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const std::optional<fmt::Headers> headers = fmt::ParseHeaders(bytes, &error);
    ASSERT_TRUE(headers) << path << ": " << error;
    EXPECT_EQ(headers->debug.size, 0u) << path;
    for (const fmt::Section &section : headers->sections) {
      EXPECT_TRUE(section.name == ".text" || section.name == ".reloc") << path << ": " << section.name;
      if (section.name != ".text") continue;
      const fmt::Section &linked = debug_headers->sections.front();
      ASSERT_EQ(linked.name, ".text");
      ASSERT_EQ(linked.rva, section.rva);
      const size_t size = std::min(section.raw_size, section.virtual_size);
      ASSERT_GE(linked.raw_size, size);
      EXPECT_TRUE(std::equal(bytes.begin() + headers->FileOffset(section.raw_offset),
                             bytes.begin() + headers->FileOffset(section.raw_offset) + size,
                             debug.begin() + debug_headers->FileOffset(linked.raw_offset)))
          << path;
    }
  }
}
#endif

}  // namespace
}  // namespace test
