#include "sim/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {
namespace {

constexpr size_t kChunk = 64 * 1024;

bool SystemError(std::string &error) {
  error = std::string("cannot read: ") + std::strerror(errno);
  return false;
}

}  // namespace

std::string SizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

bool ReadWholeFile(const std::string &path, size_t limit, const char *what, std::string &contents,
                   std::string &error) {
  contents.clear();
  const bool from_stdin = path == "-";
  const int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError(error);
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
  // A regular file is read into room for its whole size (and the byte that tells a longer
  // one): grown as it is read, the text would be copied over and briefly held twice.
  if (S_ISREG(info.st_mode) && info.st_size >= 0) {
    contents.reserve(static_cast<size_t>(std::min<off_t>(info.st_size, static_cast<off_t>(limit))) + kChunk);
  }
  for (;;) {
    const size_t used = contents.size();
    // One byte past the limit tells a file of exactly the limit from a longer one.
    const size_t room = std::min(kChunk, limit + 1 - used);
    contents.resize(used + room);
    const ssize_t got = read(fd, contents.data() + used, room);
    if (got < 0 && errno == EINTR) {
      contents.resize(used);
      continue;
    }
    if (got < 0) return SystemError(error);
    contents.resize(used + static_cast<size_t>(got));
    if (got == 0) return true;
    if (contents.size() > limit) {
      contents.clear();
      error = "larger than " + SizeText(limit) + ", the most " + what + " may be";
      return false;
    }
  }
}

}  // namespace sim
