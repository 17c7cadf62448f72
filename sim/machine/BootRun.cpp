/*
 * Runs a machine's boots one after another on a Foundation and a Platform that are made once and
 * then reset. Run resets them for the plan, publishes its HOBs, restores a kept picture of the
 * module's memory, and enters the boundary to install the platform's PPIs and run the sequence.
 * Which picture fits depends on the set of absent PPIs, so a boot with the same set as the one
 * kept last reuses it, and another set replaces it. The end of the boot is then judged and
 * recorded.
 */
#include "sim/machine/BootRun.h"

#include <memory>
#include <stdexcept>

#include "sim/oracle/ModuleFacts.h"

namespace sim {
namespace {

bool HasDispatch(const std::vector<SequenceItem> &sequence) {
  for (const SequenceItem &item : sequence) {
    if (item.kind == SequenceItem::Kind::kDispatch) return true;
  }
  return false;
}

// The plan's absent PPIs as PlatformPpi bits.
uint32_t AbsentBits(const BootPlan &plan) {
  // Being a bit set, the result ignores order and duplicates, so two plans that list the same PPIs
  // differently still share the kept memory.
  uint32_t absent = 0;
  for (const PlatformPpi ppi : plan.absent) absent |= PlatformPpiBit(ppi);
  return absent;
}

}  // namespace

BootRun::BootRun(MachineState &state, Trace &trace) : boot_(state, trace) {}

void BootRun::Reset(const BootPlan &plan) {
  plan_ = &plan;
  boot_.Start(plan);
  // Clearing keeps the capacity, so reserve allocates only for a sequence longer than the vector
  // has had room for.
  trigger_descriptors_.clear();
  trigger_descriptors_.reserve(plan.sequence.size());
  // First boot only. The stack joins the boot's memory before that memory is kept, so every later
  // Restore brings it back as well.
  if (!foundation_) {
    const auto [stack, stack_size] = boot_.boundary().module_stack();
    boot_.memory().AddStack(stack, stack_size, &boot_.boundary().module_stack_floor());
    foundation_ = std::make_unique<Foundation>(boot_);
    platform_ = std::make_unique<Platform>(boot_);
    // Kept before any platform PPI is installed: this is the starting point for a boot whose set
    // of absent PPIs is not the one kept.
    boot_.memory().Keep(memory_at_start_);
  }
  foundation_->Reset(plan.boot_mode);
  // Made again where it stands: the memory that holds its PPIs stays where it was found.
  std::destroy_at(platform_.get());
  std::construct_at(platform_.get(), boot_);
  boot_.Activate(*foundation_, *platform_);
}

BootOutcome BootRun::Run(const BootPlan &plan, unsigned number, EFI_PEIM_ENTRY_POINT2 entry) {
  entry_ = entry;
  Reset(plan);
  Trace &trace = boot_.trace();
  ModuleBoundary &boundary = boot_.boundary();
  trace.BeginBoot(number, &boot_.clock());
  trace.Record(EventKind::kBootStart, {.numbers = {plan.boot_mode}});
  for (const InputHob &hob : plan.hobs) foundation_->hobs().PublishGuid(hob.guid, hob.data);

  // The platform's PPIs lie where they lay on the boot that installed the same ones last:
  // the memory found then is held again.
  absent_ = AbsentBits(plan);
  // ppis_absent_ is empty until a boot has installed its PPIs, so the first boot never matches,
  // not even with absent_ at 0.
  memory_held_ = ppis_absent_ == absent_;
  boot_.memory().Restore(memory_held_ ? memory_with_ppis_ : memory_at_start_);
  BootOutcome outcome;
  // Only `this`: a lambda that small is held inside the std::function, not allocated.
  const std::optional<BootStop> stop = boundary.Run([this] { InstallPpisAndRunSequence(); });
  if (stop) {
    outcome.how = stop->how;
    // Only a reset is renamed: a fault or an internal error keeps its own outcome even if the
    // power was lost.
    if (boot_.power_lost() && outcome.how == BootOutcome::How::kReset) outcome.how = BootOutcome::How::kPowerLost;
    outcome.error = stop->error;
  }
  if (outcome.how != BootOutcome::How::kInternal) RecordBootEnd(outcome);
  return outcome;
}

void BootRun::InstallPpisAndRunSequence() {
  platform_->InstallPpis(absent_, memory_held_ ? &platform_ppis_ : nullptr);
  // Only one set is kept. Boots that alternate between two sets of absent PPIs, A, B, A, find no
  // match and keep everything anew each time.
  if (!memory_held_) {
    boot_.memory().Keep(memory_with_ppis_);
    foundation_->Keep(platform_ppis_);
    // Set after both Keep calls, since from here on the next boot with this set relies on what
    // they stored.
    ppis_absent_ = absent_;
  }
  RunSequence();
}

void BootRun::RunSequence() {
  // The added dispatch installs no trigger, so it needs no room in trigger_descriptors_.
  if (!HasDispatch(plan_->sequence)) RunItem({SequenceItem::Kind::kDispatch});
  for (const SequenceItem &item : plan_->sequence) RunItem(item);
}

void BootRun::RunItem(const SequenceItem &item) {
  switch (item.kind) {
    case SequenceItem::Kind::kDispatch: foundation_->Dispatch(entry_); break;
    case SequenceItem::Kind::kEarlyHandoff: InstallTrigger(oracle::kEarlyHandoffTriggerPpi); break;
    case SequenceItem::Kind::kMemoryDiscovered:
      InstallTrigger(oracle::kPermanentMemoryInstalledPpi);
      break;
    case SequenceItem::Kind::kFinalize: InstallTrigger(oracle::kFinalizeTriggerPpi); break;
    case SequenceItem::Kind::kSetBootMode: foundation_->SetBootModeFromPlatform(item.boot_mode); break;
  }
}

void BootRun::InstallTrigger(const EFI_GUID &guid) {
  // Checks the real capacity, which may exceed this plan's length after a longer one; what matters
  // is that push_back never moves descriptors already handed over.
  if (trigger_descriptors_.size() == trigger_descriptors_.capacity()) {
    throw std::logic_error("more triggers than the plan's sequence holds");
  }
  trigger_descriptors_.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                  const_cast<EFI_GUID *>(&guid), nullptr});
  foundation_->InstallFromPlatform(&trigger_descriptors_.back());
}

void BootRun::RecordBootEnd(BootOutcome &outcome) {
  std::string broken;
  if (!foundation_->hobs().GuidHobs(guid_hobs_, broken) && outcome.how != BootOutcome::How::kFault) {
    // The module left a list that later modules could not walk.
    outcome.how = BootOutcome::How::kFault;
    outcome.error = "broken HOB list at the end of the boot: " + broken;
  }
  // The vector outlives the boot, so the last boot's HOBs must go first; its storage is reused.
  trace_hobs_.clear();
  for (const HobList::GuidHob &hob : guid_hobs_) trace_hobs_.push_back({hob.guid, hob.data});
  boot_.trace().RecordBootEnd(outcome.how, outcome.how == BootOutcome::How::kFault ? outcome.error : "",
                              foundation_->boot_mode(), platform_->settings().field(),
                              foundation_->installed_by_module(), trace_hobs_, boot_.state());
}

}  // namespace sim
