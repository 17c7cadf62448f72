// The batch runner: every job runs once, in a process apart from the caller's, its result
// comes back whole and in the order asked for, and a worker that dies costs its job alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/scenario/ScenarioFile.h"
#include "tools/peisim/batch/Batch.h"
#include "tools/peisim/output/TraceWriter.h"

namespace test {
namespace {

using peisim::batch::Options;
using peisim::batch::Order;
using peisim::batch::Progress;
using peisim::batch::Result;
using peisim::batch::RunIndexed;
using peisim::batch::RunStream;

// The number started is the smaller of workers and jobs: 8 workers for 3 jobs start 3, and 4
// workers for no jobs start none.
struct PoolShape {
  const char *name;
  unsigned workers;
  uint64_t jobs;
  unsigned started;  // the workers a run of the jobs starts
};

void PrintTo(const PoolShape &shape, std::ostream *out) { *out << shape.name; }

class BatchShapes : public ::testing::TestWithParam<PoolShape> {};

// The function runs in a worker, while the delivery callback runs in this process and can
// therefore fill the vectors. The order is left at its default here, which is the order of the
// jobs.
TEST_P(BatchShapes, DeliversEveryResultOnceInJobOrder) {
  std::vector<uint64_t> order;
  std::vector<std::string> results;
  Options options;
  options.workers = GetParam().workers;
  const auto summary = RunIndexed(
      GetParam().jobs, [](uint64_t i) { return std::to_string(i * i); },
      [&](uint64_t i, Result r) {
        // ASSERT inside a lambda leaves the lambda and not the test, so a failed job adds nothing
        // to the vectors and the size check after the run fails too.
        ASSERT_EQ(r.status, Result::Status::kOk) << r.data;
        order.push_back(i);
        results.push_back(r.data);
      },
      options);
  ASSERT_EQ(order.size(), GetParam().jobs);
  for (uint64_t i = 0; i < GetParam().jobs; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_EQ(results[i], std::to_string(i * i));
  }
  EXPECT_EQ(summary.jobs, GetParam().jobs);
  EXPECT_EQ(summary.workers, GetParam().started);
  EXPECT_EQ(summary.errors + summary.crashes, 0u);
}

TEST_P(BatchShapes, AsTheyComeDeliversEveryResultOnce) {
  // A multiset keeps duplicates, so a result delivered twice shows as a count of 2. A set would
  // hide it.
  std::multiset<uint64_t> seen;
  Options options;
  options.workers = GetParam().workers;
  options.order = Order::kAsTheyCome;
  RunIndexed(
      GetParam().jobs, [](uint64_t i) { return std::to_string(i); },
      [&](uint64_t i, Result r) {
        EXPECT_EQ(r.data, std::to_string(i));
        seen.insert(i);
      },
      options);
  // The right total together with a count of one for every index rules out results that are
  // missing, repeated or out of range.
  ASSERT_EQ(seen.size(), GetParam().jobs);
  for (uint64_t i = 0; i < GetParam().jobs; ++i) EXPECT_EQ(seen.count(i), 1u) << i;
}

INSTANTIATE_TEST_SUITE_P(, BatchShapes,
                         ::testing::Values(PoolShape{"NoJobs", 4, 0, 0}, PoolShape{"OneJob", 4, 1, 1},
                                           PoolShape{"OneWorker", 1, 50, 1},
                                           PoolShape{"MoreWorkersThanJobs", 8, 3, 3},
                                           // far more jobs than the results that may wait in order
                                           PoolShape{"ManyJobs", 3, 5000, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Batch, JobsRunInAnotherProcessThanTheCallers) {
  // Each worker increments its own copy of this variable, so the caller's copy must still be 0
  // after ten jobs. Together with the differing process ids, this shows that a job cannot change
  // the caller's memory.
  static int touched = 0;
  const pid_t caller = getpid();
  RunIndexed(
      10,
      [caller](uint64_t) {
        ++touched;
        return std::string(getpid() != caller ? "apart" : "same");
      },
      [](uint64_t, Result r) { EXPECT_EQ(r.data, "apart"); });
  EXPECT_EQ(touched, 0);
}

TEST(Batch, StreamCarriesLargeJobsAndResultsWhole) {
  // Larger than a socket's buffer both ways, so that both ends must take turns.
  const std::vector<size_t> sizes = {0, 1, 3 << 20, 17, 1 << 20};
  size_t next = 0;
  std::vector<std::string> got;
  Options options;
  options.workers = 2;
  RunStream(
      [&](std::string &job) {
        // The end of the jobs is told by returning false, not by what is in the string.
        if (next == sizes.size()) return false;
        // Each job is filled with a letter of its own, from a to e, so a result that reached the
        // wrong job or was mixed with another would differ in content as well as in length.
        job.assign(sizes[next], static_cast<char>('a' + next));
        ++next;
        return true;
      },
      [](std::string_view job) { return std::string(job) + std::string(job); },
      [&](uint64_t, Result r) { got.push_back(std::move(r.data)); }, options);
  ASSERT_EQ(got.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(got[i], std::string(2 * sizes[i], static_cast<char>('a' + i))) << "job " << i;
  }
}

// Jobs 7 and 8 are neighbours, so both workers may be down at about the same time, and the run
// must still get through the other jobs. Job 20 covers a worker that exits without a signal.
TEST(Batch, AWorkerThatDiesCostsItsJobAlone) {
  std::vector<Result> results;
  Options options;
  options.workers = 2;
  const auto summary = RunIndexed(
      40,
      [](uint64_t i) {
        if (i == 7 || i == 8) {
          signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would make it an exit
          raise(SIGSEGV);
        }
        if (i == 20) _exit(3);
        return std::to_string(i);
      },
      [&](uint64_t, Result r) { results.push_back(std::move(r)); }, options);
  // The dead workers' jobs still deliver a result each, so all 40 are there and the position in
  // the vector is the job's number.
  ASSERT_EQ(results.size(), 40u);
  for (uint64_t i = 0; i < 40; ++i) {
    if (i == 7 || i == 8) {
      EXPECT_EQ(results[i].status, Result::Status::kCrashed);
      // Just the start of the text is compared, since rfind from position 0 can match nowhere
      // else, and what follows the signal number is left open.
      EXPECT_EQ(results[i].data.rfind("worker killed by signal 11", 0), 0u) << results[i].data;
    } else if (i == 20) {
      EXPECT_EQ(results[i].status, Result::Status::kCrashed);
      EXPECT_EQ(results[i].data, "worker exited with status 3");
    } else {
      EXPECT_EQ(results[i].status, Result::Status::kOk) << i << ": " << results[i].data;
      EXPECT_EQ(results[i].data, std::to_string(i));
    }
  }
  // Jobs 7, 8 and 20. A worker that exits with a status counts as a crash as much as one killed by
  // a signal.
  EXPECT_EQ(summary.crashes, 3u);
}

// The caller's own deadline: a job stuck where nothing in its worker ends it (its signals
// blocked, its watchdog stopped) is a crash after the silence limit, and the run goes on;
// a job that takes longer but says it is alive is not.
TEST(Batch, AWorkerSilentForTheLimitIsEndedAndAnAliveOneIsNot) {
  std::vector<Result> results;
  Options options;
  options.workers = 2;
  options.silence_limit_s = 0.5;
  RunIndexed(
      6,
      [](uint64_t i) {
        if (i == 1) {
          sigset_t all;
          // SIGKILL and SIGSTOP cannot be blocked even by a full set, so the caller can still end
          // this worker.
          sigfillset(&all);
          sigprocmask(SIG_BLOCK, &all, nullptr);
          for (;;) pause();
        }
        if (i == 4) {
          // Twelve steps of 0.1 s take at least 1.2 s, more than twice the limit, but the worker
          // speaks up after each step. The limit is on silence and not on the length of a job.
          for (int step = 0; step < 12; ++step) {
            usleep(100'000);
            peisim::batch::Alive();
          }
        }
        return std::to_string(i);
      },
      [&](uint64_t, Result r) { results.push_back(std::move(r)); }, options);
  ASSERT_EQ(results.size(), 6u);
  for (uint64_t i = 0; i < 6; ++i) {
    if (i == 1) {
      EXPECT_EQ(results[i].status, Result::Status::kCrashed);
      // The limit set above appears in the message, so the two must change together.
      EXPECT_EQ(results[i].data, "worker stopped after 0.5 s without a sign of life in its job");
    } else {
      EXPECT_EQ(results[i].status, Result::Status::kOk) << i << ": " << results[i].data;
      EXPECT_EQ(results[i].data, std::to_string(i));
    }
  }
}

// An exception in the function becomes an error result with the exception's text as its data, and
// the job after it still runs. It is counted under errors, apart from the crashes of workers that
// die.
TEST(Batch, AWorkerFunctionThatThrowsGivesAnErrorResult) {
  std::vector<Result> results;
  const auto summary = RunIndexed(
      3,
      [](uint64_t i) -> std::string {
        if (i == 1) throw std::runtime_error("no such point");
        return "fine";
      },
      [&](uint64_t, Result r) { results.push_back(std::move(r)); });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].status, Result::Status::kOk);
  EXPECT_EQ(results[1].status, Result::Status::kError);
  EXPECT_EQ(results[1].data, "no such point");
  EXPECT_EQ(results[2].data, "fine");
  EXPECT_EQ(summary.errors, 1u);
}

// Five jobs give six calls: one for each result, with done going from 1 to 5, and a last one that
// repeats the 5 with finished set. Code that shows progress must not take done equal to total for
// the end, as the fifth call has that too and is not finished.
TEST(Batch, ProgressCountsEveryResultThenFinishes) {
  std::vector<Progress> calls;
  Options options;
  options.progress = [&](const Progress &p) { calls.push_back(p); };
  RunIndexed(
      5, [](uint64_t) { return std::string(); }, [](uint64_t, Result) {}, options);
  ASSERT_EQ(calls.size(), 6u);
  for (uint64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(calls[i].done, i + 1);
    EXPECT_EQ(calls[i].total, 5u);
    EXPECT_FALSE(calls[i].finished);
  }
  EXPECT_TRUE(calls[5].finished);
  EXPECT_EQ(calls[5].done, 5u);
}

TEST(Batch, AnExceptionFromTheCallersSideStopsTheRun) {
  // Results 0 to 10 are delivered and the eleventh throws after it has been counted, so 11 also
  // shows that no result is delivered once the callback has thrown. The exception reaches the
  // caller of RunIndexed with its type kept.
  uint64_t delivered = 0;
  EXPECT_THROW(RunIndexed(
                   1000, [](uint64_t i) { return std::to_string(i); },
                   [&](uint64_t i, Result) {
                     ++delivered;
                     if (i == 10) throw std::runtime_error("enough");
                   }),
               std::runtime_error);
  EXPECT_EQ(delivered, 11u);
}

// Boots use process-wide state; in workers, each gives the trace it gives alone.
TEST(Batch, BootsInWorkersGiveTheTraceOfABootAlone) {
  const std::vector<peisim::EmbeddedFile> &files = peisim::EmbeddedScenarioFiles();
  // The index wraps around the embedded scenarios, so any job number gives a scenario and the same
  // function serves for both the reference traces and the workers.
  const auto boot = [&](uint64_t i) {
    const peisim::Scenario scenario = peisim::ParseScenario(files[i % files.size()].text);
    // One machine runs all boots of a scenario, so a later boot starts from what the earlier ones
    // left in it. A new job gets a new machine.
    sim::Machine machine(scenario.machine);
    std::string trace;
    for (const sim::BootPlan &plan : scenario.boots()) {
      machine.RunBoot(plan);
      for (const sim::TraceEvent event : machine.trace()) trace += peisim::TraceLine(event) + "\n";
    }
    return trace;
  };
  std::vector<std::string> alone;
  // The reference traces are made first, in this process, one scenario after another.
  for (uint64_t i = 0; i < files.size(); ++i) alone.push_back(boot(i));
  Options options;
  options.workers = 4;
  RunIndexed(
      files.size() * 6, boot,
      [&](uint64_t i, Result r) {
        ASSERT_EQ(r.status, Result::Status::kOk) << r.data;
        EXPECT_EQ(r.data, alone[i % files.size()]) << files[i % files.size()].stem;
      },
      options);
}

}  // namespace
}  // namespace test
