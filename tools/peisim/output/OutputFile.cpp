#include "tools/peisim/output/OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/peisim/support/Errors.h"

namespace peisim {
namespace {

constexpr int kMostSymlinks = 40;  // as the kernel follows them

[[noreturn]] void Refuse(const std::string &path, const char *doing) {
  throw UsageError(path + ": cannot " + doing + ": " + std::strerror(errno));
}

std::string DirectoryOf(const std::string &path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// `path` with the symlinks of its last component followed: the file a write reaches. A
// dangling link leads to the file it would create.
std::string FollowSymlinks(const std::string &path, const char *doing) {
  std::string target = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0) {
      if (errno == ENOENT) return target;
      Refuse(path, doing);
    }
    if (!S_ISLNK(info.st_mode)) return target;
    if (hops == kMostSymlinks) {
      errno = ELOOP;
      Refuse(path, doing);
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t length = readlink(target.c_str(), link.data(), link.size());
    if (length < 0) Refuse(path, doing);
    link.resize(static_cast<size_t>(length));
    target = link[0] == '/' ? link : DirectoryOf(target) + "/" + link;
  }
}

// The absolute path of a file that does not exist yet, its directory resolved.
std::string ResolvedPath(const std::string &target) {
  char resolved[PATH_MAX];
  const std::string name = std::filesystem::path(target).filename().string();
  if (realpath(DirectoryOf(target).c_str(), resolved) != nullptr) return std::string(resolved) + "/" + name;
  return std::filesystem::absolute(target).lexically_normal().string();
}

FileIdentity Identity(const std::string &path, const char *doing) {
  FileIdentity identity;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    identity.exists = true;
    identity.device = S_ISCHR(info.st_mode);
    identity.dev = info.st_dev;
    identity.ino = info.st_ino;
  } else if (errno == ENOENT) {
    identity.resolved = ResolvedPath(FollowSymlinks(path, doing));
  } else {
    Refuse(path, doing);
  }
  return identity;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool FileIdentity::SameFileAs(const FileIdentity &other) const {
  if (device || other.device || exists != other.exists) return false;
  return exists ? dev == other.dev && ino == other.ino : resolved == other.resolved;
}

FileIdentity IdentityOf(const std::string &path) { return Identity(path, "read"); }

OutputFile::OutputFile(std::string option, std::string path, Mode mode)
    : option_(std::move(option)), path_(std::move(path)), mode_(mode) {
  if (is_stdout()) return;
  target_ = FollowSymlinks(path_, "write");
  struct stat info {};
  const bool exists = stat(target_.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) Refuse(path_, "write");
  if (exists && S_ISDIR(info.st_mode)) throw UsageError(path_ + ": cannot write: is a directory");
  regular_ = !exists || S_ISREG(info.st_mode);
  file_mode_ = exists ? info.st_mode & 07777 : NewFileMode();
  // Write permission as the file's mode gives it, even to root: a read-only file says
  // that it is not to be replaced.
  if (exists && access(target_.c_str(), W_OK) != 0) Refuse(path_, "write");
  if (exists && regular_ && (info.st_mode & 0222) == 0) {
    throw UsageError(path_ + ": cannot write: the file is read-only");
  }
  // A new file, or the temporary file that replaces one, is made in the target's directory.
  if ((!exists || mode_ == Mode::kAtomic) && regular_ && access(DirectoryOf(target_).c_str(), W_OK | X_OK) != 0) {
    Refuse(path_, "write");
  }
  identity_ = Identity(path_, "write");
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_path_.empty() && !committed_) unlink(temp_path_.c_str());
}

void OutputFile::Fail(const char *doing) const {
  Refuse(is_stdout() ? std::string("standard output") : path_, doing);
}

// An unnamed file in `directory` (O_TMPFILE), or -1 where the file system or the kernel has
// none: such a file cannot be left behind, whenever the process dies.
int OpenUnnamed(const std::string &directory, mode_t mode) {
  if (access("/proc/self/fd", X_OK) != 0) return -1;  // where it would get its name
  return open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

void OutputFile::Open() {
  if (mode_ == Mode::kAtomic && regular_) {
    fd_ = OpenUnnamed(DirectoryOf(target_), file_mode_);
    if (fd_ >= 0) {
      unnamed_ = true;
      if (fchmod(fd_, file_mode_) != 0) Fail("write");  // the umask applied at open
      return;
    }
    const std::filesystem::path target(target_);
    temp_path_ = DirectoryOf(target_) + "/." + target.filename().string() + ".XXXXXX";
    fd_ = mkstemp(temp_path_.data());
    if (fd_ < 0) {
      temp_path_.clear();
      Fail("write");
    }
    if (fchmod(fd_, file_mode_) != 0) Fail("write");
    return;
  }
  fd_ = open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (regular_ ? O_TRUNC : 0), 0666);
  if (fd_ < 0) Fail("write");
}

void OutputFile::Write(std::string_view contents) {
  if (is_stdout()) {
    if (std::fwrite(contents.data(), 1, contents.size(), stdout) != contents.size()) Fail("write");
    return;
  }
  if (fd_ < 0) Open();
  while (!contents.empty()) {
    const ssize_t written = write(fd_, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) Fail("write");
    contents.remove_prefix(static_cast<size_t>(written));
  }
}

void OutputFile::Commit() {
  if (is_stdout()) {
    FlushStdout();
    committed_ = true;
    return;
  }
  if (fd_ < 0) Open();
  if ((unnamed_ || !temp_path_.empty()) && fsync(fd_) != 0) Fail("write");
  if (unnamed_) Name();
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail("write");
  if (!temp_path_.empty() && rename(temp_path_.c_str(), target_.c_str()) != 0) Fail("replace");
  committed_ = true;
}

void OutputFile::Name() {
  // A link cannot replace a file, so the complete file is linked under a name of its own
  // beside the target and renamed over it: the only moment a temporary name exists.
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd_);
  const std::string stem = DirectoryOf(target_) + "/." + std::filesystem::path(target_).filename().string() + "." +
                           std::to_string(getpid()) + ".";
  for (unsigned attempt = 0;; ++attempt) {
    temp_path_ = stem + std::to_string(attempt);
    if (linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, temp_path_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
    if (errno != EEXIST) {
      temp_path_.clear();
      Fail("write");
    }
  }
}

void CheckOutputsApart(const std::vector<InputFile> &inputs, const std::vector<const OutputFile *> &outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const OutputFile &output = *outputs[i];
    if (output.is_stdout()) continue;
    for (const InputFile &input : inputs) {
      if (output.identity().SameFileAs(IdentityOf(input.path))) {
        throw UsageError(output.path() + ": " + output.option() + " is the " + input.name +
                         ": an output never overwrites an input");
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (!outputs[j]->is_stdout() && output.identity().SameFileAs(outputs[j]->identity())) {
        throw UsageError(output.path() + ": " + outputs[j]->option() + " and " + output.option() +
                         " are the same file: each output needs a file of its own");
      }
    }
  }
}

void FlushStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    std::clearerr(stdout);
    errno = error;
    Refuse("standard output", "write");
  }
}

}  // namespace peisim
