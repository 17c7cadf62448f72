#include "sim/execution/SharedMapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sim {

SharedMapping::~SharedMapping() {
  if (base_ != nullptr) munmap(base_, bytes_);
}

void *SharedMapping::get() {
  if (owner_ == getpid()) return base_;
  // The one inherited stays the forking process's; this process no longer needs it.
  if (base_ != nullptr) munmap(base_, bytes_);
  base_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (base_ == MAP_FAILED) {
    std::fprintf(stderr, "peisim: %s: ", what_);
    std::perror("cannot map it");
    std::abort();
  }
  owner_ = getpid();
  return base_;
}

}  // namespace sim
