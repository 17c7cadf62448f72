// System calls made by the image's own code, trapped.
//
// The module runs in peisim's process: a system call of its own (exit_group, setitimer,
// sigprocmask, rt_sigaction) would end peisim, stop its watchdog or take its signals. A
// seccomp filter on the instruction pointer turns every system call made from the range
// images are loaded in into SIGSYS, which the boundary reports as the module's fault; the
// call itself never runs. peisim's own calls, made from the C library, go on.
#ifndef SIM_EXECUTION_SYSTEMCALLFILTER_H_
#define SIM_EXECUTION_SYSTEMCALLFILTER_H_

#include <cstdint>
#include <string>

namespace sim {

// Installs the filter for [first, first + size) in every thread of the process, once;
// later calls do nothing. Returns "" when the filter is in place, else why not (a kernel
// without seccomp, or a process that must not lose privileges).
std::string TrapSystemCallsFrom(uint32_t first, uint32_t size);

}  // namespace sim

#endif  // SIM_EXECUTION_SYSTEMCALLFILTER_H_
