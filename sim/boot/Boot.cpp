/*
 * Holds the state of one boot and ends it when the module passes a bad pointer or the plan cuts
 * the power. Both endings leave through the boundary and do not return. Start must come before any
 * persistent write, because the write counter looks up the cut through plan_.
 */
#include "sim/boot/Boot.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

Boot::Boot(MachineState &state, Trace &trace) : state_(state), trace_(trace) {
  boundary_.set_module_memory(&memory_);
}

Boot::~Boot() {
  if (active_ == this) active_ = nullptr;
}

void Boot::Start(const BootPlan &plan) {
  plan_ = &plan;
  clock_ = Clock{};
  faults_.Reset(plan.fail);
  persistent_writes_ = 0;
  cut_after_write_ = false;
  power_lost_ = false;
}

void Boot::NoActiveBoot() {
  std::fprintf(stderr, "peisim: internal error: module code ran outside a boot\n");
  std::abort();
}

void Boot::Activate(Foundation &foundation, Platform &platform) {
  foundation_ = &foundation;
  platform_ = &platform;
  active_ = this;
}

void Boot::ServicesFault(CONST EFI_PEI_SERVICES **services, CallName callee) {
  char error[160];
  std::snprintf(error, sizeof error,
                "%s called with services pointer 0x%08X, not the PEI services table's 0x%08X", callee.text,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(services)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(services_)));
  Fault(error);
}

void Boot::InterfaceFault(CallName callee, const char *ppi) {
  Fault(std::string(callee.text) + " called with an interface that is not " + ppi);
}

void Boot::PointerFault(CallName call, const std::string &argument, const void *at, size_t size,
                        ModuleMemory::Access access) {
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
  Fault(call, argument + " at " + boundary_.Where(address) + " (" + std::to_string(size) +
        (size == 1 ? " byte) " : " bytes) ") + memory_.Problem(at, size, access));
}

// Take a cut at write 3 and a size of 8. With bytes 5 the third call returns 5, and the device
// loses the power itself; with bytes 8 or kWhole it returns 8, and EndPersistentWrite does so.
uint32_t Boot::BeginPersistentWrite(uint32_t size) {
  ++persistent_writes_;
  const std::optional<PowerCut> &cut = plan_->power_cut;
  if (!cut || cut->write != persistent_writes_) return size;
  if (cut->bytes == 0) LosePower();
  cut_after_write_ = cut->bytes >= size;
  return cut_after_write_ ? size : cut->bytes;
}

void Boot::EndPersistentWrite() {
  if (cut_after_write_) LosePower();
}

void Boot::LosePower() {
  // Set before Reset, which does not return.
  power_lost_ = true;
  boundary_.Reset();
}

}  // namespace sim
