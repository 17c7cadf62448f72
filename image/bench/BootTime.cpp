// Time per boot of the host build and of the firmware images, on the recovery road (a
// request 2 counted, applied and closed: every handler of the module runs). Not a test:
//
//   cmake --build build --target image_boot_time && build/image/image_boot_time [BOOTS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/Machine.h"
#include "sim/ModuleImage.h"

namespace {

sim::MachineState RecoveryRoad() {
  sim::MachineState state;
  state.cmos[0xAC] = 2;
  state.keys["HBKP"] = sim::Bytes(32, 0xA5);
  state.keys["SIPB"] = {0x00};
  return state;
}

// One boot of a fresh machine; returns the hardware accesses it made (each a trap for
// an image).
size_t BootOnce(EFI_PEIM_ENTRY_POINT2 entry, sim::ModuleImage *image) {
  sim::Machine machine(RecoveryRoad(), entry);
  if (image != nullptr) image->Attach(machine);
  machine.RunBoot({});
  size_t accesses = 0;
  for (const sim::TraceEvent &event : machine.trace()) {
    const sim::EventKind kind = event.kind();
    if (kind == sim::EventKind::kMmioRead || kind == sim::EventKind::kMmioWrite ||
        kind == sim::EventKind::kIoWrite) {
      ++accesses;
    }
  }
  return accesses;
}

// Prints the mean time per boot of the fastest of five rounds of `boots` boots: the
// machine is shared with other work, and the best round is the least disturbed.
void Measure(const std::string &what, EFI_PEIM_ENTRY_POINT2 entry, sim::ModuleImage *image, int boots) {
  constexpr int kRounds = 5;
  double best = 0;
  size_t accesses = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < boots; ++i) accesses = BootOnce(entry, image);
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    if (round == 0 || elapsed.count() < best) best = elapsed.count();
  }
  std::printf("%-18s %8.1f us per boot (best of %d rounds of %d boots; %zu hardware accesses a boot)\n",
              what.c_str(), best / boots, kRounds, boots, accesses);
}

}  // namespace

int main(int argc, char **argv) {
  const int boots = argc > 1 ? std::atoi(argv[1]) : 200;
  Measure("host build", _ModuleEntryPoint, nullptr, boots);
  for (const char *path : {BOOTSTATE_IMAGE_PE32, BOOTSTATE_IMAGE_TE}) {
    std::string error;
    const std::unique_ptr<sim::ModuleImage> image = sim::ModuleImage::Load(path, &error);
    if (!image) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const std::string name(path);
    Measure(name.substr(name.rfind('/') + 1), image->entry(), image.get(), boots);
  }
  return 0;
}
