/*
 * Serves the module's reads and writes of the 256 CMOS bytes held in the boot's machine state. A
 * call enters through a slot of the PPI, where FromModule supplies the Boot, Device checks the
 * interface pointer, and Read or Write does the work. Both check the range and buffer first, then
 * ask the boot's fault plan for an injected outcome, and record the call with its status. A write
 * also runs between BeginPersistentWrite and EndPersistentWrite, which lets power fail partway
 * through it.
 */
#include "sim/platform/Cmos.h"
#include "sim/execution/HostState.h"

#include "sim/boot/Boot.h"
#include "sim/platform/Platform.h"

namespace sim {
namespace {

// The device comes from the boot's platform; the module's `self` is only checked against it, never
// used to reach the bytes.
Cmos &Device(Boot &boot, CMOS_ACCESS_PPI *self, EventKind call) {
  Cmos &cmos = boot.platform().cmos();
  boot.CheckInterface(self, cmos.interface(), call, "CMOS_ACCESS_PPI");
  return cmos;
}

// The lambda has no return statement, so it relies on Fault not returning.
EFI_STATUS EFIAPI SIM_CALLBACK NotUsedSlot(CONST EFI_PEI_SERVICES **services, CMOS_ACCESS_PPI *) {
  return FromModule(services, "CMOS_ACCESS_PPI slot 0", [](Boot &boot) -> EFI_STATUS {
    boot.Fault("the module called slot 0 of CMOS_ACCESS_PPI, which peisim does not model");
  });
}

EFI_STATUS EFIAPI SIM_CALLBACK ReadSlot(CONST EFI_PEI_SERVICES **services, CMOS_ACCESS_PPI *self,
                                        VOID *buffer, UINT32 size, UINT32 offset) {
  return FromModule(services, EventKind::kCmosRead, [&](Boot &boot) {
    return Device(boot, self, EventKind::kCmosRead).Read(buffer, size, offset);
  });
}

EFI_STATUS EFIAPI SIM_CALLBACK WriteSlot(CONST EFI_PEI_SERVICES **services, CMOS_ACCESS_PPI *self,
                                         VOID *buffer, UINT32 size, UINT32 offset) {
  return FromModule(services, EventKind::kCmosWrite, [&](Boot &boot) {
    return Device(boot, self, EventKind::kCmosWrite).Write(buffer, size, offset);
  });
}

}  // namespace

// The initialisers follow the slot order of the PPI: slot 0, read, write.
Cmos::Cmos(Boot &boot) : boot_(boot), ppi_{ModuleEntry<NotUsedSlot>(), ModuleEntry<ReadSlot>(), ModuleEntry<WriteSlot>()} {}

void Cmos::CheckRange(EventKind call, VOID *buffer, UINT32 size, UINT32 offset, ModuleMemory::Access access) {
  // Testing the offset first keeps the subtraction from wrapping, and offset + size is never
  // formed, as it could wrap. At offset 250 a size of 6 passes and 7 faults; offset 256 faults
  // even with size 0.
  if (offset >= kCmosSize || size > kCmosSize - offset) {
    boot_.Fault(call, "offset " + std::to_string(offset) + " size " +
                std::to_string(size) + " lies outside the 256 CMOS bytes");
  }
  if (buffer == nullptr && size != 0) boot_.Fault(call, "NULL buffer");
  boot_.CheckPointer(call, "the buffer", buffer, size, access);
}

EFI_STATUS Cmos::Read(VOID *buffer, UINT32 size, UINT32 offset) {
  CheckRange(EventKind::kCmosRead, buffer, size, offset, ModuleMemory::Access::kWrite);
  const auto injected = boot_.faults().Decide({EventKind::kCmosRead, offset, {}, {}, {}});
  const EFI_STATUS status = ApplyInjected(injected, [&] {
    CopyBytes(buffer, boot_.state().cmos.data() + offset, size);
    return EFI_SUCCESS;
  });
  // The fill replaces whatever was copied, and comes before the record so that the trace is taken
  // from the final buffer.
  if (const auto fill = FillOf(injected)) FillBytes(buffer, *fill, size);
  boot_.trace().Record(EventKind::kCmosRead,
                       {.status = status, .numbers = {offset, size}, .data = Delivered(status, buffer, size)});
  return status;
}

EFI_STATUS Cmos::Write(VOID *buffer, UINT32 size, UINT32 offset) {
  CheckRange(EventKind::kCmosWrite, buffer, size, offset, ModuleMemory::Access::kRead);
  const uint32_t written = boot_.BeginPersistentWrite(size);
  // Power fails inside this write: with size 8 and written 3, three new bytes land and the other
  // five keep their old values. LosePower must not return, or Store would go on to complete the
  // write.
  if (written < size) {
    std::memcpy(boot_.state().cmos.data() + offset, buffer, written);
    boot_.LosePower();
  }
  const EFI_STATUS status = Store(buffer, size, offset);
  boot_.EndPersistentWrite();
  return status;
}

EFI_STATUS Cmos::Store(VOID *buffer, UINT32 size, UINT32 offset) {
  const auto injected = boot_.faults().Decide({EventKind::kCmosWrite, offset, {}, {}, {}});
  const EFI_STATUS status = ApplyInjected(injected, [&] {
    CopyBytes(boot_.state().cmos.data() + offset, buffer, size);
    return EFI_SUCCESS;
  });
  // The record holds the bytes the module passed in, whatever the status.
  boot_.trace().Record(EventKind::kCmosWrite,
                       {.status = status, .numbers = {offset, size}, .data = {static_cast<const uint8_t *>(buffer), size}});
  return status;
}

}  // namespace sim
