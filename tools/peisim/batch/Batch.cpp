#include "tools/peisim/batch/Batch.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <vector>

namespace peisim::batch {
namespace {

// Jobs sent to a worker before its first result comes back: enough to keep it busy while
// the caller reads, few enough that a crash sends little back to the queue.
constexpr size_t kWindow = 4;
// Results in job order may run this far ahead of the first one still missing, per worker.
constexpr uint64_t kAheadPerWorker = 64;

// A job on the wire: u64 index, u32 length, bytes. A result: u64 index, u8 status, u32
// length, bytes. Both ends are this program, so the byte order is the machine's.
constexpr size_t kJobHeader = 12;
constexpr size_t kResultHeader = 13;

// A result frame's status that is no result: the worker is alive and still in its job.
constexpr uint8_t kAliveStatus = 0xFF;
// How often a worker says so at most.
constexpr std::chrono::milliseconds kAliveEvery{100};

using JobFunction = std::function<std::string(uint64_t index, std::string_view job)>;
using Clock = std::chrono::steady_clock;

// In a worker, the socket its results go back on; -1 in any other process.
int g_results_fd = -1;
Clock::time_point g_last_alive;

template <typename T>
void Put(std::string &out, T value) {
  out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

template <typename T>
T Get(const char *at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

uint32_t Length(size_t size) {
  if (size > UINT32_MAX) throw std::runtime_error("a batch job or result is larger than 4 GiB");
  return static_cast<uint32_t>(size);
}

// --- The worker process -------------------------------------------------------------

bool ReadFully(int fd, char *at, size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteFully(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Runs jobs from `fd` until the caller closes it; never returns.
[[noreturn]] void ServeJobs(int fd, const JobFunction &run) {
  g_results_fd = fd;
  std::string job;
  char header[kJobHeader];
  while (ReadFully(fd, header, sizeof header)) {
    const uint64_t index = Get<uint64_t>(header);
    job.resize(Get<uint32_t>(header + 8));
    if (!ReadFully(fd, job.data(), job.size())) break;
    Result result;
    try {
      result.data = run(index, job);
    } catch (const std::exception &e) {
      result = {Result::Status::kError, e.what()};
    } catch (...) {
      result = {Result::Status::kError, "unknown exception"};
    }
    std::string frame;
    Put(frame, index);
    Put(frame, static_cast<uint8_t>(result.status));
    Put(frame, Length(result.data.size()));
    frame += result.data;
    if (!WriteFully(fd, frame)) break;
  }
  // No destructors and no exit handlers: they belong to the caller's process.
  _exit(0);
}

// --- The caller's side ---------------------------------------------------------------

std::string DescribeDeath(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return "worker killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  }
  if (WIFEXITED(status)) return "worker exited with status " + std::to_string(WEXITSTATUS(status));
  return "worker stopped";
}

struct Job {
  uint64_t index;
  std::string payload;
};

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  Clock::time_point heard;    // its last sign of life while it held jobs
  std::deque<Job> in_flight;  // sent, in the order the worker runs them
  std::string outbox;         // bytes not yet sent
  std::string inbox;          // bytes received, not yet a whole result
};

class Pool {
 public:
  Pool(JobFunction run, std::function<bool(Job &)> next, const OnResult &on_result, const Options &options,
       uint64_t total)
      : run_(std::move(run)), next_(std::move(next)), on_result_(on_result), options_(options), total_(total) {}

  ~Pool() {
    for (Worker &worker : workers_) Stop(worker, SIGKILL);
  }
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  Summary Run(unsigned worker_count) {
    workers_.resize(worker_count);
    summary_.workers = worker_count;
    for (Worker &worker : workers_) Start(worker);
    while (Dispatch()) Exchange();
    for (Worker &worker : workers_) Stop(worker, 0);
    Report(true);
    return summary_;
  }

 private:
  void Start(Worker &worker) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(errno));
    }
    std::fflush(nullptr);  // or the worker would write the caller's buffered output again
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(errno));
    }
    if (pid == 0) {
      close(fds[0]);
      for (const Worker &other : workers_) {
        if (other.fd >= 0) close(other.fd);
      }
      ServeJobs(fds[1], run_);
    }
    close(fds[1]);
    worker = Worker{};
    worker.pid = pid;
    worker.fd = fds[0];
    worker.heard = Clock::now();
  }

  // Ends a worker: signal 0 waits for it to finish after closing its jobs.
  static void Stop(Worker &worker, int signal) {
    if (worker.pid < 0) return;
    if (signal != 0) kill(worker.pid, signal);
    close(worker.fd);
    int status;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
    worker.fd = -1;
  }

  bool MayTake(uint64_t index) const {
    if (options_.order != Order::kJobOrder) return true;
    return index < next_to_deliver_ + kAheadPerWorker * workers_.size();
  }

  bool TakeJob(Job &job) {
    if (!retry_.empty()) {
      job = std::move(retry_.front());
      retry_.pop_front();
      return true;
    }
    if (exhausted_ || !MayTake(next_index_)) return false;
    job.index = next_index_;
    if (!next_(job)) {
      exhausted_ = true;
      return false;
    }
    ++next_index_;
    return true;
  }

  // Hands out jobs to workers with room for them. False when every job is done.
  bool Dispatch() {
    bool busy = false;
    for (Worker &worker : workers_) {
      Job job;
      if (worker.in_flight.empty()) worker.heard = Clock::now();  // its silence counts from its next job
      while (worker.in_flight.size() < kWindow && TakeJob(job)) {
        Put(worker.outbox, job.index);
        Put(worker.outbox, Length(job.payload.size()));
        worker.outbox += job.payload;
        worker.in_flight.push_back(std::move(job));
      }
      busy = busy || !worker.in_flight.empty();
    }
    return busy;
  }

  // Waits until some worker can take bytes or has sent some, and moves them.
  void Exchange() {
    std::vector<pollfd> fds;
    for (const Worker &worker : workers_) {
      fds.push_back({worker.fd, static_cast<short>(POLLIN | (worker.outbox.empty() ? 0 : POLLOUT)), 0});
    }
    if (poll(fds.data(), fds.size(), PollTimeoutMs()) < 0) {
      if (errno == EINTR) return;
      throw std::runtime_error(std::string("batch: poll: ") + std::strerror(errno));
    }
    for (size_t i = 0; i < workers_.size(); ++i) {
      if (fds[i].revents & POLLOUT) Send(workers_[i]);
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Receive(workers_[i]);
    }
    EndSilentWorkers();
  }

  Clock::duration SilenceLimit() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.silence_limit_s));
  }

  // Until the first busy worker's silence runs out; -1 (for ever) without a limit.
  int PollTimeoutMs() const {
    if (options_.silence_limit_s <= 0) return -1;
    const Clock::time_point now = Clock::now();
    Clock::duration wait = SilenceLimit();
    for (const Worker &worker : workers_) {
      if (!worker.in_flight.empty()) wait = std::min(wait, std::max(Clock::duration{}, worker.heard + SilenceLimit() - now));
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
  }

  // A worker that held a job and said nothing for the silence limit is stuck where nothing
  // of its own ends it (a module that stopped the watchdog): its job ends as a crash.
  void EndSilentWorkers() {
    if (options_.silence_limit_s <= 0) return;
    const Clock::time_point now = Clock::now();
    for (Worker &worker : workers_) {
      if (worker.in_flight.empty() || now - worker.heard < SilenceLimit()) continue;
      kill(worker.pid, SIGKILL);
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", options_.silence_limit_s);
      Replace(worker, std::string("worker stopped after ") + limit + " s without a sign of life in its job");
    }
  }

  static void Send(Worker &worker) {
    const ssize_t put = send(worker.fd, worker.outbox.data(), worker.outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A worker that is gone shows up as the end of its results, in Receive.
    if (put > 0) worker.outbox.erase(0, static_cast<size_t>(put));
  }

  void Receive(Worker &worker) {
    char buffer[65536];
    const ssize_t got = recv(worker.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) return Replace(worker);
    worker.heard = Clock::now();
    worker.inbox.append(buffer, static_cast<size_t>(got));
    size_t at = 0;
    while (worker.inbox.size() - at >= kResultHeader) {
      const uint32_t length = Get<uint32_t>(worker.inbox.data() + at + 9);
      if (worker.inbox.size() - at - kResultHeader < length) break;
      if (Get<uint8_t>(worker.inbox.data() + at + 8) == kAliveStatus) {
        at += kResultHeader + length;
        continue;
      }
      Result result;
      result.status = static_cast<Result::Status>(Get<uint8_t>(worker.inbox.data() + at + 8));
      result.data.assign(worker.inbox, at + kResultHeader, length);
      at += kResultHeader + length;
      const uint64_t index = worker.in_flight.front().index;
      worker.in_flight.pop_front();
      Deliver(index, std::move(result));
    }
    worker.inbox.erase(0, at);
  }

  // The worker died: the job it was running crashed (as `why` says, or as its death does),
  // the ones after it go to others.
  void Replace(Worker &worker, const std::string &why = "") {
    close(worker.fd);
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
    worker.fd = -1;
    std::deque<Job> in_flight = std::move(worker.in_flight);
    if (!in_flight.empty()) {
      const uint64_t crashed = in_flight.front().index;
      in_flight.pop_front();
      retry_.insert(retry_.begin(), std::make_move_iterator(in_flight.begin()),
                    std::make_move_iterator(in_flight.end()));
      Deliver(crashed, {Result::Status::kCrashed, why.empty() ? DescribeDeath(status) : why});
    }
    Start(worker);
  }

  void Deliver(uint64_t index, Result result) {
    summary_.jobs++;
    summary_.errors += result.status == Result::Status::kError;
    summary_.crashes += result.status == Result::Status::kCrashed;
    if (options_.order == Order::kAsTheyCome) {
      ++next_to_deliver_;
      on_result_(index, std::move(result));
      Report(false);
      return;
    }
    waiting_.emplace(index, std::move(result));
    for (auto first = waiting_.begin(); first != waiting_.end() && first->first == next_to_deliver_;
         first = waiting_.begin()) {
      Result ready = std::move(first->second);
      waiting_.erase(first);
      on_result_(next_to_deliver_++, std::move(ready));
      Report(false);
    }
  }

  void Report(bool finished) {
    if (options_.progress) options_.progress({next_to_deliver_, total_, finished});
  }

  JobFunction run_;
  std::function<bool(Job &)> next_;
  const OnResult &on_result_;
  const Options &options_;
  uint64_t total_;
  std::vector<Worker> workers_;
  std::deque<Job> retry_;
  std::map<uint64_t, Result> waiting_;  // results in job order that came early
  uint64_t next_index_ = 0;
  uint64_t next_to_deliver_ = 0;
  bool exhausted_ = false;
  Summary summary_;
};

unsigned WorkerCount(const Options &options, uint64_t jobs) {
  const uint64_t wanted = options.workers != 0 ? options.workers : CoreCount();
  return static_cast<unsigned>(std::max<uint64_t>(1, std::min(wanted, jobs)));
}

}  // namespace

void Alive() {
  if (g_results_fd < 0) return;
  const Clock::time_point now = Clock::now();
  if (now - g_last_alive < kAliveEvery) return;
  g_last_alive = now;
  std::string frame;
  Put(frame, uint64_t{0});
  Put(frame, kAliveStatus);
  Put(frame, uint32_t{0});
  WriteFully(g_results_fd, frame);
}

unsigned CoreCount() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

Summary RunIndexed(uint64_t count, const IndexedWorker &worker, const OnResult &on_result, const Options &options) {
  if (count == 0) {
    if (options.progress) options.progress({0, 0, true});
    return {};
  }
  Pool pool([&worker](uint64_t index, std::string_view) { return worker(index); },
            [count](Job &job) { return job.index < count; }, on_result, options, count);
  return pool.Run(WorkerCount(options, count));
}

Summary RunStream(const NextJob &next, const StreamWorker &worker, const OnResult &on_result,
                  const Options &options) {
  Pool pool([&worker](uint64_t, std::string_view job) { return worker(job); },
            [&next](Job &job) { return next(job.payload); }, on_result, options, options.total);
  return pool.Run(WorkerCount(options, options.total != 0 ? options.total : UINT64_MAX));
}

}  // namespace peisim::batch
