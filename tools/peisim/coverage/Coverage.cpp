/*
 * Measures which basic blocks of the module's code ran and turns that into line, block and
 * function counts. CoverageRun checks the companion against the code, arms a mark on each block
 * start, and later reads back one flag per block. Summarize joins those flags with the companion's
 * line table, and the summary it returns feeds the table, the JSON and the lcov tracefile. Runs
 * split into shards save their block indexes with Seen, and MergeCoverage unites them before the
 * same Summarize step. DiffCoverage works on two finished summaries and needs neither marks nor
 * companion.
 */
#include "tools/peisim/coverage/Coverage.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "sim/execution/BlockMarks.h"
#include "sim/support/FileRead.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Sha256.h"

// Declared here because POSIX leaves that to the program; it hands peisim's environment on to
// genhtml.
extern char **environ;

namespace peisim {
namespace {

// Only the module's own code counts.
bool IsModuleFile(const std::string &file) { return file.rfind("module/", 0) == 0; }

// Lines and blocks of one function or file while they are counted.
struct Counting {
  // Line number to whether an instruction of that line ran; the map keeps the lines in order.
  std::map<uint32_t, bool> lines;
  // Indexes into Companion::blocks. These are sets because many instructions share one block,
  // which must count once.
  std::set<size_t> blocks;
  std::set<size_t> blocks_hit;
  // Starts at the largest value so that the first std::min takes the real line.
  uint32_t first_line = UINT32_MAX;
};

// Lines {10: ran, 11: not, 12: ran} give 2 of 3, as a bool adds 0 or 1.
Tally LineTally(const std::map<uint32_t, bool> &lines) {
  Tally tally;
  for (const auto &[line, hit] : lines) {
    ++tally.total;
    tally.hit += hit;
  }
  return tally;
}

Tally BlockTally(const Counting &counting) {
  return {static_cast<uint32_t>(counting.blocks_hit.size()), static_cast<uint32_t>(counting.blocks.size())};
}

Json TallyJson(const Tally &tally) { return {{"hit", tally.hit}, {"total", tally.total}}; }

// A missing key or wrong type throws Json::exception, which SummaryFromJson turns into a
// UsageError.
Tally TallyFromJson(const Json &json) {
  return {json.at("hit").get<uint32_t>(), json.at("total").get<uint32_t>()};
}

std::string Fraction(const Tally &tally) { return std::to_string(tally.hit) + "/" + std::to_string(tally.total); }

// The blocks' instructions: the index of each instruction's block, or none.
std::vector<std::optional<size_t>> BlockOfInstruction(const Companion &companion) {
  std::vector<std::optional<size_t>> block_of(companion.instructions.size());
  // Instructions and blocks are both in address order, so `b` only moves forward and one pass is
  // enough. With blocks [0, 16) and [32, 40), an instruction at 16 moves `b` to the second block,
  // whose start 32 lies beyond it, so it gets none; one at 32 gets block 1.
  size_t b = 0;
  for (size_t i = 0; i < companion.instructions.size(); ++i) {
    const uint32_t at = companion.instructions[i].offset;
    while (b < companion.blocks.size() && companion.blocks[b].second <= at) ++b;
    if (b < companion.blocks.size() && companion.blocks[b].first <= at) block_of[i] = b;
  }
  return block_of;
}

// Hashes the file on disk, not the loaded memory, because the companion lists hashes of image
// files.
std::string ImageSha256(const std::string &path) {
  std::string bytes, error;
  if (!sim::ReadWholeFile(path, sim::kLargestImageFile, "a firmware image", bytes, error)) {
    throw UsageError(path + ": " + error);
  }
  return Sha256Hex(bytes);
}

// Checks that `companion` describes the code to be marked; a UsageError says why not.
void CheckIdentity(const Companion &companion, sim::ModuleImage *image, const std::string &image_path,
                   const std::pair<uint8_t *, size_t> &code) {
  // A null image means that the host build's own module code is measured.
  if (image != nullptr) {
    if (companion.build != "image") {
      throw UsageError(companion.path + ": the companion of a host build, not of an image");
    }
    const std::string sha = ImageSha256(image_path);
    // One matching hash is enough; the name beside it is not compared.
    for (const auto &[name, image_sha] : companion.images) {
      if (image_sha == sha) return;
    }
    throw UsageError(image_path + ": the companion " + companion.path +
                     " belongs to another build of the image (SHA-256 " + sha +
                     " is none of its images'); rebuild them together");
  }
  if (companion.build != "host") throw UsageError(companion.path + ": the companion of an image, not of the host build");
  // This hash is over the code in memory, so the check has to come before the constructor arms
  // marks in that same memory.
  const std::string sha = Sha256Hex(std::string_view(reinterpret_cast<const char *>(code.first), code.second));
  if (sha != companion.code_sha256) {
    throw UsageError(companion.path + ": belongs to another build of peisim (its module code's SHA-256 is " + sha +
                     "); rebuild peisim to write it again");
  }
}

// Runs genhtml over the tracefile; a report it cannot make is said on standard error, and
// the run goes on.
void MakeHtml(const std::string &dir) {
  const std::string info = dir + "/coverage.info", html = dir + "/html";
  std::vector<std::string> argv = {"genhtml", "--quiet", "--output-directory", html, info};
  // posix_spawnp takes an array of char pointers closed by a null. They point into the strings of
  // `argv`, which must stay unchanged until the call is done.
  std::vector<char *> args;
  for (std::string &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps genhtml's own output out of peisim's standard output, where the table goes. Its standard
  // error still shows.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // The error number is the return value, not errno, and `pid` may be used only when it is 0.
  const int spawned = posix_spawnp(&pid, "genhtml", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Waiting also reaps the child. Death by a signal counts as failure just as a nonzero exit
  // status does.
  if (spawned != 0) {
    std::fprintf(stderr, "peisim: no HTML report: genhtml cannot run (%s); scripts/install-deps.sh installs lcov\n",
                 std::strerror(spawned));
  } else if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "peisim: genhtml failed on %s\n", Escaped(info).c_str());
  }
}

// Commit comes last, so an exception from Write leaves the output uncommitted.
void WriteFile(const std::string &option, const std::string &path, const std::string &text) {
  OutputFile out(option, path, OutputFile::Mode::kAtomic);
  out.Write(text);
  out.Commit();
}

}  // namespace

CoverageSummary Summarize(const Companion &companion, const std::vector<bool> &seen) {
  const std::vector<std::optional<size_t>> block_of = BlockOfInstruction(companion);
  std::map<uint32_t, Counting> files;
  std::map<std::pair<uint32_t, std::string>, Counting> functions;
  for (size_t i = 0; i < companion.instructions.size(); ++i) {
    // Instructions outside the blocks have no mark that could show them running, so they are left
    // out of the totals too.
    if (!block_of[i]) continue;
    const size_t block = *block_of[i];
    // A `seen` shorter than the block list leaves the remaining blocks as not run.
    const bool hit = block < seen.size() && seen[block];
    for (const CompanionFrame &frame : companion.instructions[i].frames) {
      if (!IsModuleFile(companion.files[frame.file])) continue;
      // The same facts are entered for the file and for the function. The function's key includes
      // the file, which keeps functions of the same name in two files apart.
      for (Counting *counting : {&files[frame.file], &functions[{frame.file, frame.function}]}) {
        bool &line_hit = counting->lines[frame.line];
        line_hit = line_hit || hit;
        counting->blocks.insert(block);
        if (hit) counting->blocks_hit.insert(block);
        counting->first_line = std::min(counting->first_line, frame.line);
      }
    }
  }
  CoverageSummary summary;
  summary.build = companion.build;
  summary.companion = companion.path;
  // A block with inlined code can belong to several files, so the total is the size of the union,
  // not the sum of the files' counts. A block shared by two files adds 1 to each of them and 1 to
  // the total. Lines belong to one file each and are simply summed.
  std::set<size_t> all_blocks, all_hit;
  for (auto &[file, counting] : files) {
    FileCoverage coverage;
    coverage.file = companion.files[file];
    coverage.path = companion.SourcePath(file);
    coverage.lines = LineTally(counting.lines);
    coverage.blocks = BlockTally(counting);
    coverage.line_hits.assign(counting.lines.begin(), counting.lines.end());
    for (const auto &[key, function] : functions) {
      if (key.first != file) continue;
      coverage.functions.push_back({key.second, function.first_line, LineTally(function.lines), BlockTally(function)});
    }
    // The map gave the functions in name order; readers get them in source order instead.
    std::sort(coverage.functions.begin(), coverage.functions.end(),
              [](const FunctionCoverage &a, const FunctionCoverage &b) { return a.first_line < b.first_line; });
    all_blocks.insert(counting.blocks.begin(), counting.blocks.end());
    all_hit.insert(counting.blocks_hit.begin(), counting.blocks_hit.end());
    summary.lines.hit += coverage.lines.hit;
    summary.lines.total += coverage.lines.total;
    summary.files.push_back(std::move(coverage));
  }
  summary.blocks = {static_cast<uint32_t>(all_hit.size()), static_cast<uint32_t>(all_blocks.size())};
  std::sort(summary.files.begin(), summary.files.end(),
            [](const FileCoverage &a, const FileCoverage &b) { return a.file < b.file; });
  return summary;
}

// The per-line flags are split into two arrays of line numbers, which SummaryFromJson joins again.
// Key names must stay the same in both functions.
Json SummaryJson(const CoverageSummary &summary) {
  Json files = Json::array();
  for (const FileCoverage &file : summary.files) {
    Json functions = Json::array();
    for (const FunctionCoverage &f : file.functions) {
      functions.push_back({{"name", f.name}, {"first_line", f.first_line}, {"lines", TallyJson(f.lines)},
                           {"blocks", TallyJson(f.blocks)}});
    }
    Json hit = Json::array(), missed = Json::array();
    for (const auto &[line, ran] : file.line_hits) (ran ? hit : missed).push_back(line);
    files.push_back({{"file", file.file}, {"path", file.path}, {"lines", TallyJson(file.lines)},
                     {"blocks", TallyJson(file.blocks)}, {"functions", functions}, {"lines_hit", hit},
                     {"lines_missed", missed}});
  }
  return {{"build", summary.build}, {"companion", summary.companion}, {"lines", TallyJson(summary.lines)},
          {"blocks", TallyJson(summary.blocks)}, {"files", files}};
}

// Reads back what SummaryJson wrote, with the stored tallies taken as they are and not counted
// again. `path` only serves the error message.
CoverageSummary SummaryFromJson(const Json &json, const std::string &path) {
  try {
    CoverageSummary summary;
    summary.build = json.at("build").get<std::string>();
    summary.companion = json.at("companion").get<std::string>();
    summary.lines = TallyFromJson(json.at("lines"));
    summary.blocks = TallyFromJson(json.at("blocks"));
    for (const Json &f : json.at("files")) {
      FileCoverage file;
      file.file = f.at("file").get<std::string>();
      file.path = f.at("path").get<std::string>();
      file.lines = TallyFromJson(f.at("lines"));
      file.blocks = TallyFromJson(f.at("blocks"));
      for (const Json &g : f.at("functions")) {
        file.functions.push_back({g.at("name").get<std::string>(), g.at("first_line").get<uint32_t>(),
                                  TallyFromJson(g.at("lines")), TallyFromJson(g.at("blocks"))});
      }
      for (const Json &line : f.at("lines_hit")) file.line_hits.push_back({line.get<uint32_t>(), true});
      for (const Json &line : f.at("lines_missed")) file.line_hits.push_back({line.get<uint32_t>(), false});
      // Joining the two arrays loses line order: hit [3, 7] and missed [5] must become 3, 5, 7
      // again.
      std::sort(file.line_hits.begin(), file.line_hits.end());
      summary.files.push_back(std::move(file));
    }
    return summary;
  } catch (const Json::exception &e) {
    throw UsageError(path + ": not a coverage summary peisim wrote: " + e.what());
  }
}

std::string SummaryTable(const CoverageSummary &summary) {
  // Function names are indented by two and get a field two narrower, so the count columns line up
  // with the file rows.
  constexpr int kNameWidth = 48;
  char line[256];
  std::string table;
  std::snprintf(line, sizeof line, "%-*s %11s %11s\n", kNameWidth, "file / function", "lines", "blocks");
  table += line;
  for (const FileCoverage &file : summary.files) {
    std::snprintf(line, sizeof line, "%-*s %11s %11s\n", kNameWidth, file.file.c_str(), Fraction(file.lines).c_str(),
                  Fraction(file.blocks).c_str());
    table += line;
    for (const FunctionCoverage &f : file.functions) {
      std::snprintf(line, sizeof line, "  %-*s %11s %11s\n", kNameWidth - 2, f.name.c_str(), Fraction(f.lines).c_str(),
                    Fraction(f.blocks).c_str());
      table += line;
    }
  }
  // The block count here can be less than the sum of the rows above, because a block shared by
  // files counts once.
  std::snprintf(line, sizeof line, "%-*s %11s %11s\n", kNameWidth, ("all (" + summary.build + " build)").c_str(),
                Fraction(summary.lines).c_str(), Fraction(summary.blocks).c_str());
  table += line;
  return table;
}

// Marks tell whether code ran, not how often, so the execution counts written are just 1 or 0. SF
// takes the full source path, from which genhtml opens the file.
std::string LcovTracefile(const CoverageSummary &summary) {
  std::string out = "TN:\n";
  for (const FileCoverage &file : summary.files) {
    out += "SF:" + file.path + "\n";
    uint32_t functions_hit = 0;
    for (const FunctionCoverage &f : file.functions) out += "FN:" + std::to_string(f.first_line) + "," + f.name + "\n";
    for (const FunctionCoverage &f : file.functions) {
      // One block that ran makes the function hit, even if its first block is not among them.
      const bool hit = f.blocks.hit > 0;
      functions_hit += hit;
      out += "FNDA:" + std::to_string(hit ? 1 : 0) + "," + f.name + "\n";
    }
    out += "FNF:" + std::to_string(file.functions.size()) + "\nFNH:" + std::to_string(functions_hit) + "\n";
    for (const auto &[line, hit] : file.line_hits) out += "DA:" + std::to_string(line) + "," + (hit ? "1" : "0") + "\n";
    out += "LF:" + std::to_string(file.lines.total) + "\nLH:" + std::to_string(file.lines.hit) + "\nend_of_record\n";
  }
  return out;
}

// `dir` is a directory that WriteCoverage filled; only its coverage.json is needed.
CoverageSummary ReadCoverageSummary(const std::string &dir) {
  const std::string path = dir + "/coverage.json";
  std::string text, error;
  if (!sim::ReadWholeFile(path, 64 << 20, "a coverage summary", text, error)) throw UsageError(path + ": " + error);
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) throw UsageError(path + ": not JSON");
  return SummaryFromJson(json, path);
}

// Files are matched by their name in the companion, not by full path, so builds with different
// source roots can be compared. Lines that neither run reached are not reported.
CoverageDifference DiffCoverage(const CoverageSummary &first, const CoverageSummary &second) {
  CoverageDifference difference{first.build, second.build, {}};
  std::map<std::string, const FileCoverage *> others;
  for (const FileCoverage &file : second.files) others[file.file] = &file;
  std::set<std::string> names;
  for (const FileCoverage &file : first.files) names.insert(file.file);
  for (const FileCoverage &file : second.files) names.insert(file.file);
  std::map<std::string, const FileCoverage *> ones;
  for (const FileCoverage &file : first.files) ones[file.file] = &file;
  // Stands in for a file that one side lacks. It has no lines, so whatever the other side ran
  // there is listed as having no code.
  static const FileCoverage kNone;
  for (const std::string &name : names) {
    const FileCoverage &a = ones.count(name) ? *ones[name] : kNone;
    const FileCoverage &b = others.count(name) ? *others[name] : kNone;
    const std::map<uint32_t, bool> in_a(a.line_hits.begin(), a.line_hits.end());
    const std::map<uint32_t, bool> in_b(b.line_hits.begin(), b.line_hits.end());
    FileDifference d;
    d.file = name;
    // The lines `from` ran that `to` has code for and did not run, or has no code for.
    const auto one_way = [](const std::map<uint32_t, bool> &from, const std::map<uint32_t, bool> &to,
                            std::vector<uint32_t> &not_run, std::vector<uint32_t> &no_code) {
      // If `from` ran 5, 6 and 7, and `to` ran 5, missed 6 and has no entry for 7, then 6 goes to
      // not_run and 7 to no_code.
      for (const auto &[line, ran] : from) {
        if (!ran) continue;
        const auto there = to.find(line);
        if (there == to.end()) {
          no_code.push_back(line);
        } else if (!there->second) {
          not_run.push_back(line);
        }
      }
    };
    // The last argument names the side without code, which is the other side than the one that ran
    // the line. Swapping the two would blame the wrong build.
    one_way(in_a, in_b, d.only_first, d.second_no_code);
    one_way(in_b, in_a, d.only_second, d.first_no_code);
    // Files without a difference are dropped, so an empty list means equal coverage;
    // DifferenceText relies on that.
    if (!d.only_first.empty() || !d.only_second.empty() || !d.first_no_code.empty() || !d.second_no_code.empty()) {
      difference.files.push_back(std::move(d));
    }
  }
  return difference;
}

// The no-code keys name first the side that ran the line, then the side that has no code for it.
Json DifferenceJson(const CoverageDifference &difference) {
  Json files = Json::array();
  for (const FileDifference &d : difference.files) {
    files.push_back({{"file", d.file}, {"only_a", d.only_first}, {"only_b", d.only_second},
                     {"a_only_no_code_in_b", d.second_no_code}, {"b_only_no_code_in_a", d.first_no_code}});
  }
  return {{"a", difference.first_build}, {"b", difference.second_build}, {"files", files}};
}

namespace {

std::string LineList(const std::vector<uint32_t> &lines) {
  std::string text;
  for (uint32_t line : lines) text += (text.empty() ? "" : " ") + std::to_string(line);
  return text;
}

}  // namespace

// `first` and `second` are labels for the two runs and play no part in the comparison.
std::string DifferenceText(const CoverageDifference &difference, const std::string &first, const std::string &second) {
  const std::string a = "A (" + first + ", " + difference.first_build + ")";
  const std::string b = "B (" + second + ", " + difference.second_build + ")";
  if (difference.files.empty()) return "A and B reached the same lines of module/.\n";
  std::string text = "lines of module/ that one run reached and the other did not; A is " + a + ", B is " + b + "\n";
  for (const FileDifference &d : difference.files) {
    text += d.file + "\n";
    const std::pair<const char *, const std::vector<uint32_t> *> rows[] = {
        {"  ran on A only:             ", &d.only_first},
        {"  ran on B only:             ", &d.only_second},
        {"  ran on A, no code on B:    ", &d.second_no_code},
        {"  ran on B, no code on A:    ", &d.first_no_code}};
    for (const auto &[title, lines] : rows) {
      if (!lines->empty()) text += title + LineList(*lines) + "\n";
    }
  }
  return text;
}

namespace {

// A directory that already exists is no error. Callers do this before measuring or merging, so an
// unusable path is reported early.
void MakeCoverageDir(const std::string &dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_directory(dir)) {
    throw UsageError("--coverage: " + dir + ": cannot make the directory: " + error.message());
  }
}

// DIR's files of `summary`, and the table on standard output when `table`.
void WriteCoverage(const std::string &dir, const CoverageSummary &summary, bool table) {
  // The tracefile must be committed before MakeHtml runs, because genhtml reads it from the
  // directory.
  WriteFile("--coverage", dir + "/coverage.info", LcovTracefile(summary));
  WriteFile("--coverage", dir + "/coverage.json", SummaryJson(summary).dump(2) + "\n");
  MakeHtml(dir);
  if (table) {
    std::fputs(SummaryTable(summary).c_str(), stdout);
    // Flushed at once so that the table keeps its place among output written by other means.
    std::fflush(stdout);
  }
}

}  // namespace

// The steps go from cheap refusals to the one that changes state: directory, companion, identity,
// and last the marks. A throwing constructor gets no destructor call, so checks that can fail
// belong before the arming.
CoverageRun::CoverageRun(std::string dir, sim::ModuleImage *image, const std::string &image_path)
    : dir_(std::move(dir)) {
  // The marks' traps are counted in this process; an isolated image takes them in its own.
  if (image != nullptr && image->isolated()) {
    throw UsageError("--coverage counts the image's blocks in peisim's process: not with --isolate");
  }
  // An empty `dir` means that no files are wanted; Finish then just returns the summary.
  if (!dir_.empty()) MakeCoverageDir(dir_);
  const std::string companion_path = image != nullptr ? CompanionPathOf(image_path) : HostCompanionPath();
  if (!std::filesystem::exists(companion_path)) {
    throw UsageError(companion_path + ": no companion file for " +
                     (image != nullptr ? image_path : std::string("peisim's module code")) +
                     ": coverage needs the one its build wrote");
  }
  companion_ = ReadCompanion(companion_path);
  const std::pair<uint8_t *, size_t> code = image != nullptr ? image->memory() : sim::HostModuleCode();
  if (code.first == nullptr) throw UsageError("--coverage: this peisim has no module code section to mark");
  CheckIdentity(companion_, image, image_path, code);
  // Starts are passed in companion order, so flag i of SeenBlocks stands for companion block i, as
  // Summarize and Seen expect.
  std::vector<uint32_t> starts;
  for (const auto &block : companion_.blocks) starts.push_back(block.first);
  const std::string problem = sim::ArmBlockMarks(code.first, code.second, starts);
  if (!problem.empty()) throw UsageError(companion_.path + ": " + problem);
}

// The marks are held outside this object, and disarming takes no argument. The object must
// therefore live as long as the code being measured runs.
CoverageRun::~CoverageRun() { sim::DisarmBlockMarks(); }

// Takes the flags as they stand at the call, so it belongs after the run. It leaves the marks
// armed; the destructor ends them.
CoverageSummary CoverageRun::Finish(bool table) {
  const CoverageSummary summary = Summarize(companion_, sim::SeenBlocks());
  if (dir_.empty()) return summary;
  WriteCoverage(dir_, summary, table);
  return summary;
}

// The record of one shard for MergeCoverage. Flags {no, yes, yes} become [1, 2]. The indexes mean
// something only with the same companion, so its path and hash go along.
Json CoverageRun::Seen() const {
  const std::vector<bool> seen = sim::SeenBlocks();
  std::vector<uint32_t> blocks;
  for (uint32_t i = 0; i < seen.size(); ++i) {
    if (seen[i]) blocks.push_back(i);
  }
  return {{"companion", companion_.path}, {"companion_sha256", companion_.sha256}, {"seen", blocks}};
}

// Unites the shards' blocks: one that ran in a single shard counts as run. `seen` pairs each
// shard's file name, used in messages, with its record, and must not be empty because the first
// entry sets the companion for the rest.
CoverageSummary MergeCoverage(const std::string &dir, const std::vector<std::pair<std::string, const Json *>> &seen,
                              bool table) {
  MakeCoverageDir(dir);
  const auto [first_file, first] = seen.front();
  const std::string path = first->at("companion").get<std::string>();
  const std::string sha = first->at("companion_sha256").get<std::string>();
  if (!std::filesystem::exists(path)) throw UsageError(first_file + ": its coverage was measured against " + path + ", which is gone");
  const Companion companion = ReadCompanion(path);
  // A rebuild may have renumbered the blocks, and old indexes would then mark the wrong lines.
  if (companion.sha256 != sha) {
    throw UsageError(first_file + ": its coverage was measured against " + path + ", which has changed since");
  }
  // Starts with no block seen, at the full size of the companion, so Summarize finds a flag for
  // each block.
  std::vector<bool> all(companion.blocks.size());
  for (const auto &[file, shard] : seen) {
    // Both path and hash must agree with the first shard's; the same content under another path is
    // refused too.
    if (shard->at("companion").get<std::string>() != path || shard->at("companion_sha256").get<std::string>() != sha) {
      throw UsageError(file + ": its coverage was measured against another companion than " + first_file + "'s");
    }
    for (const uint32_t block : shard->at("seen").get<std::vector<uint32_t>>()) {
      // The index comes from a file, so it is tested before it is used to write into the vector.
      // With 10 blocks, 9 is the last one accepted.
      if (block >= all.size()) throw UsageError(file + ": coverage.seen: block " + std::to_string(block) + " is none of the companion's");
      all[block] = true;
    }
  }
  const CoverageSummary summary = Summarize(companion, all);
  WriteCoverage(dir, summary, table);
  return summary;
}

}  // namespace peisim
