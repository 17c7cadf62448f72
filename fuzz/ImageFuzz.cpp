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
// Besides the corpus, scripts/fuzz.sh starts it from the seed images of fuzz/seeds: their
// code makes the calls a script in their data names, so that a mutation of those bytes is a
// call into peisim with other arguments, where a mutation of the module's own code mostly
// ends the boot before it calls anything; most mutations of such an image change its script
// alone (LLVMFuzzerCustomMutator below), as the rest of it is headers and code.
//
// With PEISIM_FUZZ_LOADER_ONLY set, what loads is not booted: the loader's checks and
// relocation alone, many times faster.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/seeds/Script.h"
#include "sim/machine/Machine.h"
#include "sim/machine/ModuleImage.h"

namespace {

// Module code that loops is stopped this soon (CPU time), so that such inputs stay cheap: a
// whole boot of the module's image takes well under a millisecond, under the sanitizers too.
constexpr uint64_t kTimeLimitUs = 10'000;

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

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace {

// Values that sit on the edges peisim's checks draw: sizes and offsets of nothing, one, a
// byte's and a word's range, a page, and the ends of the 32-bit range.
constexpr uint32_t kEdgeValues[] = {0,      1,       2,          4,          0x7F,       0x80,      0xFF,
                                    0x100,  0x101,   0x1000,     0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000,
                                    0xFFFFFFF0, 0xFFFFFFFE, 0xFFFFFFFF};

uint32_t MutatedValue(uint32_t value, std::minstd_rand &random) {
  switch (random() % 4) {
    case 0: return static_cast<uint32_t>(random()) << 16 ^ static_cast<uint32_t>(random());
    case 1: return value + static_cast<uint32_t>(random() % 33) - 16;
    case 2: return value ^ (1u << (random() % 32));
    default: return kEdgeValues[random() % std::size(kEdgeValues)];
  }
}

// One change to one step of the script at `script`: an argument's value, an argument's
// kind, or the slot it calls; to the steps that run (those before the first kEnd) first.
void MutateStep(uint8_t *script, std::minstd_rand &random) {
  uint8_t *const steps = script + offsetof(seed::Script, steps);
  size_t running = 0;
  while (running < seed::kStepCount && steps[running * sizeof(seed::Step)] != seed::kEnd) ++running;
  const size_t index = running != 0 && random() % 8 != 0 ? random() % running : random() % seed::kStepCount;
  seed::Step step;
  std::memcpy(&step, steps + index * sizeof step, sizeof step);
  const uint32_t arg = static_cast<uint32_t>(random() % seed::kArgCount);
  switch (random() % 8) {
    case 0: step.kinds ^= (static_cast<uint32_t>(random()) & 0xF) << (4 * arg); break;
    case 1: step.slot = static_cast<uint8_t>(random() % 40); break;
    default: step.args[arg] = MutatedValue(step.args[arg], random); break;
  }
  std::memcpy(steps + index * sizeof step, &step, sizeof step);
}

}  // namespace

// Where an input holds a seed's script (its magic, and the whole script after it), three
// in four mutations change the script alone, in place so that the image around it stays as
// it was: half of those change one step's argument, its kind or its slot, the rest are
// libFuzzer's own on the script's bytes.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned int seed) {
  std::minstd_rand random(seed);
  auto *const script = static_cast<uint8_t *>(memmem(data, size, seed::kScriptMagic, sizeof seed::kScriptMagic));
  if (script == nullptr || size - static_cast<size_t>(script - data) < sizeof(seed::Script) || random() % 4 == 0) {
    return LLVMFuzzerMutate(data, size, max_size);
  }
  if (random() % 2 == 0) {
    MutateStep(script, random);
  } else {
    const size_t length = sizeof(seed::Script) - sizeof seed::kScriptMagic;
    LLVMFuzzerMutate(script + sizeof seed::kScriptMagic, length, length);
  }
  return size;
}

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
