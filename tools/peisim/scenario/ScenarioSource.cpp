#include "tools/peisim/scenario/ScenarioSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/support/FileRead.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/scenario/InputFile.h"

namespace peisim {
namespace {

// An unlinked file in $TMPDIR (else /tmp) that only this process can reach, or -1.
int OpenScratch() {
  const char *tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE: a named file (mkostemp makes it 0600), unlinked at once.
  std::string name = dir + "/peisim-scenario-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

std::shared_ptr<const ScenarioSource> ScenarioSource::Read(const std::string &path) {
  std::shared_ptr<ScenarioSource> source(new ScenarioSource);
  // Without a scratch file the text is kept in memory, as a file read whole would be.
  source->scratch_ = OpenScratch();
  std::string error;
  const auto append = [&](const char *data, size_t size) { source->Append(data, size); };
  if (!sim::ReadFileInPieces(path, kLargestInputFile, "a scenario file", append, error)) {
    throw UsageError(InputLabel(path) + ": " + error);
  }
  return source;
}

std::shared_ptr<const ScenarioSource> ScenarioSource::Of(std::string text) {
  std::shared_ptr<ScenarioSource> source(new ScenarioSource);
  source->size_ = text.size();
  source->text_ = std::move(text);
  return source;
}

ScenarioSource::~ScenarioSource() {
  if (scratch_ >= 0) close(scratch_);
}

void ScenarioSource::Append(const char *data, size_t size) {
  if (scratch_ >= 0 && !WriteAll(scratch_, data, size)) KeepInMemory();
  if (scratch_ < 0) text_.append(data, size);
  size_ += size;
}

// A scratch file that cannot take more (its file system is full): what it holds moves
// into memory, and so does the rest.
void ScenarioSource::KeepInMemory() {
  std::string text(size_, '\0');
  Read(0, text.data(), text.size());
  close(scratch_);
  scratch_ = -1;
  text_ = std::move(text);
}

size_t ScenarioSource::Read(size_t offset, char *into, size_t size) const {
  if (offset >= size_) return 0;
  size = std::min(size, size_ - offset);
  if (scratch_ < 0) {
    std::memcpy(into, text_.data() + offset, size);
    return size;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(scratch_, into + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the scenario's scratch copy cannot be read back");
    done += static_cast<size_t>(got);
  }
  return done;
}

std::string ScenarioSource::Whole() const {
  std::string text(size_, '\0');
  Read(0, text.data(), text.size());
  return text;
}

}  // namespace peisim
