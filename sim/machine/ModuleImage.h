// A firmware image of the module (PE32 or TE) loaded into this 32-bit process, so that
// peisim boots the very binary that goes into flash. The image reaches the PCH with real
// MMIO and port instructions; the traps they raise are handled on the machine's PCH model.
#ifndef SIM_MACHINE_MODULEIMAGE_H_
#define SIM_MACHINE_MODULEIMAGE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "pi/PiPeiServices.h"

namespace sim {

// The largest image file the loader takes: an image of this module is a few kilobytes;
// this leaves room for any debug build.
constexpr size_t kLargestImageFile = 1 << 20;

// The address a process's first image is loaded at, whatever base the image names: the
// same on every run, so that traces of its faults are too.
constexpr uint32_t kImageAddress = 0x10000000;

class Machine;

class ModuleImage {
 public:
  // Loads the image at `path`; on failure returns nullptr and sets `error` to one line.
  static std::unique_ptr<ModuleImage> Load(const std::string &path, std::string *error);

  // Reserves the fixed page every image run traps at (the LPC bridge's configuration page)
  // for the life of the process, as Load does first. A program that may load an image does
  // it before it reads its inputs, whose memory could otherwise come to lie there.
  //
  // @param error  set to one line when the page is taken
  // @return true when the page is reserved
  static bool ReserveFixedWindows(std::string *error);
  virtual ~ModuleImage() = default;

  virtual EFI_PEIM_ENTRY_POINT2 entry() const = 0;

  // The image in memory: its byte at RVA r is at first + r.
  virtual std::pair<uint8_t *, size_t> memory() const = 0;

  // Makes `machine` boot this image: handles the traps of its hardware accesses, and runs
  // the image in a process of its own when it is isolated.
  virtual void Attach(Machine &machine) = 0;

  // Every machine this image is attached to from now on runs its code in a process of its
  // own (ModuleProcess.h): a wild write of the image's then cannot reach peisim.
  void set_isolated(bool on) { isolated_ = on; }
  bool isolated() const { return isolated_; }

 protected:
  bool isolated_ = false;
 public:

  // The image reaches the root-complex block with real accesses that must trap: "" when
  // the block that `rcba` places can be modelled, else why not (it lies on memory of
  // peisim's own process). Check every RCBA a run will use before it boots.
  virtual std::string RootComplexProblem(uint32_t rcba) = 0;
};

}  // namespace sim

#endif  // SIM_MACHINE_MODULEIMAGE_H_
