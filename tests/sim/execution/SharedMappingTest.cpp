// Memory shared with the module's process of its own, and made again in a forked worker.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sim/execution/SharedMapping.h"

namespace {

// What a child forked from the process that made the mapping found, as its exit status.
enum ChildSaw { kFreshZero = 0, kInherited = 1, kMovedTwice = 2 };

int ExitStatusOf(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SharedMapping, StaysAtOneAddressInTheProcessThatMadeIt) {
  sim::SharedMapping mapping(4096, "test mapping");
  void *first = mapping.get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(mapping.get(), first);
}

// A forked worker asks for it again: it gets memory of its own, zero, and what it writes
// stays its own; a process that only uses the inherited address (the module's process)
// writes where its parent reads.
TEST(SharedMapping, IsMadeAgainInAForkedProcessThatAsksForIt) {
  sim::SharedMapping mapping(4096, "test mapping");
  auto *parents = static_cast<volatile uint8_t *>(mapping.get());
  parents[0] = 1;

  const pid_t worker = fork();
  ASSERT_GE(worker, 0);
  if (worker == 0) {
    auto *own = static_cast<volatile uint8_t *>(mapping.get());
    const int saw = own[0] == 0 ? kFreshZero : kInherited;
    own[0] = 2;
    _exit(mapping.get() == own ? saw : kMovedTwice);
  }
  EXPECT_EQ(ExitStatusOf(worker), kFreshZero);
  EXPECT_EQ(parents[0], 1);

  const pid_t sharer = fork();
  ASSERT_GE(sharer, 0);
  if (sharer == 0) {
    parents[0] = 3;
    _exit(0);
  }
  EXPECT_EQ(ExitStatusOf(sharer), 0);
  EXPECT_EQ(parents[0], 3);
  EXPECT_EQ(mapping.get(), parents);
}

}  // namespace
