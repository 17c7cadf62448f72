// The PEI Foundation: the services table in the PI layout, the PPI database with
// synchronous callback notifications, the boot mode and the HOB list. Every service
// the module calls is traced; what other modules do (the platform's PPIs, the trigger
// PPIs, boot-mode changes) is not, though the notifications it causes are.
#ifndef SIM_PEI_FOUNDATION_H_
#define SIM_PEI_FOUNDATION_H_

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "pi/PiPeiServices.h"
#include "sim/trace/GuidNames.h"
#include "sim/pei/HobList.h"

namespace sim {

class Boot;

class Foundation {
  struct InstalledPpi {
    const EFI_PEI_PPI_DESCRIPTOR *descriptor;
    bool by_module;
    EFI_GUID platform_guid;  // the GUID a platform descriptor names (the module's are read each time)
  };

 public:
  explicit Foundation(Boot &boot, size_t hob_capacity = HobList::kDefaultCapacity);
  Foundation(const Foundation &) = delete;
  Foundation &operator=(const Foundation &) = delete;

  // A boot's start: no PPI installed, no notification registered, a new HOB list.
  void Reset(EFI_BOOT_MODE boot_mode);

  // The pointer the module is handed: a pointer to the pointer to the table.
  CONST EFI_PEI_SERVICES **services() { return const_cast<CONST EFI_PEI_SERVICES **>(&table_pointer_); }

  // Calls the module's entry point, tracing entry and entry_return.
  EFI_STATUS Dispatch(EFI_PEIM_ENTRY_POINT2 entry);

  // What other modules do: install PPIs (notifications fire), set the boot mode. The
  // list's descriptors and GUIDs become memory the module may hand back.
  EFI_STATUS InstallFromPlatform(CONST EFI_PEI_PPI_DESCRIPTOR *list);
  void SetBootModeFromPlatform(EFI_BOOT_MODE mode) { hobs_.phit()->BootMode = mode; }
  // The PPIs installed so far, kept to be installed again on a later boot as they were, in
  // one step (InstallKept): for what the platform installs before any notification is
  // registered, whose descriptors stand where they stood.
  class Kept {
    friend class Foundation;
    std::vector<InstalledPpi> ppis_;
  };
  void Keep(Kept &kept) const { kept.ppis_ = ppis_; }
  // On a boot's start, before anything else is installed or registered.
  void InstallKept(const Kept &kept);

  EFI_BOOT_MODE boot_mode() { return hobs_.phit()->BootMode; }
  HobList &hobs() { return hobs_; }
  // The GUIDs of the PPIs the module installed, in order.
  const std::vector<EFI_GUID> &installed_by_module() const { return installed_by_module_; }

  // The services, as the module reaches them (traced).
  EFI_STATUS InstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *list);
  EFI_STATUS LocatePpi(CONST EFI_GUID *guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR **descriptor,
                       VOID **ppi);
  EFI_STATUS NotifyPpi(CONST EFI_PEI_NOTIFY_DESCRIPTOR *list);
  EFI_STATUS GetBootMode(EFI_BOOT_MODE *mode);
  EFI_STATUS SetBootMode(EFI_BOOT_MODE mode);
  EFI_STATUS GetHobList(VOID **list);
  EFI_STATUS CreateHob(UINT16 type, UINT16 length, VOID **hob);

 private:
  // Installs the `length` descriptors of a list that has been walked.
  EFI_STATUS Install(CONST EFI_PEI_PPI_DESCRIPTOR *list, size_t length, bool by_module);
  // Registers the `*length` notifications of a list that has been walked, whose GUIDs were
  // `listed` as it was; a list that could not be walked (no length) is refused.
  EFI_STATUS Register(CONST EFI_PEI_NOTIFY_DESCRIPTOR *list, std::optional<size_t> length,
                      std::span<const EFI_GUID> listed);
  void NotifyInstalled(size_t first_new_ppi, size_t end_ppi);
  // By value: the callback may install PPIs, which moves ppis_.
  void Notify(const EFI_PEI_NOTIFY_DESCRIPTOR *notify, InstalledPpi ppi);
  // The GUID an installed PPI's or a registered notification's descriptor names now.
  EFI_GUID PpiGuid(const InstalledPpi &installed) {
    // What the platform installed is peisim's own, and does not change.
    return installed.by_module ? ModulePpiGuid(installed) : installed.platform_guid;
  }
  EFI_GUID ModulePpiGuid(const InstalledPpi &installed);
  // Whether an installed PPI is the one `wanted` names: a search compares the platform's in place.
  bool Names(const InstalledPpi &installed, const EFI_GUID &wanted) {
    return installed.by_module ? ModulePpiGuid(installed) == wanted : installed.platform_guid == wanted;
  }
  EFI_GUID NotifyGuid(const EFI_PEI_NOTIFY_DESCRIPTOR *registered);
  void BuildTable();

  Boot &boot_;
  HobList hobs_;
  EFI_PEI_SERVICES table_{};
  EFI_PEI_SERVICES *table_pointer_ = &table_;
  // By index, not by pointer: both grow inside nested calls.
  static constexpr size_t kTypicalPpis = 16;
  std::vector<InstalledPpi> ppis_;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> notifies_;
  std::vector<EFI_GUID> installed_by_module_;
};

// The longest descriptor list peisim walks before calling the list unterminated.
constexpr size_t kLongestDescriptorList = 256;

}  // namespace sim

#endif  // SIM_PEI_FOUNDATION_H_
