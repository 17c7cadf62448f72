#include "sim/execution/SharedMapping.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

// This process's id, read once and again in the child of every fork: asked for at every
// boot, where a getpid would be a system call each time.
pid_t g_this_process = 0;

pid_t ThisProcess() {
  static const bool watched = [] {
    pthread_atfork(nullptr, nullptr, [] { g_this_process = getpid(); });
    g_this_process = getpid();
    return true;
  }();
  (void)watched;
  return g_this_process;
}

}  // namespace

SharedMapping::~SharedMapping() {
  if (base_ != nullptr) munmap(base_, bytes_);
}

void *SharedMapping::get() {
  if (owner_ == ThisProcess()) return base_;
  // The one inherited stays the forking process's; this process no longer needs it.
  if (base_ != nullptr) munmap(base_, bytes_);
  base_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (base_ == MAP_FAILED) {
    std::fprintf(stderr, "peisim: %s: ", what_);
    std::perror("cannot map it");
    std::abort();
  }
  owner_ = ThisProcess();
  return base_;
}

}  // namespace sim
