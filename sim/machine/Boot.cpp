/*
 * Runs one power-on of a PEI module and records it in the trace. Run makes the Foundation and the
 * Platform, publishes the plan's HOBs, then goes through the plan's sequence inside the module
 * boundary; a stop handed back by the boundary decides the outcome. During the sequence, the fault
 * helpers and the persistent-write hooks act on this same boot, which code without a reference to
 * it finds through Active. Run must therefore have begun before Active is called.
 */
#include "sim/machine/Boot.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "module/entry/Guids.h"
#include "sim/trace/GuidNames.h"
#include "sim/platform/Platform.h"

namespace sim {
namespace {

// Set when Run begins and cleared by the destructor, not when Run returns, so a finished boot
// stays reachable until it is destroyed or another one runs.
Boot *g_active_boot = nullptr;

bool HasDispatch(const std::vector<SequenceItem> &sequence) {
  for (const SequenceItem &item : sequence) {
    if (item.kind == SequenceItem::Kind::kDispatch) return true;
  }
  return false;
}

}  // namespace

std::vector<SequenceItem> BootPlan::DefaultSequence() {
  using Kind = SequenceItem::Kind;
  // The dispatch comes first, so the module is dispatched before any trigger PPI appears.
  return {{Kind::kDispatch}, {Kind::kEarlyHandoff}, {Kind::kMemoryDiscovered}, {Kind::kFinalize}};
}

Boot::Boot(MachineState &state, const BootPlan &plan, unsigned number, Trace &trace,
           EFI_PEIM_ENTRY_POINT2 entry)
    : state_(state), plan_(plan), number_(number), trace_(trace), entry_(entry), faults_(plan.fail) {}

Boot::~Boot() {
  // Another boot may have become the active one since, and its pointer must survive this
  // destructor.
  if (g_active_boot == this) g_active_boot = nullptr;
}

Boot &Boot::Active() {
  if (g_active_boot == nullptr) {
    // With no active boot there is none to charge a fault to, so the whole process ends.
    std::fprintf(stderr, "peisim: internal error: module code ran outside a boot\n");
    std::abort();
  }
  return *g_active_boot;
}

void Boot::ServicesFault(CONST EFI_PEI_SERVICES **services, const char *callee) {
  char error[160];
  std::snprintf(error, sizeof error,
                "%s called with services pointer 0x%08X, not the PEI services table's 0x%08X", callee,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(services)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(foundation_->services())));
  Fault(error);
}

void Boot::CheckInterface(const void *given, const void *produced, const char *callee,
                          const char *ppi) {
  // Compares addresses, not contents: a copy of the right interface is a fault too.
  if (given != produced) Fault(std::string(callee) + " called with an interface that is not " + ppi);
}

void Boot::PointerFault(const char *call, const std::string &argument, const void *at, size_t size,
                        ModuleMemory::Access access) {
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
  Fault(std::string(call) + ": " + argument + " at " + boundary_.Where(address) + " (" + std::to_string(size) +
        (size == 1 ? " byte) " : " bytes) ") + memory_.Problem(at, size, access));
}

// Returns how many of the `size` bytes the caller may write. Writes are counted from 1 over the
// boot, and only the one the plan names is cut. For a 16-byte write, a cut at 16 or more returns
// 16 and has EndPersistentWrite drop the power afterwards; a cut at 4 returns 4 and leaves that
// flag clear.
uint32_t Boot::BeginPersistentWrite(uint32_t size) {
  ++persistent_writes_;
  const std::optional<PowerCut> &cut = plan_.power_cut;
  if (!cut || cut->write != persistent_writes_) return size;
  // A cut at 0 bytes takes the power before anything of this write is stored.
  if (cut->bytes == 0) LosePower();
  cut_after_write_ = cut->bytes >= size;
  return cut_after_write_ ? size : cut->bytes;
}

void Boot::EndPersistentWrite() {
  if (cut_after_write_) LosePower();
}

void Boot::LosePower() {
  // Set before the reset, because the boundary reports a power loss as a plain reset and Run tells
  // the two apart by this flag.
  power_lost_ = true;
  boundary_.Reset();
}

BootOutcome Boot::Run() {
  g_active_boot = this;
  trace_.BeginBoot(number_, &clock_);
  trace_.Record(EventKind::kBootStart, {.numbers = {plan_.boot_mode}});
  const auto [stack, stack_size] = boundary_.module_stack();
  memory_.AddStack(stack, stack_size, &boundary_.module_stack_floor());
  foundation_ = std::make_unique<Foundation>(*this, plan_.boot_mode);
  platform_ = std::make_unique<Platform>(*this);
  // Each item installs at most one trigger, so the sequence's length is room enough and the
  // descriptors never move.
  trigger_descriptors_.reserve(plan_.sequence.size());
  for (const InputHob &hob : plan_.hobs) foundation_->hobs().PublishGuid(hob.guid, hob.data);

  BootOutcome outcome;
  const std::optional<BootStop> stop = boundary_.Run([&] {
    platform_->InstallPpis();
    RunSequence();
  });
  if (stop) {
    outcome.how = stop->how == BootStop::How::kReset   ? BootOutcome::How::kReset
                  : stop->how == BootStop::How::kFault ? BootOutcome::How::kFault
                                                       : BootOutcome::How::kInternal;
    if (power_lost_ && outcome.how == BootOutcome::How::kReset) outcome.how = BootOutcome::How::kPowerLost;
    outcome.error = stop->error;
  }
  // An internal error is peisim's own, so its boot gets no boot_end and the HOB list is not
  // walked.
  if (outcome.how != BootOutcome::How::kInternal) RecordBootEnd(outcome);
  return outcome;
}

void Boot::RunSequence() {
  // A sequence of only kFinalize thus runs as kDispatch, kFinalize; one with a dispatch anywhere
  // runs exactly as written.
  if (!HasDispatch(plan_.sequence)) RunItem({SequenceItem::Kind::kDispatch});
  for (const SequenceItem &item : plan_.sequence) RunItem(item);
}

void Boot::RunItem(const SequenceItem &item) {
  switch (item.kind) {
    case SequenceItem::Kind::kDispatch: foundation_->Dispatch(entry_); break;
    case SequenceItem::Kind::kEarlyHandoff: InstallTrigger(gEarlyHandoffTriggerPpiGuid); break;
    case SequenceItem::Kind::kMemoryDiscovered:
      InstallTrigger(gEfiPeiPermanentMemoryInstalledPpiGuid);
      break;
    case SequenceItem::Kind::kFinalize: InstallTrigger(gFinalizeTriggerPpiGuid); break;
    case SequenceItem::Kind::kSetBootMode: foundation_->SetBootModeFromPlatform(item.boot_mode); break;
  }
}

void Boot::InstallTrigger(const EFI_GUID &guid) {
  // Growing the vector would move descriptors whose addresses the Foundation was already given, so
  // a full one is an error.
  if (trigger_descriptors_.size() == trigger_descriptors_.capacity()) {
    throw std::logic_error("more triggers than the plan's sequence holds");
  }
  trigger_descriptors_.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                  const_cast<EFI_GUID *>(&guid), nullptr});
  foundation_->InstallFromPlatform(&trigger_descriptors_.back());
}

void Boot::RecordBootEnd(BootOutcome &outcome) {
  std::vector<HobList::GuidHob> guid_hobs;
  std::string broken;
  // An earlier fault keeps its own message; a completed, reset or power-lost boot turns into a
  // fault here, and the caller sees it through `outcome`.
  if (!foundation_->hobs().GuidHobs(guid_hobs, broken) && outcome.how != BootOutcome::How::kFault) {
    // The module left a list that later modules could not walk.
    outcome.how = BootOutcome::How::kFault;
    outcome.error = "broken HOB list at the end of the boot: " + broken;
  }
  std::vector<TraceHob> hobs;
  for (const HobList::GuidHob &hob : guid_hobs) hobs.push_back({hob.guid, hob.data});
  trace_.RecordBootEnd(outcome.how, outcome.how == BootOutcome::How::kFault ? outcome.error : "",
                       foundation_->boot_mode(), platform_->settings().field(),
                       foundation_->installed_by_module(), hobs, state_);
}

}  // namespace sim
