// Coverage of the module's code over every boot of a command (--coverage DIR): which basic
// blocks ran, by one-shot marks on the code (sim/execution/BlockMarks.h), worker processes
// included, and through the build's companion file which source lines and functions they
// hold. Only code of module/ counts.
//
// DIR receives coverage.info (an lcov tracefile), coverage.json (the summary's JSON form)
// and html/ (genhtml's report of the tracefile); the summary table goes to standard output.
#ifndef TOOLS_PEISIM_COVERAGE_COVERAGE_H_
#define TOOLS_PEISIM_COVERAGE_COVERAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/ModuleImage.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/coverage/Companion.h"
#include "tools/peisim/support/Json.h"

namespace peisim {

struct Tally {
  uint32_t hit = 0;
  uint32_t total = 0;
};

// What a run covered of one function or file.
struct FunctionCoverage {
  std::string name;
  uint32_t first_line = 0;
  Tally lines, blocks;
};

struct FileCoverage {
  std::string file;  // as the source tree names it: "module/finalize/Finalize.cpp"
  std::string path;  // where it is read from
  Tally lines, blocks;
  std::vector<FunctionCoverage> functions;  // by first line
  std::vector<std::pair<uint32_t, bool>> line_hits;  // every line with code, and whether it ran
};

struct CoverageSummary {
  std::string build;  // "host" or "image"
  std::string companion;  // its path
  Tally lines, blocks;
  std::vector<FileCoverage> files;  // by name
};

// The coverage of `seen` blocks (by index into the companion's blocks).
CoverageSummary Summarize(const Companion &companion, const std::vector<bool> &seen);

// The summary as JSON (coverage.json), and back; a bad file is a UsageError naming it.
Json SummaryJson(const CoverageSummary &summary);
CoverageSummary SummaryFromJson(const Json &json, const std::string &path);

// The summary table: a line a file, then a line a function, each with lines hit / lines
// and blocks hit / blocks.
std::string SummaryTable(const CoverageSummary &summary);

// The lcov tracefile of the summary.
std::string LcovTracefile(const CoverageSummary &summary);

// The summary that --coverage wrote to `dir` (its coverage.json); a UsageError when there
// is none or it is not one.
CoverageSummary ReadCoverageSummary(const std::string &dir);

// Lines that one run reached and the other did not, file by file.
struct FileDifference {
  std::string file;
  std::vector<uint32_t> only_first, only_second;          // ran on one, has code but did not run on the other
  std::vector<uint32_t> first_no_code, second_no_code;    // ran on one, no code for it on the other
};

struct CoverageDifference {
  std::string first_build, second_build;
  std::vector<FileDifference> files;  // those with a difference, by name
};

CoverageDifference DiffCoverage(const CoverageSummary &first, const CoverageSummary &second);
Json DifferenceJson(const CoverageDifference &difference);
// The differences as text, the runs named by `first` and `second` (their directories).
std::string DifferenceText(const CoverageDifference &difference, const std::string &first, const std::string &second);

// A command's coverage, from set-up before its first boot to the report after its last.
class CoverageRun {
 public:
  // An empty `dir` writes no files (Finish only summarises). Marks the blocks of `image`'s code (nullptr: the host build's module code in peisim),
  // after checking that the companion found for it belongs to that code. Throws
  // UsageError when DIR cannot be written or the companion is missing or another build's.
  CoverageRun(std::string dir, sim::ModuleImage *image, const std::string &image_path);
  ~CoverageRun();
  CoverageRun(const CoverageRun &) = delete;
  CoverageRun &operator=(const CoverageRun &) = delete;

  const Companion &companion() const { return companion_; }

  // Writes DIR's files and, when `table` is set, prints the summary table on standard
  // output. Returns the summary.
  CoverageSummary Finish(bool table);

  // What this run saw, for a shard's results file: the companion (its path and SHA-256)
  // and the indices of the blocks that ran.
  Json Seen() const;

 private:
  std::string dir_;
  Companion companion_;
};

// The coverage of several shards' runs together, written to `dir` as one run's Finish
// writes it.
//
// @param dir    the directory (--coverage of the merge)
// @param seen   every shard's Seen(), with the file it came from for messages
// @param table  whether to print the summary table on standard output
// @return the summary; a UsageError naming the file of a shard that measured its coverage
//         against another companion than the first shard, or when that companion has
//         changed since or is gone
CoverageSummary MergeCoverage(const std::string &dir, const std::vector<std::pair<std::string, const Json *>> &seen,
                              bool table);

}  // namespace peisim

#endif  // TOOLS_PEISIM_COVERAGE_COVERAGE_H_
