// The signals that module code raises: a crash, an access outside the modelled hardware,
// a stack overflow. The boundary's handler gives the image's hardware accesses to the
// trap handler, and ends the boot as a fault for the rest.
#ifndef SIM_EXECUTION_FAULTTRAP_H_
#define SIM_EXECUTION_FAULTTRAP_H_

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace sim {

// SIGSYS: a system call of the image's code, which the filter of SystemCallFilter.h turns away.
constexpr int kTrappedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

// Gives this thread the stack its signal handlers run on. Aborts when it cannot be had.
void InstallSignalStack();

// Installs the handler of kTrappedSignals, once for the process (by EnsureSignalHandlers).
void InstallTrapHandlers();

// Unblocks the trapped signals and the watchdog's, which a jump out of their handler
// leaves blocked.
void UnblockHandledSignals();

// Copies the bytes at `eip` into `bytes`, as many as can be read up to `size`; returns how
// many. The kernel copies them, so an eip in unmapped memory yields none, not a second fault.
size_t ReadCode(uint32_t eip, uint8_t *bytes, size_t size);

}  // namespace sim

#endif  // SIM_EXECUTION_FAULTTRAP_H_
