// Where a run's outputs go, written so that no output destroys data: standard output; a
// file that is not a regular file (a FIFO, a terminal, /dev/null) written in place; or a
// regular file, written in place or replaced atomically next to the file a symlink leads
// to (the link stays, the file keeps its mode). The place is looked at when the output is
// set up, before anything runs; nothing is created until the first write.
#ifndef TOOLS_PEISIM_OUTPUT_OUTPUTFILE_H_
#define TOOLS_PEISIM_OUTPUT_OUTPUTFILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace peisim {

// What a path names, to tell whether two paths are the same file.
struct FileIdentity {
  bool exists = false;
  bool device = false;  // a character device such as /dev/null: any number may share it
  dev_t dev = 0;
  ino_t ino = 0;
  std::string resolved;  // the absolute path of a file that does not exist yet

  bool SameFileAs(const FileIdentity &other) const;
};

// What `path` names, following symlinks; a file that cannot be looked at is a UsageError.
FileIdentity IdentityOf(const std::string &path);

class OutputFile {
 public:
  enum class Mode {
    kInPlace,  // written as it goes (the trace): a regular file is truncated at the first write
    kAtomic,   // a regular file appears under its name only when complete (Commit)
  };

  // `option` names the output in messages ("--state"); `path` "-" is standard output.
  // Throws UsageError when the place cannot be written: a directory, a file without write
  // permission, a directory that cannot be written, a path the system refuses.
  OutputFile(std::string option, std::string path, Mode mode);
  ~OutputFile();  // an output never committed leaves no temporary file
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const std::string &option() const { return option_; }
  const std::string &path() const { return path_; }
  bool is_stdout() const { return path_ == "-"; }
  const FileIdentity &identity() const { return identity_; }

  // Adds `contents`; throws UsageError when the write fails.
  void Write(std::string_view contents);
  // Flushes, and for an atomic output renames the temporary file over the target. Until
  // then an atomic output has no name at all where the system allows it, so that a run
  // killed at any moment leaves nothing behind.
  // Throws UsageError when that fails (a full disk, a closed pipe).
  void Commit();

 private:
  void Open();
  // Links the complete unnamed file of an atomic output into the target's directory, at
  // temp_path_, for Commit to rename over the target.
  void Name();
  [[noreturn]] void Fail(const char *doing) const;

  std::string option_;
  std::string path_;
  Mode mode_;
  FileIdentity identity_;
  std::string target_;     // the file written: `path_` with its symlinks resolved
  bool regular_ = false;   // the target is a regular file or does not exist yet
  mode_t file_mode_ = 0;   // of the target when it exists
  bool unnamed_ = false;   // an atomic output written to a file without a name until Commit
  std::string temp_path_;  // an atomic output's temporary file, once it has a name
  int fd_ = -1;
  bool committed_ = false;
};

// An input of the run, by the name messages give it.
struct InputFile {
  std::string name;
  std::string path;
};

// Throws UsageError (before anything runs) when an output is the same file as one of
// `inputs` or as another output. `--state` is both an input and an output by design: pass
// it as an output only.
void CheckOutputsApart(const std::vector<InputFile> &inputs, const std::vector<const OutputFile *> &outputs);

// Flushes standard output; throws UsageError when what was written to it did not all get
// out (a full disk behind it).
void FlushStdout();

}  // namespace peisim

#endif  // TOOLS_PEISIM_OUTPUT_OUTPUTFILE_H_
