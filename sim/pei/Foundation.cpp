/*
 * Plays the PEI core for the module: it builds the services table the module calls through, keeps
 * the installed PPIs and registered notifications, and calls the module's entry point and
 * callbacks. A call from the module enters a plain C function, which gets the running Boot from
 * FromModule and passes on to the Foundation member that does the work and records the call in the
 * trace. Lists from the module are measured against its readable memory before they are walked,
 * and stay in its memory: the Foundation holds pointers to their descriptors. Callbacks can
 * install, register and locate again while an outer call is still looping, so the loops that call
 * back fix their bounds first and reach entries by index. Reset returns the table, the HOB list
 * and the PPI records to their state before a boot, and has to come before kept PPIs are put back.
 */
#include "sim/pei/Foundation.h"

#include "sim/execution/HostState.h"

#include <array>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

#include "sim/boot/Boot.h"
#include "sim/trace/GuidNames.h"
#include "sim/support/Unaligned.h"

namespace sim {
namespace {

using Access = ModuleMemory::Access;

// The number of descriptors in a list, its terminating entry included; nullopt for a
// NULL list or one that runs past kLongestDescriptorList entries without terminating.
// Each descriptor is checked before it is read: a list that leaves the memory the module
// may hand over ends the boot as a fault of `call`.
template <typename Descriptor>
std::optional<size_t> ListLength(Boot &boot, EventKind call, const Descriptor *list) {
  if (list == nullptr) return std::nullopt;
  // The readable extent is asked for once, for the whole list; each step then compares against it
  // instead of checking descriptor by descriptor.
  const size_t readable = boot.memory().Extent(list, Access::kRead);
  for (size_t i = 0; i < kLongestDescriptorList; ++i) {
    const Descriptor *descriptor = list + i;
    // Counts the descriptor about to be read, so the check covers its last byte. With 12-byte
    // descriptors in a 32-bit process, the third (i = 2) needs 36 readable bytes from the start of
    // the list.
    const size_t walked = (i + 1) * sizeof *descriptor;
    if (walked > readable) boot.PointerFault(call, "the descriptor list", list, walked, Access::kRead);
    // The flag sits on the last real descriptor, not on an empty one after it, hence i + 1: a list
    // of one entry that carries the flag has length 1.
    if (LoadMember(descriptor, &Descriptor::Flags) & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) return i + 1;
  }
  return std::nullopt;
}

// The GUID a descriptor of the module names, checked before it is read.
template <typename Descriptor>
EFI_GUID GuidOf(Boot &boot, EventKind call, const Descriptor *descriptor) {
  return boot.ReadFromModule(call, "the GUID a descriptor names", LoadMember(descriptor, &Descriptor::Guid));
}

// The GUIDs a descriptor list names, for the trace and the fault rules: in place for lists
// as short as modules install, on the heap beyond.
class ListedGuids {
 public:
  // The fifth GUID moves the list to the heap: the four in place are copied to `more_` first, so
  // that `more_` then holds the whole list in order and the array is no longer read.
  void push_back(const EFI_GUID &guid) {
    if (count_ < kInPlace) {
      in_place_[count_] = guid;
    } else {
      if (count_ == kInPlace) more_.assign(in_place_.begin(), in_place_.end());
      more_.push_back(guid);
    }
    ++count_;
  }
  // The span points into this object, so it is good only while the object lives and until the next
  // push_back.
  operator std::span<const EFI_GUID>() const {
    return count_ <= kInPlace ? std::span<const EFI_GUID>(in_place_.data(), count_) : std::span<const EFI_GUID>(more_);
  }

 private:
  static constexpr size_t kInPlace = 4;
  // Left uninitialised; `count_` bounds what may be read.
  std::array<EFI_GUID, kInPlace> in_place_;
  size_t count_ = 0;
  std::vector<EFI_GUID> more_;
};

// The GUIDs a list holds, and its length (ListLength); no GUIDs for a list that cannot be
// walked. Nothing runs between this walk and the install or registration that follows it
// (the fault rules only decide), so that uses the length found here.
template <typename Descriptor>
ListedGuids ListGuids(Boot &boot, EventKind call, const Descriptor *list, std::optional<size_t> &length) {
  ListedGuids guids;
  length = ListLength(boot, call, list);
  for (size_t i = 0; i < length.value_or(0); ++i) {
    // A null GUID pointer yields a zero GUID instead of being skipped, so that entry i here stays
    // entry i of the list; Register depends on that. Install and Register then refuse such a list.
    guids.push_back(LoadMember(list + i, &Descriptor::Guid) ? GuidOf(boot, call, list + i) : EFI_GUID{});
  }
  return guids;
}

// Services no module of this firmware is expected to call: calling one is a fault.
template <int kSlot>
EFI_STATUS EFIAPI SIM_CALLBACK UnusedService(CONST EFI_PEI_SERVICES **) {
  // Indexed by the slot numbers BuildTable uses: slot 5 must read "AllocatePages" because the
  // AllocatePages member gets UnusedService<5>. A name inserted in the middle would make the
  // faults after it name the wrong service.
  static constexpr const char *kNames[] = {
      "ReInstallPpi",      "FfsFindNextVolume", "FfsFindNextFile",   "FfsFindSectionData",
      "InstallPeiMemory",  "AllocatePages",     "AllocatePool",      "CopyMem",
      "SetMem",            "ReportStatusCode",  "ResetSystem",       "FfsFindFileByName",
      "FfsGetFileInfo",    "FfsGetVolumeInfo",  "RegisterForShadow", "FindSectionData3",
      "FfsGetFileInfo2",   "ResetSystem2",      "FreePages"};
  // No return follows Fault: the lambda counts on it not coming back.
  return FromModule([](Boot &boot) -> EFI_STATUS {
    boot.Fault(std::string("the module called ") + kNames[kSlot] + ", which peisim does not model");
  });
}

// Declared with the service's full parameter list; slot 0 supplies the name for the fault.
EFI_STATUS EFIAPI SIM_CALLBACK ReInstallPpiService(CONST EFI_PEI_SERVICES **services,
                                                   CONST EFI_PEI_PPI_DESCRIPTOR *,
                                                   CONST EFI_PEI_PPI_DESCRIPTOR *) {
  return UnusedService<0>(services);
}

// This and the service functions below hold no state of their own. The lambda captures the
// module's arguments, and the Foundation member of the matching name checks them, null pointers
// included.
EFI_STATUS EFIAPI SIM_CALLBACK InstallPpiService(CONST EFI_PEI_SERVICES **services,
                                                 CONST EFI_PEI_PPI_DESCRIPTOR *list) {
  return FromModule(services, EventKind::kInstallPpi,
                    [&](Boot &boot) { return boot.foundation().InstallPpi(list); });
}

EFI_STATUS EFIAPI SIM_CALLBACK LocatePpiService(CONST EFI_PEI_SERVICES **services,
                                                CONST EFI_GUID *guid, UINTN instance,
                                                EFI_PEI_PPI_DESCRIPTOR **descriptor, VOID **ppi) {
  return FromModule(services, EventKind::kLocatePpi, [&](Boot &boot) {
    return boot.foundation().LocatePpi(guid, instance, descriptor, ppi);
  });
}

EFI_STATUS EFIAPI SIM_CALLBACK NotifyPpiService(CONST EFI_PEI_SERVICES **services,
                                                CONST EFI_PEI_NOTIFY_DESCRIPTOR *list) {
  return FromModule(services, EventKind::kNotifyPpi,
                    [&](Boot &boot) { return boot.foundation().NotifyPpi(list); });
}

EFI_STATUS EFIAPI SIM_CALLBACK GetBootModeService(CONST EFI_PEI_SERVICES **services,
                                                  EFI_BOOT_MODE *mode) {
  return FromModule(services, EventKind::kGetBootMode,
                    [&](Boot &boot) { return boot.foundation().GetBootMode(mode); });
}

EFI_STATUS EFIAPI SIM_CALLBACK SetBootModeService(CONST EFI_PEI_SERVICES **services,
                                                  EFI_BOOT_MODE mode) {
  return FromModule(services, EventKind::kSetBootMode,
                    [&](Boot &boot) { return boot.foundation().SetBootMode(mode); });
}

EFI_STATUS EFIAPI SIM_CALLBACK GetHobListService(CONST EFI_PEI_SERVICES **services, VOID **list) {
  return FromModule(services, EventKind::kGetHobList,
                    [&](Boot &boot) { return boot.foundation().GetHobList(list); });
}

EFI_STATUS EFIAPI SIM_CALLBACK CreateHobService(CONST EFI_PEI_SERVICES **services, UINT16 type,
                                                UINT16 length, VOID **hob) {
  return FromModule(services, EventKind::kCreateHob,
                    [&](Boot &boot) { return boot.foundation().CreateHob(type, length, hob); });
}

}  // namespace

Foundation::Foundation(Boot &boot, size_t hob_capacity)
    : boot_(boot), hobs_(BOOT_WITH_FULL_CONFIGURATION, hob_capacity) {
  BuildTable();
  // Room for what a boot of this firmware installs, so that a boot does not grow them.
  ppis_.reserve(kTypicalPpis);
  notifies_.reserve(kTypicalPpis);
  installed_by_module_.reserve(kTypicalPpis);
  const std::span<uint8_t> hob_memory = hobs_.region();
  // The module fills in the HOBs it creates, so this region is writable to it, while the table and
  // the pointer to it are registered for reading. All three are registered by address, and Reset
  // does not register them again, so they have to stay where they are.
  boot_.memory().Add(hob_memory.data(), hob_memory.size(), Access::kWrite, "the HOB list");
  boot_.memory().Add(&table_, sizeof table_, Access::kRead, "the PEI services table");
  boot_.memory().Add(&table_pointer_, sizeof table_pointer_, Access::kRead, "the PEI services pointer");
  boot_.set_services(services());
}

// Leaves no PPI behind, not even the platform's: those have to be installed again, or brought back
// with InstallKept, before the next entry. Clearing the vectors keeps the room the constructor
// reserved.
void Foundation::Reset(EFI_BOOT_MODE boot_mode) {
  // The table as the module found it on the first boot, whatever it did to it since.
  BuildTable();
  table_pointer_ = &table_;
  // The boot mode is kept in the HOB list's PHIT, so resetting the list is also what sets the mode
  // for the new boot.
  hobs_.Reset(boot_mode);
  ppis_.clear();
  notifies_.clear();
  installed_by_module_.clear();
}

void Foundation::BuildTable() {
  table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  table_.Hdr.Revision = PEI_SERVICES_REVISION;
  table_.Hdr.HeaderSize = sizeof table_;
  table_.InstallPpi = ModuleEntry<InstallPpiService>();
  table_.ReInstallPpi = ModuleEntry<ReInstallPpiService>();
  table_.LocatePpi = ModuleEntry<LocatePpiService>();
  table_.NotifyPpi = ModuleEntry<NotifyPpiService>();
  table_.GetBootMode = ModuleEntry<GetBootModeService>();
  table_.SetBootMode = ModuleEntry<SetBootModeService>();
  table_.GetHobList = ModuleEntry<GetHobListService>();
  table_.CreateHob = ModuleEntry<CreateHobService>();
  // The services that are not modelled still get an entry, so that calling one ends in a fault
  // that names it, not in a jump through a null pointer.
  table_.FfsFindNextVolume = ModuleEntry<UnusedService<1>>();
  table_.FfsFindNextFile = ModuleEntry<UnusedService<2>>();
  table_.FfsFindSectionData = ModuleEntry<UnusedService<3>>();
  table_.InstallPeiMemory = ModuleEntry<UnusedService<4>>();
  table_.AllocatePages = ModuleEntry<UnusedService<5>>();
  table_.AllocatePool = ModuleEntry<UnusedService<6>>();
  table_.CopyMem = ModuleEntry<UnusedService<7>>();
  table_.SetMem = ModuleEntry<UnusedService<8>>();
  table_.ReportStatusCode = ModuleEntry<UnusedService<9>>();
  table_.ResetSystem = ModuleEntry<UnusedService<10>>();
  table_.CpuIo = nullptr;  // no CPU I/O or PCI configuration PPI: calling through them crashes
  table_.PciCfg = nullptr;
  table_.FfsFindFileByName = ModuleEntry<UnusedService<11>>();
  table_.FfsGetFileInfo = ModuleEntry<UnusedService<12>>();
  table_.FfsGetVolumeInfo = ModuleEntry<UnusedService<13>>();
  table_.RegisterForShadow = ModuleEntry<UnusedService<14>>();
  table_.FindSectionData3 = ModuleEntry<UnusedService<15>>();
  table_.FfsGetFileInfo2 = ModuleEntry<UnusedService<16>>();
  table_.ResetSystem2 = ModuleEntry<UnusedService<17>>();
  table_.FreePages = ModuleEntry<UnusedService<18>>();
}

// Calls the entry point with a null file handle. Whatever the module does through the services
// during the call is traced between the two events recorded here.
EFI_STATUS Foundation::Dispatch(EFI_PEIM_ENTRY_POINT2 entry) {
  boot_.trace().Record(EventKind::kEntry);
  const EFI_STATUS status = boot_.boundary().CallEntry(entry, nullptr, services());
  // With the stack measured: the handler's deepest stack, and 1 to say it was measured.
  const uint32_t stack = boot_.boundary().last_stack(), measured = boot_.boundary().measuring_stack();
  boot_.trace().Record(EventKind::kEntryReturn, {.status = status, .numbers = {stack, measured}});
  return status;
}

// The list must end in a descriptor with the terminate flag and name a GUID in every entry, or the
// walk runs past it. It is kept by pointer, so it must outlive the boot. Only descriptors and
// GUIDs are made readable here, not the interfaces they point to.
EFI_STATUS Foundation::InstallFromPlatform(CONST EFI_PEI_PPI_DESCRIPTOR *list) {
  // The module may read what others install, and hand it back. The list is peisim's own:
  // it is walked without checks.
  size_t length = 0;
  for (const EFI_PEI_PPI_DESCRIPTOR *descriptor = list;; ++descriptor) {
    boot_.memory().Add(descriptor, sizeof *descriptor, Access::kRead, "a PPI descriptor of the platform's");
    boot_.memory().Add(descriptor->Guid, sizeof(EFI_GUID), Access::kRead, "a PPI GUID of the platform's");
    ++length;
    if (descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  // Comes after the whole list is made readable, because Install may run the module's callbacks at
  // once, and they are handed interfaces from this list and can locate its descriptors.
  return Install(list, length, false);
}

// Copies the PPI records without calling any notification. That is right only while no
// notification is registered and no other PPI is installed, hence the check; Reset leaves exactly
// that state.
void Foundation::InstallKept(const Kept &kept) {
  if (!ppis_.empty() || !notifies_.empty()) throw std::logic_error("kept PPIs installed after others");
  ppis_ = kept.ppis_;
}

// Install stores no GUID for a PPI of the module's, so it is read from the module's descriptor on
// each request, and a descriptor changed after the install counts as it now stands.
EFI_GUID Foundation::ModulePpiGuid(const InstalledPpi &installed) {
  return GuidOf(boot_, EventKind::kInstallPpi, installed.descriptor);
}

// `notifies_` holds bare pointers, so a registered descriptor must stay readable for as long as it
// is registered.
EFI_GUID Foundation::NotifyGuid(const EFI_PEI_NOTIFY_DESCRIPTOR *registered) {
  return GuidOf(boot_, EventKind::kNotifyPpi, registered);
}

// Works in two passes so that a bad entry leaves no trace: if the third of three descriptors lacks
// the PPI flag or a GUID, the first two are not added either. `length` must come from a walk of
// this same list.
EFI_STATUS Foundation::Install(CONST EFI_PEI_PPI_DESCRIPTOR *list, size_t length, bool by_module) {
  for (size_t i = 0; i < length; ++i) {
    const EFI_PEI_PPI_DESCRIPTOR descriptor = Load(list + i);
    if ((descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || descriptor.Guid == nullptr) {
      return EFI_INVALID_PARAMETER;  // nothing of the list stays installed
    }
  }
  const size_t first = ppis_.size();
  for (size_t i = 0; i < length; ++i) {
    if (by_module) {
      ppis_.push_back({list + i, true, {}});
      // Takes the GUID as it stands at the install; later changes to the descriptor do not reach
      // this record.
      installed_by_module_.push_back(PpiGuid(ppis_.back()));
    } else {
      ppis_.push_back({list + i, false, *list[i].Guid});
    }
  }
  // Runs once the whole list is in, so a callback for its first PPI can already locate its last.
  // With 5 PPIs installed and a list of 2, the range is 5 up to but not including 7.
  NotifyInstalled(first, ppis_.size());
  return EFI_SUCCESS;
}

void Foundation::NotifyInstalled(size_t first_new_ppi, size_t end_ppi) {
  // The bounds are fixed here: what nested calls add dispatches its own notifications.
  if (first_new_ppi == end_ppi) return;
  // A callback that registers a notification has Register match it against the PPIs present, these
  // new ones included. Reading the size afresh in each round would call it a second time.
  const size_t notify_count = notifies_.size();
  for (size_t n = 0; n < notify_count; ++n) {
    const EFI_GUID wanted = NotifyGuid(notifies_[n]);
    for (size_t p = first_new_ppi; p < end_ppi; ++p) {
      // Both entries are looked up by index each time, since a callback may grow either vector and
      // move its storage.
      if (Names(ppis_[p], wanted)) Notify(notifies_[n], ppis_[p]);
    }
  }
}

// Takes the PPI by value, because the callback may grow `ppis_` and move the original. The
// callback's status goes to the trace and does not change the outcome of the install or
// registration that led here.
void Foundation::Notify(const EFI_PEI_NOTIFY_DESCRIPTOR *notify, InstalledPpi ppi) {
  // Read before the call, so that both events carry the same GUID even if the callback alters the
  // descriptor.
  const EFI_GUID guid = PpiGuid(ppi);
  boot_.trace().Record(EventKind::kNotify, {.guids = {&guid, 1}});
  const EFI_STATUS status = boot_.boundary().CallNotify(
      LoadMember(notify, &EFI_PEI_NOTIFY_DESCRIPTOR::Notify), services(), const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(notify),
      LoadMember(ppi.descriptor, &EFI_PEI_PPI_DESCRIPTOR::Ppi));
  const uint32_t stack = boot_.boundary().last_stack(), measured = boot_.boundary().measuring_stack();
  boot_.trace().Record(EventKind::kNotifyReturn,
                       {.status = status, .numbers = {stack, measured}, .guids = {&guid, 1}});
}

EFI_STATUS Foundation::InstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *list) {
  std::optional<size_t> length;
  const ListedGuids guids = ListGuids(boot_, EventKind::kInstallPpi, list, length);
  // The rules are asked after the list is walked, as they may go by its GUIDs, and before anything
  // is installed.
  const auto injected = boot_.faults().Decide({EventKind::kInstallPpi, {}, {}, {}, guids});
  const EFI_STATUS status =
      ApplyInjected(injected, [&] { return length ? Install(list, *length, true) : EFI_INVALID_PARAMETER; });
  // Recorded last: in the trace, the callbacks this install sets off come before the install
  // itself.
  boot_.trace().Record(EventKind::kInstallPpi, {.status = status, .guids = guids});
  return status;
}

EFI_STATUS Foundation::LocatePpi(CONST EFI_GUID *guid, UINTN instance,
                                 EFI_PEI_PPI_DESCRIPTOR **descriptor, VOID **ppi) {
  EFI_STATUS status = EFI_NOT_FOUND;
  const EFI_GUID wanted = guid ? boot_.ReadFromModule(EventKind::kLocatePpi, "the GUID", guid) : EFI_GUID{};
  if (guid == nullptr || ppi == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else {
    // Counts matches, not list positions. With matches at positions 2 and 6 and `instance` 1,
    // position 2 raises `seen` to 1 and position 6 is returned. With too few matches the status
    // stays EFI_NOT_FOUND and neither output is written.
    UINTN seen = 0;
    for (const InstalledPpi &installed : ppis_) {
      if (!Names(installed, wanted)) continue;
      if (seen++ == instance) {
        // The descriptor output is optional; the interface output is not, and its absence was
        // refused above.
        if (descriptor) {
          boot_.WriteToModule(EventKind::kLocatePpi, "the output PpiDescriptor", descriptor,
                              const_cast<EFI_PEI_PPI_DESCRIPTOR *>(installed.descriptor));
        }
        boot_.WriteToModule(EventKind::kLocatePpi, "the output Ppi", ppi,
                            LoadMember(installed.descriptor, &EFI_PEI_PPI_DESCRIPTOR::Ppi));
        status = EFI_SUCCESS;
        break;
      }
    }
  }
  // Without a GUID the span has length 0, so the zero placeholder in `wanted` does not show up as
  // a GUID the module asked for.
  boot_.trace().Record(EventKind::kLocatePpi,
                       {.status = status, .numbers = {instance}, .guids = {&wanted, guid ? 1u : 0u}});
  return status;
}

EFI_STATUS Foundation::NotifyPpi(CONST EFI_PEI_NOTIFY_DESCRIPTOR *list) {
  std::optional<size_t> length;
  const ListedGuids guids = ListGuids(boot_, EventKind::kNotifyPpi, list, length);
  const auto injected = boot_.faults().Decide({EventKind::kNotifyPpi, {}, {}, {}, guids});
  const EFI_STATUS status = ApplyInjected(injected, [&] { return Register(list, length, guids); });
  boot_.trace().Record(EventKind::kNotifyPpi, {.status = status, .guids = guids});
  return status;
}

// `listed` must hold one GUID per entry of the list, in order, as ListGuids returns them.
EFI_STATUS Foundation::Register(CONST EFI_PEI_NOTIFY_DESCRIPTOR *list, std::optional<size_t> length,
                                std::span<const EFI_GUID> listed) {
  if (!length) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < *length; ++i) {
    const EFI_PEI_NOTIFY_DESCRIPTOR descriptor = Load(list + i);
    // Either notify type passes this test; one with the dispatch bit then ends the boot below,
    // even if the callback bit is set too.
    if ((descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0 || descriptor.Guid == nullptr) {
      return EFI_INVALID_PARAMETER;  // the whole registration is rolled back
    }
    if (descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) {
      boot_.Fault(EventKind::kNotifyPpi, "dispatch notifications are not modelled; peisim delivers callbacks only");
    }
  }
  const size_t first = notifies_.size();
  // The whole list is registered before the first callback runs, so a PPI installed by that
  // callback also reaches the later entries.
  for (size_t i = 0; i < *length; ++i) notifies_.push_back(list + i);
  // A callback whose PPI is already installed is called at once, for every instance. The
  // GUIDs read as the list was walked stand until a callback runs, which may change what
  // the rest of the list names: from then on each is read again.
  const size_t ppi_count = ppis_.size();
  bool called_back = false;
  for (size_t n = first; n < first + *length; ++n) {
    // `listed` starts at 0 and `n` at `first`: with 3 notifications registered earlier, n = 4 is
    // the list's second entry, listed[1].
    const EFI_GUID wanted = called_back ? NotifyGuid(notifies_[n]) : listed[n - first];
    for (size_t p = 0; p < ppi_count; ++p) {
      if (!Names(ppis_[p], wanted)) continue;
      Notify(notifies_[n], ppis_[p]);
      called_back = true;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::GetBootMode(EFI_BOOT_MODE *mode) {
  const auto injected = boot_.faults().Decide({EventKind::kGetBootMode, {}, {}, {}, {}});
  const EFI_BOOT_MODE current = boot_mode();
  const EFI_STATUS status = ApplyInjected(injected, [&]() -> EFI_STATUS {
    if (mode == nullptr) return EFI_INVALID_PARAMETER;
    boot_.WriteToModule(EventKind::kGetBootMode, "the output BootMode", mode, current);
    return EFI_SUCCESS;
  });
  // A rule may also carry a fill for the output. It is written last, so it replaces whatever the
  // call stored.
  const auto fill = FillOf(injected);
  if (fill && mode) boot_.WriteToModule(EventKind::kGetBootMode, "the output BootMode", mode, Filled<EFI_BOOT_MODE>(*fill));
  // On an error the mode is recorded as 0, which is also the value of
  // BOOT_WITH_FULL_CONFIGURATION; the status tells the two apart.
  boot_.trace().Record(EventKind::kGetBootMode, {.status = status, .numbers = {EFI_ERROR(status) ? 0 : current}});
  return status;
}

// Writes the mode into the PHIT, so a module that reads it from the HOB list sees the change as
// well. Any value is taken.
EFI_STATUS Foundation::SetBootMode(EFI_BOOT_MODE mode) {
  hobs_.phit()->BootMode = mode;
  boot_.trace().Record(EventKind::kSetBootMode, {.status = EFI_SUCCESS, .numbers = {mode}});
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::GetHobList(VOID **list) {
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  if (list != nullptr) {
    // The PHIT is the first HOB, so its address is the start of the list.
    boot_.WriteToModule(EventKind::kGetHobList, "the output HobList", list, static_cast<VOID *>(hobs_.phit()));
    status = EFI_SUCCESS;
  }
  boot_.trace().Record(EventKind::kGetHobList, {.status = status});
  return status;
}

EFI_STATUS Foundation::CreateHob(UINT16 type, UINT16 length, VOID **hob) {
  // The module can write to the HOB list, and Create builds on what the PHIT says, so the PHIT is
  // checked first, even when a rule is about to decide the call.
  const std::string broken = hobs_.PhitProblem();
  if (!broken.empty()) boot_.Fault(std::string(EventName(EventKind::kCreateHob)) + " on a broken HOB list: " + broken);
  const auto injected = boot_.faults().Decide({EventKind::kCreateHob, {}, {}, {}, {}});
  // The HOB is made first and handed over after, through the checked output.
  const EFI_STATUS status = ApplyInjected(injected, [&] {
    VOID *created = nullptr;
    // A null `hob` is passed on as null, so that Create sees it and answers for it.
    const EFI_STATUS made = hobs_.Create(type, length, hob ? &created : nullptr);
    if (!EFI_ERROR(made)) boot_.WriteToModule(EventKind::kCreateHob, "the output Hob", hob, created);
    return made;
  });
  const auto fill = FillOf(injected);
  if (fill && hob) {
    // The fill is made as an integer of pointer width and handed out as the pointer; it need not
    // lead to a HOB.
    boot_.WriteToModule(EventKind::kCreateHob, "the output Hob", hob, reinterpret_cast<VOID *>(Filled<uintptr_t>(*fill)));
  }
  boot_.trace().Record(EventKind::kCreateHob, {.status = status, .numbers = {type, length}});
  return status;
}

}  // namespace sim
