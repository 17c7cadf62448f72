/*
 * Shows a run's progress as a single line on standard error, redrawn in place with a carriage
 * return. The callback keeps its last draw time and whether a bar is showing behind shared
 * pointers, so copies of the std::function see the same state.
 */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/peisim/batch/Batch.h"

namespace peisim::batch {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

std::string Line(const std::string &label, const Progress &progress) {
  std::string line = "\r" + label + "  " + std::to_string(progress.done);
  if (progress.total == 0) return line + "\033[K";
  // Integer division rounds down: 50 of 200 fills 50 * 30 / 200 = 7 cells. `done` must not exceed
  // `total`, or the padding count below turns negative.
  const int filled = static_cast<int>(progress.done * kBarWidth / progress.total);
  line += "/" + std::to_string(progress.total) + " [" + std::string(filled, '#') +
          std::string(kBarWidth - filled, ' ') + "]\033[K";
  return line;
}

}  // namespace

std::function<void(const Progress &)> ProgressOnTerminal(std::string label) {
  // An empty function, which Pool::Report tests for before it calls.
  if (!isatty(STDERR_FILENO)) return nullptr;
  using Clock = std::chrono::steady_clock;
  auto last = std::make_shared<Clock::time_point>();
  auto drawn = std::make_shared<bool>(false);
  return [label = std::move(label), last, drawn](const Progress &progress) {
    if (progress.finished) {
      if (*drawn) std::fputs("\r\033[K", stderr);
      *drawn = false;
      return;
    }
    const Clock::time_point now = Clock::now();
    if (*drawn && now - *last < kRedrawEvery) return;
    *last = now;
    *drawn = true;
    std::fputs(Line(label, progress).c_str(), stderr);
    std::fflush(stderr);
  };
}

}  // namespace peisim::batch
