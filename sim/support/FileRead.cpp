/*
 * Reads a file, or standard input when the path is "-", up to a size limit. ReadFileInPieces hands
 * each chunk to a callback as it arrives, and ReadWholeFile builds on it to collect the chunks
 * into one string. Failures return false with a message in error.
 */
#include "sim/support/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace sim {
namespace {

constexpr size_t kChunk = 64 * 1024;

bool SystemError(std::string &error) {
  error = std::string("cannot read: ") + std::strerror(errno);
  return false;
}

}  // namespace

std::string SizeText(size_t bytes) {
  // Uses a larger unit only when it divides evenly: 65536 gives "64 KiB", but 1536 gives "1536
  // bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

bool ReadFileInPieces(const std::string &path, size_t limit, const char *what, const PieceSink &take,
                      std::string &error, const std::function<void(size_t size)> &expect) {
  const bool from_stdin = path == "-";
  const int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError(error);
  // Closes the descriptor on every return path, and also if a callback throws, but leaves standard
  // input open for the rest of the process.
  struct Closer {
    int fd;
    bool keep;
    ~Closer() {
      if (!keep) close(fd);
    }
  } closer{fd, from_stdin};
  struct stat info {};
  if (fstat(fd, &info) != 0) return SystemError(error);
  if (S_ISDIR(info.st_mode)) {
    error = "cannot read: is a directory";
    return false;
  }
  // Only a regular file's size is announced, since pipes and terminals have no length to know
  // beforehand. It is a hint: the loop below still reads until the end and enforces the limit
  // itself.
  if (expect && S_ISREG(info.st_mode) && info.st_size >= 0) expect(static_cast<size_t>(info.st_size));
  std::vector<char> piece(kChunk);
  for (size_t total = 0;;) {
    // One byte past the limit tells a file of exactly the limit from a longer one.
    const ssize_t got = read(fd, piece.data(), std::min(kChunk, limit + 1 - total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemError(error);
    if (got == 0) return true;
    total += static_cast<size_t>(got);
    // Pieces taken before this point are not undone, so a caller must discard them when the result
    // is false.
    if (total > limit) {
      error = "larger than " + SizeText(limit) + ", the most " + what + " may be";
      return false;
    }
    take(piece.data(), static_cast<size_t>(got));
  }
}

bool ReadWholeFile(const std::string &path, size_t limit, const char *what, std::string &contents,
                   std::string &error) {
  contents.clear();
  // A regular file is read into room for its whole size: grown as it is read, the text
  // would be copied over and briefly held twice.
  const bool read = ReadFileInPieces(
      path, limit, what, [&](const char *data, size_t size) { contents.append(data, size); }, error,
      [&](size_t size) { contents.reserve(std::min(size, limit)); });
  // A read that fails midway has already appended pieces, so they are dropped rather than returned
  // as a partial file.
  if (!read) contents.clear();
  return read;
}

}  // namespace sim
