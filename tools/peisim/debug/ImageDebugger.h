// The firmware image as gdb's target. The image runs natively in peisim's process, so the
// debugger lives in the signal handler of the image's traps: a breakpoint is an int3 in the
// image's code, a single step the trap flag, and a stop is the trapped context handed to
// gdb until it resumes. Only the image's code and the memory the module may reach are
// gdb's; a step into peisim (a PEI service or a PPI) goes on to its return into the image.
#ifndef TOOLS_PEISIM_DEBUG_IMAGEDEBUGGER_H_
#define TOOLS_PEISIM_DEBUG_IMAGEDEBUGGER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/execution/ModuleBoundary.h"
#include "sim/machine/ModuleImage.h"
#include "sim/machine/Machine.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/debug/GdbConnection.h"
#include "tools/peisim/debug/GdbSession.h"

namespace peisim {

class ImageDebugger : private DebugTarget {
 public:
  ImageDebugger(GdbConnection &connection, sim::ModuleImage &image);

  // Takes the machine's traps (after the image's loader set them) and watches its events:
  // every boot stops at the image's entry point.
  void Attach(sim::Machine &machine);

  // Every event of the run, as it is recorded.
  void OnEvent(const sim::TraceEvent &event);

  // The run ended with `exit_code`.
  void Finish(int exit_code) { connection_.Exited(exit_code); }

 private:
  // Why a byte of the image holds an int3 of ours; one address may have several.
  struct Breakpoint {
    uint8_t original = 0;
    bool user = false;         // gdb's (Z0, Z1)
    bool entry = false;        // the boot's entry point
    bool after_call = false;   // the return into the image of a call to stop after
    bool after_step = false;   // the return into the image of a step into peisim
    bool Wanted() const { return user || entry || after_call || after_step; }
  };
  // A stop when the module makes a given call (monitor break-call).
  struct CallBreak {
    std::string event;
    std::string argument;  // "" for any
  };

  bool OnTrap(int signal, void *info, void *context);
  bool OnDebugTrap(void *info, void *context);
  void Stop(void *context, int gdb_signal, bool breakpoint, const std::string &message);
  void ResumeFrom(void *context, Resume resume);
  bool InImage(uint32_t address) const { return address - base_ < size_; }
  bool SetBreakpoint(uint32_t address, bool Breakpoint::*why);
  void ClearBreakpoint(uint32_t address, bool Breakpoint::*why);
  bool WriteCode(uint32_t address, uint8_t byte);
  bool Matches(const CallBreak &stop, const sim::TraceEvent &event) const;
  std::string BootLine() const;

  // DebugTarget
  I386Registers ReadRegisters() override;
  std::string WriteRegisters(const I386Registers &registers) override;
  std::vector<uint8_t> ReadMemory(uint32_t address, uint32_t length) override;
  bool WriteMemory(uint32_t address, const std::vector<uint8_t> &bytes) override;
  bool InsertBreakpoint(uint32_t address) override { return SetBreakpoint(address, &Breakpoint::user); }
  bool RemoveBreakpoint(uint32_t address) override;
  std::string Monitor(std::string_view command) override;
  uint32_t LoadOffset() override { return base_; }
  std::string BreakCall(std::string_view arguments);

  GdbConnection &connection_;
  GdbSession session_;
  uint32_t base_;
  uint32_t size_;
  uint32_t entry_;
  sim::Machine *machine_ = nullptr;
  sim::ModuleBoundary::TrapHandler image_traps_;
  std::map<uint32_t, Breakpoint> breakpoints_;  // those whose int3 is in the image
  std::vector<CallBreak> call_breaks_;
  unsigned boot_ = 0;
  void *stopped_ = nullptr;     // the trapped context while gdb has the target
  bool stepping_ = false;       // gdb asked for one instruction
  uint32_t step_over_ = 0;      // a breakpoint taken out for one instruction, 0 for none
  bool in_trap_ = false;        // the image's own trap (a hardware access) is being handled
  std::string pending_;         // a stop asked for from peisim's code, to be made in the image's
  int pending_signal_ = 0;
  bool detached_ = false;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_DEBUG_IMAGEDEBUGGER_H_
