// The firmware image loader: any bytes are either turned down with a reason,
// or loaded and booted through a whole boot under the watchdog, ending as a completed
// boot, a reset or a module fault, never an internal error or a crash of peisim.
//
// The boots run the image's code in a process of its own (--isolate): a mutated image's
// instructions soon write through wild pointers, and in peisim's process they would write
// over the fuzzer's own memory, so that what the sanitizers then report is the image's
// doing, not peisim's. Isolated, all that stays in this process is peisim's code, fed what
// the image hands over: what breaks here is a defect of peisim's.
//
// With PEISIM_FUZZ_LOADER_ONLY set, what loads is not booted: the loader's checks and
// relocation alone, many times faster.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "sim/machine/Machine.h"
#include "sim/machine/ModuleImage.h"

namespace {

// Module code that loops is stopped this soon (CPU time), so that such inputs stay cheap.
constexpr uint64_t kTimeLimitUs = 100'000;

// The loader reads a file: the input is handed over as one that lives in memory.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("image", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {
    fuzz::Check(fd_ >= 0, "memfd_create failed");
  }
  ~MemoryFile() { close(fd_); }

  const std::string &Hold(const uint8_t *data, size_t size) {
    fuzz::Check(ftruncate(fd_, 0) == 0 && pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size),
                "cannot write the image to memory");
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static MemoryFile file;
  std::string error;
  const std::string &path = file.Hold(data, size);
  const std::unique_ptr<sim::ModuleImage> image = sim::ModuleImage::Load(path, &error);
  if (!image) {
    // The reason may quote the file's bytes (a section's name): peisim escapes it where it
    // prints it, on one line.
    fuzz::Check(error.rfind(path + ": ", 0) == 0 && error.size() > path.size() + 2,
                "an image turned down without its path and a reason: " + error);
    return 0;
  }
  static const bool loader_only = std::getenv("PEISIM_FUZZ_LOADER_ONLY") != nullptr;
  if (loader_only) return 0;
  image->set_isolated(true);
  sim::Machine machine({}, image->entry());
  image->Attach(machine);
  machine.set_time_limit_us(kTimeLimitUs);
  const sim::BootOutcome outcome = machine.RunBoot({});
  fuzz::Check(outcome.how != sim::BootOutcome::How::kInternal, "internal error: " + outcome.error);
  return 0;
}
