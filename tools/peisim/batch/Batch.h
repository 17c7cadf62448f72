// Runs many independent jobs (scenarios, machine states, power-cut points) in parallel
// worker processes and hands their results back to the caller.
//
// A boot uses process-wide state (signal handlers, the active boot, the image mapping,
// MM7), so jobs never share a process with each other's boots in flight, nor with the
// caller: each worker is a process forked from the caller, running one job at a time, and
// jobs and results travel between them as bytes over a socket. A worker inherits
// everything the caller set up before the run (a parsed scenario, a loaded image), so a
// job only needs to carry what differs from one job to the next; often its index is
// enough. A worker that dies in a job (a crash the boot did not catch) costs that job
// alone: it is reported as kCrashed, and a fresh worker takes over the jobs after it.
//
// The caller's memory holds only the jobs and results in flight (a small window per
// worker, and, for results in job order, those that arrived before an earlier one), so a
// run over millions of jobs costs as much memory as a run over a hundred.
//
// Usage, a job per index:
//
//   batch::Options options;
//   options.workers = jobs;                       // 0: one per core
//   options.progress = batch::ProgressOnTerminal("test");
//   batch::RunIndexed(scenarios.size(),
//       [&](uint64_t i) { return RunOne(scenarios[i]); },   // in a worker process
//       [&](uint64_t i, batch::Result r) { Print(i, r); },  // in the caller, in order
//       options);
//
// or a stream of jobs, when they are made on the fly and are too many to list first:
//
//   batch::RunStream(
//       [&](std::string &job) { if (done) return false; job = NextPoint(); return true; },
//       [&](std::string_view job) { return Explore(job); },
//       [&](uint64_t i, batch::Result r) { Classify(i, r); },
//       options);
#ifndef TOOLS_PEISIM_BATCH_BATCH_H_
#define TOOLS_PEISIM_BATCH_BATCH_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace peisim::batch {

struct Result {
  enum class Status : uint8_t {
    kOk,       // the worker function returned; `data` is what it returned
    kError,    // the worker function threw; `data` is the exception's message
    kCrashed,  // the worker process died in the job; `data` says how ("killed by signal 11")
  };
  Status status = Status::kOk;
  std::string data;
};

struct Progress {
  uint64_t done = 0;   // results delivered so far
  uint64_t total = 0;  // every job, when known (0 when a stream's length is not known)
  bool finished = false;  // the run is over: the last call, made once at its end
};

enum class Order {
  kJobOrder,  // results are delivered in the order of their jobs
  kAsTheyCome,  // each result is delivered as soon as it arrives
};

struct Options {
  unsigned workers = 0;  // worker processes; 0: one per core the process may run on
  Order order = Order::kJobOrder;
  uint64_t total = 0;  // a stream's number of jobs when known, for the progress only
  // Called in the caller after every delivered result, and once more at the end.
  std::function<void(const Progress &)> progress;
  // A worker that holds a job and gives no sign of life (a result, or Alive) for this many
  // seconds is killed, and its job is a kCrashed result that says so; 0: no limit. The
  // caller's own deadline, for a job stuck where nothing in the worker ends it.
  double silence_limit_s = 0;
};

// Runs in a worker process: the job's result, as bytes. May throw (a kError result).
using IndexedWorker = std::function<std::string(uint64_t index)>;
using StreamWorker = std::function<std::string(std::string_view job)>;
// Runs in the caller: stores the next job in `job` and returns true, or returns false
// when there are no more.
using NextJob = std::function<bool(std::string &job)>;
// Runs in the caller with each job's result; `index` counts the jobs from 0.
using OnResult = std::function<void(uint64_t index, Result result)>;

struct Summary {
  unsigned workers = 0;  // the worker processes started: never more than there are jobs
  uint64_t jobs = 0;
  uint64_t errors = 0;   // kError results
  uint64_t crashes = 0;  // kCrashed results
};

// Runs jobs 0..count-1. An exception thrown by `on_result`, `next` or `progress` stops
// the run: the workers are stopped and the exception goes on to the caller. Throws
// std::runtime_error when a worker cannot be started.
Summary RunIndexed(uint64_t count, const IndexedWorker &worker, const OnResult &on_result,
                   const Options &options = {});
Summary RunStream(const NextJob &next, const StreamWorker &worker, const OnResult &on_result,
                  const Options &options = {});

// In a worker, tells the caller that the job is still going (at most a few times a second,
// so it may be called often: after every boot); nothing in any other process.
void Alive();

// A silence limit for workers whose jobs give a sign of life at least every `step_s`
// seconds of CPU time (a boot's time limit): generous, since a loaded machine's clock runs
// well ahead of a worker's CPU time; 0 (none) for steps without a limit.
constexpr double SilenceLimitFor(double step_s) { return step_s > 0 ? 10 * step_s + 30 : 0; }

// The number of cores this process may run on (at least 1).
unsigned CoreCount();

// A progress callback that draws "label  done/total" with a bar on standard error when it
// is a terminal, at most a few times a second, and clears it after the last job; nothing
// when standard error is not a terminal.
std::function<void(const Progress &)> ProgressOnTerminal(std::string label);

}  // namespace peisim::batch

#endif  // TOOLS_PEISIM_BATCH_BATCH_H_
