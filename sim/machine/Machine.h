// A machine whose persistent state carries from one boot to the next, and the module it
// boots. Each RunBoot is one power-on.
#ifndef SIM_MACHINE_MACHINE_H_
#define SIM_MACHINE_MACHINE_H_

#include <memory>
#include <string>

#include "pi/PiPeiServices.h"
#include "sim/boot/BootPlan.h"
#include "sim/machine/BootRun.h"
#include "sim/state/MachineState.h"
#include "sim/trace/Trace.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               CONST EFI_PEI_SERVICES **PeiServices);

namespace sim {

class Machine {
 public:
  explicit Machine(MachineState initial = {}, EFI_PEIM_ENTRY_POINT2 entry = _ModuleEntryPoint)
      : state_(std::move(initial)), entry_(entry) {}
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;
  // Takes the other machine's state and settings; its boot machinery is made again here.
  Machine &operator=(Machine &&other) noexcept;

  // Prepares the machine for the boot (PrepareForBoot) and boots it.
  BootOutcome RunBoot(const BootPlan &plan);

  // The module booted from the next boot on.
  void set_entry(EFI_PEIM_ENTRY_POINT2 entry) {
    if (entry != entry_) entry_ = entry, run_.reset();
  }
  EFI_PEIM_ENTRY_POINT2 entry() const { return entry_; }

  // For a module that reaches hardware with real instructions (the firmware image):
  // handles the traps its accesses raise, on every boot.
  void set_trap_handler(ModuleBoundary::TrapHandler handler) { trap_handler_ = std::move(handler), run_.reset(); }
  const ModuleBoundary::TrapHandler &trap_handler() const { return trap_handler_; }
  // Names addresses of the module's code in faults (the firmware image's loader does).
  void set_address_namer(ModuleBoundary::AddressNamer namer) { address_namer_ = std::move(namer), run_.reset(); }
  // The memory of the module's image, which it may hand peisim (read-only); without it
  // the module is the host build's, whose loaded object is found from the entry point.
  void set_module_image(const void *base, size_t size, std::string name) {
    image_ = base, image_size_ = size, image_name_ = std::move(name), run_.reset();
  }
  // Runs the module's code in a process of its own in every boot (ModuleProcess.h).
  void set_isolated(bool on) { isolated_ = on; }
  bool isolated() const { return isolated_; }
  // The module's running time allowed in each boot; 0 for no limit.
  void set_time_limit_us(uint64_t limit) { time_limit_us_ = limit, run_.reset(); }
  // Measures the module's own stack below each handler; entry_return and notify_return
  // then carry it (`stack`).
  void set_measure_stack(bool on) { measure_stack_ = on, run_.reset(); }

  MachineState &state() { return state_; }
  // The events of the last boot.
  Trace &trace() { return trace_; }
  const Trace &trace() const { return trace_; }
  unsigned boots_run() const { return boots_run_; }

 private:
  MachineState state_;
  EFI_PEIM_ENTRY_POINT2 entry_;
  Trace trace_;
  ModuleBoundary::TrapHandler trap_handler_;
  ModuleBoundary::AddressNamer address_namer_;
  const void *image_ = nullptr;
  size_t image_size_ = 0;
  std::string image_name_;
  uint64_t time_limit_us_ = ModuleBoundary::kDefaultTimeLimitUs;
  bool measure_stack_ = false;
  bool isolated_ = false;
  unsigned boots_run_ = 0;
  // Made at the first boot from what the setters above set, and kept for every boot after;
  // last, so that it goes before the state and the trace it refers to.
  std::unique_ptr<BootRun> run_;
};

}  // namespace sim

#endif  // SIM_MACHINE_MACHINE_H_
