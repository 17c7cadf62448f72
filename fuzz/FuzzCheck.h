// What the fuzz targets share: a failed check stops the run with a message, so that
// libFuzzer saves the input that broke it.
#ifndef FUZZ_FUZZ_CHECK_H_
#define FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void Broken(const std::string &what) {
  std::fprintf(stderr, "fuzz: broken invariant: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool holds, const std::string &what) {
  if (!holds) Broken(what);
}

}  // namespace fuzz

#endif  // FUZZ_FUZZ_CHECK_H_
