// A scenario file as a run reads it twice: copied into an unlinked scratch file as it is
// read, so that the second reading sees what the first did, whatever happens to the file
// or wherever it came from (standard input too); in memory when no scratch file can be made.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/scenario/ScenarioFile.h"
#include "tools/peisim/scenario/ScenarioSource.h"

namespace test {
namespace {

using peisim::Expectation;
using peisim::Scenario;
using peisim::ScenarioSource;

std::vector<std::string> Modes(const Scenario &scenario) {
  std::vector<std::string> modes;
  scenario.ForEachBoot([&](size_t, const sim::BootPlan &plan, const std::optional<Expectation> &) {
    modes.push_back(std::to_string(plan.boot_mode) + (plan.set.keys.empty() ? "" : " keys"));
    return true;
  });
  return modes;
}

// Sets TMPDIR for a test, and puts back what it was.
class TmpDir {
 public:
  explicit TmpDir(const std::string &dir) {
    if (const char *was = std::getenv("TMPDIR")) was_ = was;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpDir() {
    if (was_) {
      setenv("TMPDIR", was_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> was_;
};

TEST(ScenarioSource, AFileChangedDuringTheRunStillGivesTheBootsFirstRead) {
  ScratchDir dir;
  const std::string path = dir.Write("s.json", R"({"boots": [{"boot_mode": 17}, {}, {"boot_mode": 32}]})");
  const std::vector<std::string> first = {"17", "0", "32"};
  for (const bool removed : {false, true}) {
    const Scenario scenario = peisim::ParseStreamedScenarioFile(peisim::FindScenario(path));
    ASSERT_TRUE(scenario.streamed()->source->spilled());
    dir.Write("s.json", R"({"boots": [{"boot_mode": 1}]})");
    if (removed) std::filesystem::remove(path);
    EXPECT_EQ(Modes(scenario), first) << (removed ? "removed" : "rewritten");
    dir.Write("s.json", R"({"boots": [{"boot_mode": 17}, {}, {"boot_mode": 32}]})");
  }
}

TEST(ScenarioSource, TheScratchFileHasNoNameAndTheTextIsNotInMemory) {
  ScratchDir dir;
  const std::filesystem::path scratch = dir.path() / "tmp";
  std::filesystem::create_directory(scratch);
  const TmpDir tmp(scratch.string());
  const std::string text = R"({"boots": [{}]})";
  const std::shared_ptr<const ScenarioSource> source = ScenarioSource::Read(dir.Write("s.json", text));
  EXPECT_TRUE(source->spilled());
  EXPECT_EQ(source->Whole(), text);
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

TEST(ScenarioSource, WithoutAScratchFileKeepsTheTextInMemory) {
  ScratchDir dir;
  const TmpDir tmp((dir.path() / "missing").string());
  const std::string text = R"({"boots": [{"boot_mode": 17}, {}]})";
  const std::shared_ptr<const ScenarioSource> source = ScenarioSource::Read(dir.Write("s.json", text));
  EXPECT_FALSE(source->spilled());
  EXPECT_EQ(source->Whole(), text);
  EXPECT_EQ(Modes(peisim::ParseScenarioStreamed(source)), (std::vector<std::string>{"17", "0"}));
}

TEST(ScenarioSource, AScratchFileThatFillsUpHandsItsTextToMemory) {
  ScratchDir dir;
  const std::string text = "{\"name\": \"" + std::string(200000, 'n') + "\", \"boots\": [{\"boot_mode\": 17}]}";
  const std::string path = dir.Write("s.json", text);
  // Files this process writes stop growing at 100 KB (a full disk, as far as the copy can
  // tell): the copy takes one chunk and part of the next before a write fails.
  struct rlimit was {};
  getrlimit(RLIMIT_FSIZE, &was);
  const struct rlimit full = {100000, was.rlim_max};
  const sighandler_t signal_was = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &full);
  const std::shared_ptr<const ScenarioSource> source = ScenarioSource::Read(path);
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, signal_was);
  EXPECT_FALSE(source->spilled());
  EXPECT_EQ(source->Whole(), text);
  EXPECT_EQ(Modes(peisim::ParseScenarioStreamed(source)), std::vector<std::string>{"17"});
}

// Boots of every length, across the chunks the text is read in, some holding brackets and
// quotes in their strings.
std::string LongScenario() {
  std::string text = "{\"name\": \"" + std::string(65530, 'n') + "\", \"boots\": [";
  for (int i = 0; i < 20000; ++i) {
    if (i) text += i % 7 ? ", " : ",\n";
    if (i % 3 == 0) {
      text += R"({"set": {"keys": {"]\"}[": ")" + std::string(2 * (i % 50), 'a') + "\"}}}";
    } else {
      text += "{\"boot_mode\": " + std::to_string(i % 40) + "}";
    }
  }
  return text + "]}";
}

TEST(ScenarioSource, BootsAcrossChunksReadAsTheWholeDocumentDoes) {
  ScratchDir dir;
  const std::string text = LongScenario();
  const Scenario streamed = peisim::ParseStreamedScenarioFile(peisim::FindScenario(dir.Write("s.json", text)));
  EXPECT_TRUE(streamed.streamed()->split);
  EXPECT_EQ(Modes(streamed), Modes(peisim::ParseScenario(text)));
}

TEST(ScenarioSource, StandardInputRunsAsTheFileDoes) {
  ScratchDir dir;
  const std::string file =
      dir.Write("s.json", R"({"name": "stdin", "boots": [{"boot_mode": "BOOT_ON_S3_RESUME"}, {}, {}]})");
  const Invocation from_file = RunPeisim({"run", file, "--trace", "-"});
  const Invocation from_stdin = RunPeisim({"run", "-", "--trace", "-"}, file);
  EXPECT_EQ(from_stdin.exit_code, 0);
  EXPECT_EQ(from_stdin.err, "");
  EXPECT_EQ(from_stdin.out, from_file.out);
  EXPECT_EQ(ParseLines(from_stdin.out).back()["boot"], 3);

  const std::string bad = dir.Write("bad.json", "{\"boots\": [{},\n {\"boot_mode\": 1,}]}");
  const Invocation refused = RunPeisim({"run", "-"}, bad);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err,
            "peisim: <stdin>: line 2, column 18: not valid JSON: unexpected '}'; expected string literal\n");
}

}  // namespace
}  // namespace test
