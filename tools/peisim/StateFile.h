// The machine written in the machine format (what --state keeps between runs), and
// files that appear under their name only when they are complete.
#ifndef TOOLS_PEISIM_STATE_FILE_H_
#define TOOLS_PEISIM_STATE_FILE_H_

#include <string>
#include <string_view>

#include "sim/MachineState.h"
#include "sim/Trace.h"

namespace peisim {

// Every field, so that reading it back gives the same machine.
sim::Json MachineJson(const sim::MachineState &state);

// The most a scenario or a state file may hold: a scenario needs kilobytes.
constexpr size_t kLargestInputFile = 16 << 20;

// The whole file ("-": standard input), read as a stream up to kLargestInputFile bytes;
// a UsageError when it cannot be read or is larger. `what` names it in the message.
std::string ReadFile(const std::string &path, const char *what);

// Written to a temporary file next to `path` and renamed over it, so that a crash or a
// full disk never leaves a half-written file under that name.
class AtomicFile {
 public:
  // Creates the temporary file at once: a place that cannot be written fails before
  // anything runs.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  // Writes `contents` and puts the file in place.
  void Commit(std::string_view contents);
  // The same in pieces: Append as often as needed, then Commit().
  void Append(std::string_view contents);
  void Commit();

 private:
  [[noreturn]] void Fail(const char *doing);

  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_STATE_FILE_H_
