/*
 * Binds the module's GUIDs to its handlers in constant lists that InstallPpi and NotifyPpi can
 * take without any run-time setup.
 */
#include "module/entry/Descriptors.h"

#include "module/bootstate/BootModeDecision.h"
#include "module/entry/Guids.h"
#include "module/finalize/Finalize.h"
#include "module/handoff/EarlyHandoff.h"

namespace {

// The lists carry no length: the Foundation walks one until it meets the terminate flag, so a
// single entry must have it.
constexpr UINTN kOnlyPpi = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
constexpr UINTN kLastCallback =
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

// PI declares the descriptors' GUID pointers without const; the Foundation only reads
// through them.
constexpr EFI_GUID *Guid(const EFI_GUID &Value) { return const_cast<EFI_GUID *>(&Value); }

}  // namespace

// A successful locate of a null-interface marker proves presence only; there is nothing to
// dereference.
const EFI_PEI_PPI_DESCRIPTOR ModuleMarkerPpiList[1] = {
    {kOnlyPpi, Guid(gBootStateModulePpiGuid), nullptr}};

// The first entry leaves the terminate flag out; with it, the walk would stop there and OnFinalize
// would never be registered.
const EFI_PEI_NOTIFY_DESCRIPTOR EntryNotifyList[2] = {
    {kCallback, Guid(gEarlyHandoffTriggerPpiGuid), OnEarlyHandoff},
    {kLastCallback, Guid(gFinalizeTriggerPpiGuid), OnFinalize}};

const EFI_PEI_NOTIFY_DESCRIPTOR MemoryDiscoveredNotifyList[1] = {
    {kLastCallback, Guid(gEfiPeiPermanentMemoryInstalledPpiGuid), OnMemoryDiscovered}};

const EFI_PEI_PPI_DESCRIPTOR RequestOneMarkerPpiList[1] = {
    {kOnlyPpi, Guid(gRequestOneMarkerPpiGuid), nullptr}};

const EFI_PEI_PPI_DESCRIPTOR RequestOMarkerPpiList[1] = {
    {kOnlyPpi, Guid(gRequestOMarkerPpiGuid), nullptr}};

const EFI_PEI_PPI_DESCRIPTOR GatedRecoveryMarkerPpiList[1] = {
    {kOnlyPpi, Guid(gGatedRecoveryMarkerPpiGuid), nullptr}};

const EFI_PEI_PPI_DESCRIPTOR RecoveryModePpiList[1] = {
    {kOnlyPpi, Guid(gEfiPeiBootInRecoveryModePpiGuid), nullptr}};
