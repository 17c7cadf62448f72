/*
 * Serves the module's reads and writes of controller keys, held in the boot's machine state as
 * byte strings under the name KeyName makes from the number. The PPI's slots pass through
 * FromModule and Device to ReadKey or WriteKey, which check the buffer before anything else. An
 * injected outcome is then looked up by key name, and the call is recorded with its status. Writes
 * go on to StoreKey, between the begin and end of a persistent write.
 */
#include "sim/platform/ControllerKeys.h"
#include "sim/execution/HostState.h"

#include <algorithm>
#include <cstdio>

#include "sim/boot/Boot.h"
#include "sim/platform/Platform.h"

namespace sim {
namespace {

ControllerKeys &Device(Boot &boot, CONTROLLER_KEY_PPI *self, EventKind call) {
  ControllerKeys &keys = boot.platform().keys();
  boot.CheckInterface(self, keys.interface(), call, "CONTROLLER_KEY_PPI");
  return keys;
}

EFI_STATUS EFIAPI SIM_CALLBACK ReadKeySlot(CONST EFI_PEI_SERVICES **services,
                                           CONTROLLER_KEY_PPI *self, UINT32 key, UINT32 size,
                                           VOID *buffer) {
  return FromModule(services, EventKind::kKeyRead, [&](Boot &boot) {
    return Device(boot, self, EventKind::kKeyRead).ReadKey(key, size, buffer);
  });
}

EFI_STATUS EFIAPI SIM_CALLBACK WriteKeySlot(CONST EFI_PEI_SERVICES **services,
                                            CONTROLLER_KEY_PPI *self, UINT32 key, UINT32 size,
                                            VOID *buffer) {
  return FromModule(services, EventKind::kKeyWrite, [&](Boot &boot) {
    return Device(boot, self, EventKind::kKeyWrite).WriteKey(key, size, buffer);
  });
}

}  // namespace

ControllerKeys::ControllerKeys(Boot &boot) : boot_(boot), ppi_{ModuleEntry<ReadKeySlot>(), ModuleEntry<WriteKeySlot>()} {}

// The size limit is tested before the pointer check, so CheckPointer sees no more than kLargestKey
// bytes. A NULL buffer gets past the second test only with size 0.
void ControllerKeys::CheckBuffer(EventKind call, UINT32 size, VOID *buffer, ModuleMemory::Access access) {
  if (size > kLargestKey) {
    boot_.Fault(call, "size " + std::to_string(size) + " is larger than any key");
  }
  if (buffer == nullptr && size != 0) boot_.Fault(call, "NULL buffer");
  boot_.CheckPointer(call, "the buffer", buffer, size, access);
}

EFI_STATUS ControllerKeys::ReadKey(UINT32 key, UINT32 size, VOID *buffer) {
  CheckBuffer(EventKind::kKeyRead, size, buffer, ModuleMemory::Access::kWrite);
  const std::string name = KeyName(key);
  // Faults are matched here by the key's name, where CMOS calls are matched by offset.
  const auto injected = boot_.faults().Decide({EventKind::kKeyRead, {}, name, {}, {}});
  const EFI_STATUS status = ApplyInjected(injected, [&]() -> EFI_STATUS {
    const auto found = boot_.state().keys.find(name);
    // A missing key returns before the buffer is touched, though an injected fill below may still
    // write to it.
    if (found == boot_.state().keys.end()) return EFI_NOT_FOUND;
    auto *out = static_cast<uint8_t *>(buffer);
    // The caller is not told the stored length. With 4 bytes stored and size 10, it gets 4 bytes
    // and 6 zeros; with 16 stored, it gets the first 10 and still EFI_SUCCESS.
    const size_t copied = std::min<size_t>(size, found->second.size());
    CopyBytes(out, found->second.data(), copied);
    FillBytes(out + copied, 0, size - copied);
    return EFI_SUCCESS;
  });
  if (const auto fill = FillOf(injected)) FillBytes(buffer, *fill, size);
  boot_.trace().Record(EventKind::kKeyRead,
                       {.status = status, .numbers = {key, size}, .data = Delivered(status, buffer, size)});
  return status;
}

EFI_STATUS ControllerKeys::WriteKey(UINT32 key, UINT32 size, VOID *buffer) {
  CheckBuffer(EventKind::kKeyWrite, size, buffer, ModuleMemory::Access::kRead);
  // Only writes need a printable name; a read of any other number is just looked up. This stands
  // before BeginPersistentWrite so that a refused key starts no persistent write.
  if (!IsKeyName(key)) {
    boot_.Fault(std::string(EventName(EventKind::kKeyWrite)) + " of the key " + KeyText(key) +
                ", which is not four printable characters: the controller holds no such key");
  }
  boot_.BeginPersistentWrite(1);  // a key is written whole or not at all: one unit
  const EFI_STATUS status = StoreKey(key, size, buffer);
  boot_.EndPersistentWrite();
  return status;
}

EFI_STATUS ControllerKeys::StoreKey(UINT32 key, UINT32 size, VOID *buffer) {
  const std::string name = KeyName(key);
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  const auto injected = boot_.faults().Decide({EventKind::kKeyWrite, {}, name, {}, {}});
  const EFI_STATUS status = ApplyInjected(injected, [&] {
    // Creates the key if it is new and otherwise replaces its whole value: writing 4 bytes over 16
    // leaves 4. Size 0 leaves an empty value, which a later read finds and returns as zeros, not
    // as EFI_NOT_FOUND.
    boot_.state().keys[name].assign(bytes, bytes + size);  // in the key's own storage
    return EFI_SUCCESS;
  });
  // Recorded from the module's buffer, not from the stored key, so a failed write still shows what
  // was asked for.
  boot_.trace().Record(EventKind::kKeyWrite, {.status = status, .numbers = {key, size}, .data = {bytes, size}});
  return status;
}

}  // namespace sim
