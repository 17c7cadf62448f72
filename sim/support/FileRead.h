// Reading a whole input file under a size limit: a regular file, a FIFO or a device alike
// is read as a stream and given up as soon as it grows past the limit, so that /dev/zero
// or a huge file costs no more than the limit.
#ifndef SIM_SUPPORT_FILEREAD_H_
#define SIM_SUPPORT_FILEREAD_H_

#include <cstddef>
#include <functional>
#include <string>

namespace sim {

// Reads all of `path` ("-": standard input), handing it to `take` a piece at a time as it
// comes in; `expect`, when given, is first told a regular file's size. On failure returns
// false and sets `error` as ReadWholeFile does.
using PieceSink = std::function<void(const char *data, size_t size)>;
bool ReadFileInPieces(const std::string &path, size_t limit, const char *what, const PieceSink &take,
                      std::string &error, const std::function<void(size_t size)> &expect = {});

// Reads all of `path` ("-": standard input) into `contents`. On failure returns false and
// sets `error` to one line: the system's reason ("cannot read: Is a directory"), or the
// limit ("larger than 16 MiB, the most a scenario file may be" with `what` "a scenario file").
bool ReadWholeFile(const std::string &path, size_t limit, const char *what, std::string &contents,
                   std::string &error);

// "16 MiB", "512 KiB", "100 bytes".
std::string SizeText(size_t bytes);

}  // namespace sim

#endif  // SIM_SUPPORT_FILEREAD_H_
