// The words of a fault's message: addresses, signals and times as the messages write them.
#ifndef SIM_EXECUTION_FAULTTEXT_H_
#define SIM_EXECUTION_FAULTTEXT_H_

#include <cstdint>
#include <string>

namespace sim {

// "0x0000abcd".
std::string Hex8(uint32_t value);

// "Function+0x1c" for code of peisim's own executable that exports its symbols, else "".
std::string SymbolAt(uint32_t address);

// "SIGSEGV" for each signal the boundary traps.
const char *SignalName(int signal);

// "5 s" for 5,000,000 us.
std::string Seconds(uint64_t us);

}  // namespace sim

#endif  // SIM_EXECUTION_FAULTTEXT_H_
