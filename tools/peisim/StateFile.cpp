/*
 * Converts a machine to JSON, reads input files up to a size limit and replaces output files in
 * one step. An AtomicFile creates its temporary file on construction, Append fills it and Commit
 * renames it over the target. Until that rename succeeds the target is untouched, and the
 * destructor removes the temporary file.
 */
#include "tools/peisim/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "sim/FileRead.h"
#include "sim/GuidNames.h"
#include "tools/peisim/Errors.h"
#include "tools/peisim/Names.h"

namespace peisim {

using sim::Json;

Json MachineJson(const sim::MachineState &state) {
  Json keys = Json::object();
  for (const auto &[key, bytes] : state.keys) keys[key] = sim::ToHex(bytes);
  Json variables = Json::array();
  for (const sim::Variable &v : state.variables) {
    Json variable = Json::object();
    variable["name"] = sim::Utf16ToUtf8(v.name);
    variable["guid"] = sim::GuidName(v.guid);
    variable["attributes"] = v.attributes;
    variable["data"] = sim::ToHex(v.data);
    variables.push_back(std::move(variable));
  }
  Json machine = Json::object();
  // All of CMOS goes out as one hex string, keyed by the offset of its first byte.
  machine["cmos"] = Json::object({{"0x00", sim::ToHex(state.cmos.data(), state.cmos.size())}});
  machine["keys"] = std::move(keys);
  machine["variables"] = std::move(variables);
  machine["rtc_power_lost"] = state.rtc_power_lost;
  machine["gen_pmcon_2"] = Hex(state.gen_pmcon_2, 2);
  machine["device_id"] = Hex(state.device_id, 4);
  machine["hsfs"] = Hex(state.hsfs, 4);
  machine["rcba"] = Hex(state.rcba, 8);
  machine["buc"] = Hex(state.buc, 2);
  machine["top_swap_locked"] = state.top_swap_locked;
  machine["gpiobase"] = Hex(state.gpiobase, 4);
  return machine;
}

std::string ReadFile(const std::string &path, const char *what) {
  std::string text, error;
  if (!sim::ReadWholeFile(path, kLargestInputFile, what, text, error)) {
    throw UsageError((path == "-" ? "<stdin>" : path) + ": " + error);
  }
  return text;
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  // Renaming over a directory would fail only at the end, so it is refused here.
  if (std::filesystem::is_directory(path_)) throw UsageError(path_ + ": cannot write: is a directory");
  const std::filesystem::path target(path_);
  // A bare "out.json" has no parent and gives "./.out.json.XXXXXX". Sharing the target's directory
  // matters because rename cannot cross file systems.
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  temp_path_ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the X's in place, so temp_path_ then holds the real name.
  fd_ = mkstemp(temp_path_.data());
  if (fd_ < 0) throw UsageError(path_ + ": cannot write: " + std::strerror(errno));
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temp_path_.c_str());
}

// Reports errno, so it must follow the failed call directly.
void AtomicFile::Fail(const char *doing) {
  throw UsageError(path_ + ": cannot " + doing + ": " + std::strerror(errno));
}

void AtomicFile::Commit(std::string_view contents) {
  Append(contents);
  Commit();
}

void AtomicFile::Append(std::string_view contents) {
  // write may take only part: 4096 of 10000 bytes leaves 5904 for the next pass. A call
  // interrupted by a signal is repeated.
  while (!contents.empty()) {
    const ssize_t written = write(fd_, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) Fail("write");
    contents.remove_prefix(static_cast<size_t>(written));
  }
}

void AtomicFile::Commit() {
  // mkstemp makes the file private; give it the mode a newly created file would have.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives mode
  // 0644.
  umask(mask);
  // The data is synced before the rename, so that the name does not lead to contents not yet on
  // disk.
  if (fchmod(fd_, 0666 & ~mask) != 0 || fsync(fd_) != 0) Fail("write");
  const int fd = fd_;
  // Cleared before close, so that the destructor does not close the descriptor again if Fail
  // throws.
  fd_ = -1;
  if (close(fd) != 0) Fail("write");
  if (rename(temp_path_.c_str(), path_.c_str()) != 0) Fail("replace");
  committed_ = true;
}

}  // namespace peisim
