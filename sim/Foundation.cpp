/*
 * Implements the PEI services that a module calls through the table, over a list of installed
 * PPIs, a list of registered notifications and a HOB list. A call enters a free function in the
 * table, goes through FromModule to the current Boot, and reaches the Foundation member that does
 * the work and records the result in the trace. Installing a PPI and registering a notification
 * both look for matches in the other list, and callbacks run nested inside them. The two lists
 * hold pointers to the callers' descriptors, so those must outlive the call.
 */
#include "sim/Foundation.h"

#include <cstring>

#include "sim/Boot.h"
#include "sim/GuidNames.h"
#include "sim/Unaligned.h"

namespace sim {
namespace {

// The number of descriptors in a list, its terminating entry included; nullopt for a
// NULL list or one that runs past kLongestDescriptorList entries without terminating.
template <typename Descriptor>
std::optional<size_t> ListLength(const Descriptor *list) {
  if (list == nullptr) return std::nullopt;
  for (size_t i = 0; i < kLongestDescriptorList; ++i) {
    // The terminating entry is itself part of the list, so a flag found at index 0 gives length 1.
    if (Load(list + i).Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) return i + 1;
  }
  return std::nullopt;
}

// The GUIDs a list holds, for the trace and the fault rules; none for a list that
// cannot be walked.
template <typename Descriptor>
std::vector<EFI_GUID> ListGuids(const Descriptor *list) {
  std::vector<EFI_GUID> guids;
  for (size_t i = 0; i < ListLength(list).value_or(0); ++i) {
    const Descriptor descriptor = Load(list + i);
    // A descriptor without a GUID still adds an entry, all zero, so the result stays in step with
    // the list's positions.
    guids.push_back(descriptor.Guid ? Load(descriptor.Guid) : EFI_GUID{});
  }
  return guids;
}

// The GUID a descriptor of the module names.
template <typename Descriptor>
EFI_GUID GuidOf(const Descriptor *descriptor) {
  // Reads the descriptor, then the GUID it points to, with no null check. Install and Register
  // reject null GUIDs before they store a descriptor. As this reads through the stored pointer, a
  // later change to the descriptor affects matching.
  return Load(Load(descriptor).Guid);
}

// Services no module of this firmware is expected to call: calling one is a fault.
template <int kSlot>
EFI_STATUS EFIAPI SIM_CALLBACK UnusedService(CONST EFI_PEI_SERVICES **) {
  // Indexed by kSlot, so the order must agree with the template arguments in BuildTable: 0 is
  // ReInstallPpi, 10 is ResetSystem and 18 is FreePages. Inserting a name shifts the ones after
  // it.
  static constexpr const char *kNames[] = {
      "ReInstallPpi",      "FfsFindNextVolume", "FfsFindNextFile",   "FfsFindSectionData",
      "InstallPeiMemory",  "AllocatePages",     "AllocatePool",      "CopyMem",
      "SetMem",            "ReportStatusCode",  "ResetSystem",       "FfsFindFileByName",
      "FfsGetFileInfo",    "FfsGetVolumeInfo",  "RegisterForShadow", "FindSectionData3",
      "FfsGetFileInfo2",   "ResetSystem2",      "FreePages"};
  // The lambda has no return statement after Fault, so it depends on Fault not returning.
  return FromModule([](Boot &boot) -> EFI_STATUS {
    boot.Fault(std::string("the module called ") + kNames[kSlot] + ", which peisim does not model");
  });
}

// The slot has a three-argument type, so the one-argument template cannot be stored in it
// directly. The descriptors are ignored and the call ends in the same fault as the other
// unmodelled services.
EFI_STATUS EFIAPI SIM_CALLBACK ReInstallPpiService(CONST EFI_PEI_SERVICES **services,
                                                   CONST EFI_PEI_PPI_DESCRIPTOR *,
                                                   CONST EFI_PEI_PPI_DESCRIPTOR *) {
  return UnusedService<0>(services);
}

// The table holds plain function pointers, which cannot carry an object. This and the wrappers
// below get the Boot from FromModule and pass their arguments on; the Foundation members do the
// checking.
EFI_STATUS EFIAPI SIM_CALLBACK InstallPpiService(CONST EFI_PEI_SERVICES **services,
                                                 CONST EFI_PEI_PPI_DESCRIPTOR *list) {
  return FromModule(services, "InstallPpi",
                    [&](Boot &boot) { return boot.foundation().InstallPpi(list); });
}

EFI_STATUS EFIAPI SIM_CALLBACK LocatePpiService(CONST EFI_PEI_SERVICES **services,
                                                CONST EFI_GUID *guid, UINTN instance,
                                                EFI_PEI_PPI_DESCRIPTOR **descriptor, VOID **ppi) {
  return FromModule(services, "LocatePpi", [&](Boot &boot) {
    return boot.foundation().LocatePpi(guid, instance, descriptor, ppi);
  });
}

EFI_STATUS EFIAPI SIM_CALLBACK NotifyPpiService(CONST EFI_PEI_SERVICES **services,
                                                CONST EFI_PEI_NOTIFY_DESCRIPTOR *list) {
  return FromModule(services, "NotifyPpi",
                    [&](Boot &boot) { return boot.foundation().NotifyPpi(list); });
}

EFI_STATUS EFIAPI SIM_CALLBACK GetBootModeService(CONST EFI_PEI_SERVICES **services,
                                                  EFI_BOOT_MODE *mode) {
  return FromModule(services, "GetBootMode",
                    [&](Boot &boot) { return boot.foundation().GetBootMode(mode); });
}

EFI_STATUS EFIAPI SIM_CALLBACK SetBootModeService(CONST EFI_PEI_SERVICES **services,
                                                  EFI_BOOT_MODE mode) {
  return FromModule(services, "SetBootMode",
                    [&](Boot &boot) { return boot.foundation().SetBootMode(mode); });
}

EFI_STATUS EFIAPI SIM_CALLBACK GetHobListService(CONST EFI_PEI_SERVICES **services, VOID **list) {
  return FromModule(services, "GetHobList",
                    [&](Boot &boot) { return boot.foundation().GetHobList(list); });
}

EFI_STATUS EFIAPI SIM_CALLBACK CreateHobService(CONST EFI_PEI_SERVICES **services, UINT16 type,
                                                UINT16 length, VOID **hob) {
  return FromModule(services, "CreateHob",
                    [&](Boot &boot) { return boot.foundation().CreateHob(type, length, hob); });
}

}  // namespace

// The boot mode goes into the HOB list's PHIT, where SetBootMode later changes it.
Foundation::Foundation(Boot &boot, EFI_BOOT_MODE boot_mode, size_t hob_capacity)
    : boot_(boot), hobs_(boot_mode, hob_capacity) {
  BuildTable();
}

// Unmodelled services get a stub that names the slot in a fault, which tells more than a crash
// through a null pointer would.
void Foundation::BuildTable() {
  table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  table_.Hdr.Revision = PEI_SERVICES_REVISION;
  table_.Hdr.HeaderSize = sizeof table_;
  table_.InstallPpi = InstallPpiService;
  table_.ReInstallPpi = ReInstallPpiService;
  table_.LocatePpi = LocatePpiService;
  table_.NotifyPpi = NotifyPpiService;
  table_.GetBootMode = GetBootModeService;
  table_.SetBootMode = SetBootModeService;
  table_.GetHobList = GetHobListService;
  table_.CreateHob = CreateHobService;
  table_.FfsFindNextVolume = UnusedService<1>;
  table_.FfsFindNextFile = UnusedService<2>;
  table_.FfsFindSectionData = UnusedService<3>;
  table_.InstallPeiMemory = UnusedService<4>;
  table_.AllocatePages = UnusedService<5>;
  table_.AllocatePool = UnusedService<6>;
  table_.CopyMem = UnusedService<7>;
  table_.SetMem = UnusedService<8>;
  table_.ReportStatusCode = UnusedService<9>;
  table_.ResetSystem = UnusedService<10>;
  table_.CpuIo = nullptr;  // no CPU I/O or PCI configuration PPI: calling through them crashes
  table_.PciCfg = nullptr;
  table_.FfsFindFileByName = UnusedService<11>;
  table_.FfsGetFileInfo = UnusedService<12>;
  table_.FfsGetVolumeInfo = UnusedService<13>;
  table_.RegisterForShadow = UnusedService<14>;
  table_.FindSectionData3 = UnusedService<15>;
  table_.FfsGetFileInfo2 = UnusedService<16>;
  table_.ResetSystem2 = UnusedService<17>;
  table_.FreePages = UnusedService<18>;
}

// Runs the module's entry point with a null file handle and returns its status unchanged. The
// entry event is recorded before the call, so events from services the module calls fall between
// it and the return event.
EFI_STATUS Foundation::Dispatch(EFI_PEIM_ENTRY_POINT2 entry) {
  boot_.trace().Record(EventKind::kEntry);
  const EFI_STATUS status = boot_.boundary().CallEntry(entry, nullptr, services());
  // With the stack measured: the handler's deepest stack, and 1 to say it was measured.
  const uint32_t stack = boot_.boundary().last_stack(), measured = boot_.boundary().measuring_stack();
  boot_.trace().Record(EventKind::kEntryReturn, {.status = status, .numbers = {stack, measured}});
  return status;
}

// Installs without consulting the fault rules, recording an InstallPpi event or listing the GUIDs
// as the module's. Matching callbacks are still called.
EFI_STATUS Foundation::InstallFromPlatform(CONST EFI_PEI_PPI_DESCRIPTOR *list) {
  return Install(list, false);
}

// Checks the entire list before storing any of it. If the second of three entries lacks the PPI
// flag, the first is not installed either.
EFI_STATUS Foundation::Install(CONST EFI_PEI_PPI_DESCRIPTOR *list, bool by_module) {
  const std::optional<size_t> length = ListLength(list);
  if (!length) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < *length; ++i) {
    const EFI_PEI_PPI_DESCRIPTOR descriptor = Load(list + i);
    if ((descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || descriptor.Guid == nullptr) {
      return EFI_INVALID_PARAMETER;  // nothing of the list stays installed
    }
  }
  // The new entries form the range from first to the new size: with 4 PPIs installed, a list of 2
  // is announced as indices 4 and 5.
  const size_t first = ppis_.size();
  for (size_t i = 0; i < *length; ++i) {
    // Stores the address inside the caller's list. LocatePpi hands this same address back.
    ppis_.push_back(list + i);
    if (by_module) installed_by_module_.push_back(GuidOf(list + i));
  }
  NotifyInstalled(first, ppis_.size());
  return EFI_SUCCESS;
}

// Goes through notifications in registration order and, for each, through the new PPIs in list
// order. A callback sees its matches from the new range before the next registered one runs.
void Foundation::NotifyInstalled(size_t first_new_ppi, size_t end_ppi) {
  // The bounds are fixed here: what nested calls add dispatches its own notifications.
  const size_t notify_count = notifies_.size();
  // Indices are used because a callback may install PPIs or register notifications, and growing
  // the lists would invalidate iterators.
  for (size_t n = 0; n < notify_count; ++n) {
    for (size_t p = first_new_ppi; p < end_ppi; ++p) {
      if (GuidOf(notifies_[n]) == GuidOf(ppis_[p])) Notify(notifies_[n], ppis_[p]);
    }
  }
}

// Copies the GUID before the call, so both trace events name the same one whatever the callback
// does to the descriptor. A failing callback does not stop the remaining ones or fail the
// installation.
void Foundation::Notify(const EFI_PEI_NOTIFY_DESCRIPTOR *notify, const EFI_PEI_PPI_DESCRIPTOR *ppi) {
  const EFI_GUID guid = GuidOf(ppi);
  boot_.trace().Record(EventKind::kNotify, {.guids = {&guid, 1}});
  // The const_cast is needed because the PI entry point takes a non-const descriptor.
  const EFI_STATUS status = boot_.boundary().CallNotify(
      Load(notify).Notify, services(), const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(notify), Load(ppi).Ppi);
  const uint32_t stack = boot_.boundary().last_stack(), measured = boot_.boundary().measuring_stack();
  boot_.trace().Record(EventKind::kNotifyReturn,
                       {.status = status, .numbers = {stack, measured}, .guids = {&guid, 1}});
}

// Collects the GUIDs first, since the fault rules match on them. The event is recorded after
// Install returns, so the events of callbacks it triggers come before it in the trace.
EFI_STATUS Foundation::InstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *list) {
  const std::vector<EFI_GUID> guids = ListGuids(list);
  const auto injected = boot_.faults().Decide({"InstallPpi", {}, {}, {}, guids});
  const EFI_STATUS status = ApplyInjected(injected, [&] { return Install(list, true); });
  boot_.trace().Record(EventKind::kInstallPpi, {.status = status, .guids = guids});
  return status;
}

// Counts matches in installation order. With GUIDs A, B, A installed, asking for A with instance 1
// returns the third entry. When nothing matches, neither output is written.
EFI_STATUS Foundation::LocatePpi(CONST EFI_GUID *guid, UINTN instance,
                                 EFI_PEI_PPI_DESCRIPTOR **descriptor, VOID **ppi) {
  EFI_STATUS status = EFI_NOT_FOUND;
  const EFI_GUID wanted = guid ? Load(guid) : EFI_GUID{};
  if (guid == nullptr || ppi == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else {
    UINTN seen = 0;
    for (const EFI_PEI_PPI_DESCRIPTOR *installed : ppis_) {
      if (!(GuidOf(installed) == wanted)) continue;
      // Compares the count before this match, then advances it: for instance 1 the first match
      // tests 0 and the second tests 1.
      if (seen++ == instance) {
        if (descriptor) Store(descriptor, const_cast<EFI_PEI_PPI_DESCRIPTOR *>(installed));
        Store(ppi, Load(installed).Ppi);
        status = EFI_SUCCESS;
        break;
      }
    }
  }
  // A null guid is recorded as an empty GUID list, by giving a count of 0, not as an all-zero
  // GUID.
  boot_.trace().Record(EventKind::kLocatePpi,
                       {.status = status, .numbers = {instance}, .guids = {&wanted, guid ? 1u : 0u}});
  return status;
}

// As with InstallPpi, the event follows those of callbacks that the registration sets off at once.
EFI_STATUS Foundation::NotifyPpi(CONST EFI_PEI_NOTIFY_DESCRIPTOR *list) {
  const std::vector<EFI_GUID> guids = ListGuids(list);
  const auto injected = boot_.faults().Decide({"NotifyPpi", {}, {}, {}, guids});
  const EFI_STATUS status = ApplyInjected(injected, [&] { return Register(list); });
  boot_.trace().Record(EventKind::kNotifyPpi, {.status = status, .guids = guids});
  return status;
}

// Checks the list, appends its entries, then calls back for PPIs already installed. The checks
// come before the first append, so a refused list leaves notifies_ unchanged.
EFI_STATUS Foundation::Register(CONST EFI_PEI_NOTIFY_DESCRIPTOR *list) {
  const std::optional<size_t> length = ListLength(list);
  if (!length) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < *length; ++i) {
    const EFI_PEI_NOTIFY_DESCRIPTOR descriptor = Load(list + i);
    // Flags 0x80000020 leave 0x20 under the mask and pass; 0x80000010, a PPI entry, leaves 0 and
    // is refused.
    if ((descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0 || descriptor.Guid == nullptr) {
      return EFI_INVALID_PARAMETER;  // the whole registration is rolled back
    }
    if (descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) {
      boot_.Fault("NotifyPpi: dispatch notifications are not modelled; peisim delivers callbacks only");
    }
  }
  const size_t first = notifies_.size();
  for (size_t i = 0; i < *length; ++i) notifies_.push_back(list + i);
  // A callback whose PPI is already installed is called at once, for every instance.
  const size_t ppi_count = ppis_.size();
  // The bounds are fixed before any callback. A PPI that a callback installs is announced by its
  // own Install, which already sees these registrations, so including it here would deliver it
  // twice.
  for (size_t n = first; n < first + *length; ++n) {
    for (size_t p = 0; p < ppi_count; ++p) {
      if (GuidOf(notifies_[n]) == GuidOf(ppis_[p])) Notify(notifies_[n], ppis_[p]);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::GetBootMode(EFI_BOOT_MODE *mode) {
  const auto injected = boot_.faults().Decide({"GetBootMode", {}, {}, {}, {}});
  const EFI_STATUS status = ApplyInjected(injected, [&]() -> EFI_STATUS {
    if (mode == nullptr) return EFI_INVALID_PARAMETER;
    Store(mode, boot_mode());
    return EFI_SUCCESS;
  });
  // After an error, mode may be NULL, so 0 is recorded without reading through it.
  boot_.trace().Record(EventKind::kGetBootMode,
                       {.status = status, .numbers = {EFI_ERROR(status) ? 0 : Load(mode)}});
  return status;
}

// Writes straight into the PHIT, so a module walking the HOB list sees the new mode too.
EFI_STATUS Foundation::SetBootMode(EFI_BOOT_MODE mode) {
  hobs_.phit()->BootMode = mode;
  boot_.trace().Record(EventKind::kSetBootMode, {.status = EFI_SUCCESS, .numbers = {mode}});
  return EFI_SUCCESS;
}

// The PHIT is the first HOB, so its address is the start of the list.
EFI_STATUS Foundation::GetHobList(VOID **list) {
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  if (list != nullptr) {
    Store(list, static_cast<VOID *>(hobs_.phit()));
    status = EFI_SUCCESS;
  }
  boot_.trace().Record(EventKind::kGetHobList, {.status = status});
  return status;
}

// The module can write to the PHIT through GetHobList's pointer, so its end pointer is checked
// before use. A broken one ends in a fault, ahead of any injected status.
EFI_STATUS Foundation::CreateHob(UINT16 type, UINT16 length, VOID **hob) {
  const std::string broken = hobs_.PhitProblem();
  if (!broken.empty()) boot_.Fault("CreateHob on a broken HOB list: " + broken);
  const auto injected = boot_.faults().Decide({"CreateHob", {}, {}, {}, {}});
  const EFI_STATUS status = ApplyInjected(injected, [&] { return hobs_.Create(type, length, hob); });
  // Records the length the module asked for, not the rounded one in the HOB.
  boot_.trace().Record(EventKind::kCreateHob, {.status = status, .numbers = {type, length}});
  return status;
}

}  // namespace sim
