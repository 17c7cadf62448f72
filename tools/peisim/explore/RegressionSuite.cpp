/*
 * Builds a suite in two passes over one shared set of covered blocks, then reports it. The first
 * pass boots and writes a scenario for each outcome class in this process, whether or not it adds
 * blocks. The second deals the points out in chunks to workers, which answer with lines of text,
 * and this process keeps a point only if it adds a block to the set. The kept points are booted
 * once more here, after the pool is done, to fill in their expectations and write their files.
 */
#include "tools/peisim/explore/RegressionSuite.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "sim/execution/BlockMarks.h"
#include "tools/peisim/batch/Batch.h"
#include "tools/peisim/check/Bless.h"
#include "tools/peisim/run/Run.h"
#include "tools/peisim/support/Errors.h"

namespace peisim::explore {
namespace {

// `document` with every boot's expect filled from what it did when booted here.
Json Blessed(Json document, sim::ModuleImage *image) {
  const Scenario scenario = ParseScenario(document.dump());
  BootOptions options;
  options.time_limit_us = TimeLimitUs(5);
  Json &boots = document["boots"];
  // The callback gets each boot's index and uses it to reach the same entry of the document, so
  // the document's boots and the scenario's must stay in the same order. An expect already there
  // is replaced.
  const BootedRun run = BootScenario(scenario, image, options, [&](size_t i, const BootRecord &boot) {
    boots[i]["expect"] = Observed(boot, Json::object());
  });
  // Thrown before the return, so a document only partly filled in is never written.
  if (run.internal_error) throw std::runtime_error(*run.internal_error);
  return document;
}

// Blocks of `seen` that `covered` lacks, added to it; returns how many.
uint32_t Cover(std::vector<bool> &covered, const std::vector<uint32_t> &seen) {
  uint32_t fresh = 0;
  for (const uint32_t block : seen) {
    // A block number past the end of the set is ignored and not counted.
    if (block < covered.size() && !covered[block]) {
      covered[block] = true;
      ++fresh;
    }
  }
  return fresh;
}

uint32_t Count(const std::vector<bool> &blocks) {
  return static_cast<uint32_t>(std::count(blocks.begin(), blocks.end(), true));
}

// "POINT BLOCK BLOCK ...\n" for each point of [from, to) whose boots ran blocks this
// process had not run before.
std::string NewBlocksOfPoints(const Exploration &exploration, sim::ModuleImage *image, uint64_t from, uint64_t to) {
  std::string out;
  std::vector<uint32_t> values;
  BootOptions options;
  options.time_limit_us = TimeLimitUs(5);
  for (uint64_t point = from; point < to; ++point) {
    exploration.Decode(point, values);
    // A fresh copy of the base for each point, so that nothing set for one point carries over to
    // the next.
    Scenario scenario = exploration.base;
    exploration.Apply(values, scenario);
    BootScenario(scenario, image, options, [](size_t, const BootRecord &) {});
    const std::vector<uint32_t> seen = sim::TakeBlocksSeenHere();
    // A point with nothing new gives no line. What counts as new depends on the chunks this
    // process ran before, so the caller has to check the blocks again against the whole suite.
    if (seen.empty()) continue;
    out += std::to_string(point);
    for (const uint32_t block : seen) out += " " + std::to_string(block);
    out += "\n";
  }
  return out;
}

}  // namespace

EmittedSuite EmitSuite(const ScenarioEmitter &emitter, const std::string &name, const Exploration &exploration,
                       const ExploreResult &result, sim::ModuleImage *image, unsigned workers) {
  EmittedSuite suite;
  // A copy taken before anything is booted here, so the suite's own runs can't raise the number it
  // has to reach.
  const std::vector<bool> explored = sim::SeenBlocks();
  suite.explored_blocks = Count(explored);
  // Every block marked again, in this process and in the workers it forks from here on.
  sim::RearmBlockMarks(std::vector<bool>(explored.size(), true));
  // Drops what was recorded so far, so that the first class is credited only with blocks from its
  // own runs.
  sim::TakeBlocksSeenHere();
  std::vector<bool> covered(explored.size());

  for (size_t i = 0; i < result.classes.size(); ++i) {
    const OutcomeClass &c = result.classes[i];
    const Json document = Blessed(RunDocument(exploration, c.first_point, c.first_fail, image), image);
    // Taken after the document has been booted and before the next class boots; otherwise blocks
    // would be credited to the wrong member.
    SuiteMember member{"", c.first_point, c.first_fail, i + 1, Cover(covered, sim::TakeBlocksSeenHere())};
    member.file = emitter.Write(name + "-class-" + std::to_string(i + 1), document);
    suite.members.push_back(member);
  }

  // The points in order, in the workers, each telling the blocks it ran first in its
  // process; a block's first point in point order is the first that tells it.
  const uint64_t points = exploration.points();
  const unsigned pool_size = workers ? workers : batch::CoreCount();
  // About 64 chunks a worker, of 1 to 4096 points each. With 10000 points and 4 workers, 10000 /
  // 256 gives chunks of 39, and rounding up makes 257 chunks, the last with 16 points.
  const uint64_t chunk = std::clamp<uint64_t>(points / (uint64_t{pool_size} * 64), 1, 4096);
  const uint64_t chunks = (points + chunk - 1) / chunk;
  std::vector<uint64_t> added;
  uint64_t next = 0;
  batch::Options pool;
  pool.workers = pool_size;
  batch::RunStream(
      [&](std::string &job) {
        // Dealing stops early once the suite reaches as many blocks as the exploration did.
        // Results of chunks already dealt out may still come in, and Cover decides whether they
        // add anything.
        if (next == chunks || Count(covered) == suite.explored_blocks) return false;
        job = std::to_string(next++);
        return true;
      },
      [&](std::string_view job) {
        const uint64_t i = std::stoull(std::string(job));
        return NewBlocksOfPoints(exploration, image, i * chunk, std::min(points, (i + 1) * chunk));
      },
      [&](uint64_t, batch::Result r) {
        if (r.status != batch::Result::Status::kOk) throw std::runtime_error("a worker failed: " + r.data);
        std::istringstream lines(r.data);
        for (std::string line; std::getline(lines, line);) {
          std::istringstream fields(line);
          uint64_t point;
          fields >> point;
          std::vector<uint32_t> seen;
          for (uint32_t block; fields >> block;) seen.push_back(block);
          // Two workers can both tell the same block, as each knows only its own process. The
          // first result handled here gets it, so the greedy choice depends on results being
          // handled in point order.
          const uint32_t fresh = Cover(covered, seen);
          if (fresh == 0) continue;
          added.push_back(point);
          suite.members.push_back({"", point, "", 0, fresh});
        }
      },
      pool);

  for (SuiteMember &member : suite.members) {
    // Class members already have their file; only the points added for their blocks are still to
    // be written.
    if (member.class_number != 0) continue;
    member.file = emitter.Write(name + "-point-" + std::to_string(member.point),
                                Blessed(RunDocument(exploration, member.point, "", image), image));
  }
  suite.blocks = Count(covered);
  return suite;
}

std::string SuiteReport(const std::string &dir, const EmittedSuite &suite) {
  size_t classes = 0;
  for (const SuiteMember &member : suite.members) classes += member.class_number != 0;
  std::string out = "Suite in " + dir + ": " + std::to_string(suite.members.size()) + " scenarios, " +
                    std::to_string(classes) + (classes == 1 ? " class" : " classes") + " and " +
                    std::to_string(suite.members.size() - classes) + " more points for their blocks\n";
  for (const SuiteMember &member : suite.members) {
    out += "  " + std::filesystem::path(member.file).filename().string() + "  " +
           (member.class_number ? "class " + std::to_string(member.class_number) : std::string("blocks")) +
           ", point " + std::to_string(member.point) + (member.fail.empty() ? "" : ", fail " + member.fail) + ", " +
           std::to_string(member.new_blocks) + (member.new_blocks == 1 ? " new block\n" : " new blocks\n");
  }
  out += "The suite runs " + std::to_string(suite.blocks) + " of the " + std::to_string(suite.explored_blocks) +
         " blocks the exploration ran.\n";
  return out;
}

}  // namespace peisim::explore
