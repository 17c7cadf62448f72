#include "sim/machine/BootRun.h"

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

}  // namespace

BootRun::BootRun(MachineState &state, const BootPlan &plan, unsigned number, Trace &trace,
                 EFI_PEIM_ENTRY_POINT2 entry)
    : plan_(plan), number_(number), entry_(entry), boot_(state, plan, trace) {}

BootOutcome BootRun::Run() {
  Trace &trace = boot_.trace();
  ModuleBoundary &boundary = boot_.boundary();
  trace.BeginBoot(number_, &boot_.clock());
  trace.Record(EventKind::kBootStart, {.numbers = {plan_.boot_mode}});
  const auto [stack, stack_size] = boundary.module_stack();
  boot_.memory().AddStack(stack, stack_size, &boundary.module_stack_floor());
  foundation_ = std::make_unique<Foundation>(boot_, plan_.boot_mode);
  platform_ = std::make_unique<Platform>(boot_);
  boot_.Activate(*foundation_, *platform_);
  trigger_descriptors_.reserve(plan_.sequence.size());
  for (const InputHob &hob : plan_.hobs) foundation_->hobs().PublishGuid(hob.guid, hob.data);

  BootOutcome outcome;
  const std::optional<BootStop> stop = boundary.Run([&] {
    platform_->InstallPpis();
    RunSequence();
  });
  if (stop) {
    outcome.how = stop->how;
    if (boot_.power_lost() && outcome.how == BootOutcome::How::kReset) outcome.how = BootOutcome::How::kPowerLost;
    outcome.error = stop->error;
  }
  if (outcome.how != BootOutcome::How::kInternal) RecordBootEnd(outcome);
  return outcome;
}

void BootRun::RunSequence() {
  if (!HasDispatch(plan_.sequence)) RunItem({SequenceItem::Kind::kDispatch});
  for (const SequenceItem &item : plan_.sequence) RunItem(item);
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
  if (trigger_descriptors_.size() == trigger_descriptors_.capacity()) {
    throw std::logic_error("more triggers than the plan's sequence holds");
  }
  trigger_descriptors_.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                  const_cast<EFI_GUID *>(&guid), nullptr});
  foundation_->InstallFromPlatform(&trigger_descriptors_.back());
}

void BootRun::RecordBootEnd(BootOutcome &outcome) {
  std::vector<HobList::GuidHob> guid_hobs;
  std::string broken;
  if (!foundation_->hobs().GuidHobs(guid_hobs, broken) && outcome.how != BootOutcome::How::kFault) {
    // The module left a list that later modules could not walk.
    outcome.how = BootOutcome::How::kFault;
    outcome.error = "broken HOB list at the end of the boot: " + broken;
  }
  std::vector<TraceHob> hobs;
  for (const HobList::GuidHob &hob : guid_hobs) hobs.push_back({hob.guid, hob.data});
  boot_.trace().RecordBootEnd(outcome.how, outcome.how == BootOutcome::How::kFault ? outcome.error : "",
                              foundation_->boot_mode(), platform_->settings().field(),
                              foundation_->installed_by_module(), hobs, boot_.state());
}

}  // namespace sim
