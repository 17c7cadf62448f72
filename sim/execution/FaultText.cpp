/*
 * Builds the text that reports a trapped fault. Describe chooses the wording by the kind of trap
 * and passes code addresses to Where, which asks the boundary's address namer first and falls back
 * to SymbolAt. The small formatters supply the hex, time and signal names.
 */
#include "sim/execution/FaultText.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "sim/execution/ModuleBoundary.h"

namespace sim {

const char *SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSYS: return "SIGSYS";
    // SIGTRAP has no case of its own, so a signal not listed above gets this name too.
    default: return "SIGTRAP";
  }
}

std::string Hex8(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string SymbolAt(uint32_t address) {
  Dl_info info{};
  // dladdr can succeed with a null dli_sname, when an object holds the address but no symbol
  // matches it.
  if (dladdr(reinterpret_cast<void *>(static_cast<uintptr_t>(address)), &info) == 0 || !info.dli_sname) return "";
  int status = -1;
  char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  // A plain C name does not demangle and leaves status nonzero, so it is used as it stands.
  std::string name = status == 0 && demangled ? demangled : info.dli_sname;
  std::free(demangled);
  const uint32_t start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.dli_saddr));
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%x", address - start);
  // Cutting at the first '(' drops the parameters: "sim::Hex8(unsigned int)", 0x1c bytes in, gives
  // "sim::Hex8+0x1c".
  return name.substr(0, name.find('(')) + offset;
}

std::string Seconds(uint64_t us) {
  char text[24];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(us) / 1e6);
  return text;
}

std::string ModuleBoundary::Where(uint32_t address) const {
  const std::string in_image = address_namer_ ? address_namer_(address) : "";
  if (!in_image.empty()) return in_image + " = " + Hex8(address);
  const std::string symbol = SymbolAt(address);
  return symbol.empty() ? Hex8(address) : Hex8(address) + " " + symbol;
}

std::string ModuleBoundary::Describe(const Trapped &trapped) const {
  switch (trapped.kind) {
    case Trapped::Kind::kStackOverflow:
      return "stack overflow: the module's stack is exhausted (eip " + Where(trapped.eip) + ")";
    case Trapped::Kind::kTimeout: {
      const std::string limit = Seconds(time_limit_us_);
      if (trapped.eip == 0) {
        return "timeout: the module ran for " + limit + " without returning (in calls it made to peisim)";
      }
      return "timeout: the module ran for " + limit + " without returning (eip " + Where(trapped.eip) + ")";
    }
    case Trapped::Kind::kSystemCall:
      // For this kind OnSignal stores the call's number in address, hence decimal rather than
      // Hex8.
      return std::string("system call: the module made ") + (trapped.long_mode ? "64-bit " : "") + "system call " +
             std::to_string(trapped.address) + " (eip " +
             Where(trapped.eip) + "), which peisim turned away";
    case Trapped::Kind::kCrash: break;
  }
  std::string code;
  for (size_t i = 0; i < trapped.code_size; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02x", trapped.code[i]);
    code += byte;
  }
  // Only the namer can name the faulting address; otherwise it stays plain hex, without trying
  // SymbolAt.
  const std::string address = address_namer_ && !address_namer_(trapped.address).empty()
                                  ? Where(trapped.address)
                                  : Hex8(trapped.address);
  // With no readable bytes at eip, code is empty and its label is dropped.
  return std::string("crash: ") + SignalName(trapped.signal) + " at address " + address + " (eip " +
         Where(trapped.eip) + (code.empty() ? "" : ", code" + code) + ")";
}

}  // namespace sim
