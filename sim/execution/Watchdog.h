// The watchdog that bounds the module's running time in each boot.
//
// A thread of its own watches the booting thread's CPU time while the outermost call into
// the module is in progress (peisim's work for the module's calls included) and ends the
// boot as a fault when the boot's time is used up, with a signal sent to that thread. It
// fires in module code, or at the next return from peisim to the module. A timer of the
// booting thread's would be the module's to stop: the thread is out of its reach, and the
// module can make no system call of its own to block the signal (SystemCallFilter.h).
// The few instructions on either side of a call between the two (the callback's prologue
// up to HostEntry, and back) are peisim's: they lie in a section of their own, so that the
// watchdog never names them as the module's.
#ifndef SIM_EXECUTION_WATCHDOG_H_
#define SIM_EXECUTION_WATCHDOG_H_

#include <csignal>
#include <cstdint>

namespace sim {

// The watchdog counts the booting thread's CPU time, user and system: peisim's time for the
// module's calls counts, time the machine spends on other processes does not.
constexpr int kWatchdogSignal = SIGPROF;

// Installs the watchdog's signal handler, once for the process (by EnsureSignalHandlers).
void InstallWatchdogHandler();

}  // namespace sim

#endif  // SIM_EXECUTION_WATCHDOG_H_
