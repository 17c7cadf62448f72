/*
 * Implements the variable calls over the machine state's variables. SetVariable puts a persistent
 * write around StoreVariable where the call needs one; GetVariable goes straight to its work. Both
 * then take the same path: read the name, check the arguments, ask the boot's fault plan for a
 * decision, hand the real work to ApplyInjected as a lambda, and trace the resulting status.
 */
#include "sim/platform/Variables.h"
#include "sim/execution/HostState.h"

#include <cstdio>
#include <cstring>

#include "sim/boot/Boot.h"
#include "sim/trace/GuidNames.h"
#include "sim/platform/Platform.h"
#include "sim/support/Unaligned.h"

namespace sim {
namespace {

// A slot is a plain function with no object of its own, so it reaches the device through the Boot
// that FromModule hands it.
EFI_STATUS EFIAPI SIM_CALLBACK SetVariableSlot(CONST EFI_PEI_SERVICES **services,
                                               CONST CHAR16 *name, CONST EFI_GUID *guid,
                                               UINT32 attributes, UINTN size, CONST VOID *data) {
  return FromModule(services, EventKind::kVarSet, [&](Boot &boot) {
    return boot.platform().variables().SetVariable(name, guid, attributes, size, data);
  });
}

EFI_STATUS EFIAPI SIM_CALLBACK GetVariableSlot(CONST EFI_PEI_SERVICES **services,
                                               CONST CHAR16 *name, CONST EFI_GUID *guid,
                                               UINT32 *attributes, UINTN *size, VOID *data) {
  return FromModule(services, EventKind::kVarGet, [&](Boot &boot) {
    return boot.platform().variables().GetVariable(name, guid, attributes, size, data);
  });
}

}  // namespace

Variables::Variables(Boot &boot) : boot_(boot), ppi_{ModuleEntry<SetVariableSlot>(), ModuleEntry<GetVariableSlot>()} {}

namespace {

// Room for the name of the variable a call names, as the module gave it and in UTF-8,
// kept on the thread: a boot allocates nothing for names.
struct NameRoom {
  std::u16string text;
  std::string utf8;
};

// Both calls share this room, so a name read here holds only until the next ReadName on the same
// thread. The strings keep their capacity between calls.
NameRoom &Names() {
  thread_local NameRoom room;
  return room;
}

}  // namespace

// Copies the module's name into `text` without its terminating 0, and faults the boot on a name
// that is NULL, unreadable, too long or not valid UTF-16.
void Variables::ReadName(EventKind call, CONST CHAR16 *name, std::u16string &text) {
  if (name == nullptr) boot_.Fault(call, "NULL variable name");
  // Asked once for the whole walk, so that each step compares two numbers instead of checking a
  // pointer.
  const size_t readable = boot_.memory().Extent(name, ModuleMemory::Access::kRead);
  size_t length = 0;
  bool surrogates = false;
  for (;; ++length) {
    const size_t walked = (length + 1) * sizeof *name;
    // Tested before the unit is loaded: with 6 readable bytes, three units can be read, and a
    // fourth would need 8 and faults.
    if (walked > readable) boot_.PointerFault(call, "the variable name", name, walked, ModuleMemory::Access::kRead);
    const CHAR16 unit = Load(name + length);
    if (unit == 0) break;
    surrogates |= unit >= 0xD800 && unit < 0xE000;
    // The terminator is tested first, so a name of exactly kLongestName units passes and one with
    // a unit more faults.
    if (length == kLongestName) boot_.Fault(call, "variable name without a terminating 0");
  }
  text.resize(length);
  std::memcpy(text.data(), name, length * sizeof *name);  // the name may lie unaligned
  if (!surrogates) return;
  // The trace and the state file write names as UTF-8, which has no unpaired surrogates.
  for (size_t i = 0; i < text.size(); ++i) {
    const bool high = text[i] >= 0xD800 && text[i] < 0xDC00;
    const bool low = text[i] >= 0xDC00 && text[i] < 0xE000;
    // A high unit followed by a low one is a pair, and the extra step passes over its low half so
    // that it is not judged alone: D83D DE00 passes, DE00 by itself faults.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      ++i;
    } else if (high || low) {
      char unit[8];
      std::snprintf(unit, sizeof unit, "0x%04X", static_cast<unsigned>(text[i]));
      boot_.Fault(call, std::string("the variable name has the unpaired UTF-16 surrogate ") + unit +
                  " at character " + std::to_string(i) + ": no variable has such a name");
    }
  }
}

// Size 0 is a delete and counts as persistent whatever the attributes say; a write with data
// counts only with the non-volatile bit.
bool IsPersistentVariableWrite(UINT32 attributes, UINTN size) {
  return size == 0 || (attributes & kVariableNonVolatile) != 0;
}

EFI_STATUS Variables::SetVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 attributes,
                                  UINTN size, CONST VOID *data) {
  // A variable is written or deleted whole: one unit.
  const bool persistent = IsPersistentVariableWrite(attributes, size);
  // The flag is worked out once, so Begin and End stay paired. The pair also surrounds a delete
  // that finds no variable.
  if (persistent) boot_.BeginPersistentWrite(1);
  const EFI_STATUS status = StoreVariable(name, guid, attributes, size, data);
  if (persistent) boot_.EndPersistentWrite();
  return status;
}

EFI_STATUS Variables::StoreVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 attributes, UINTN size,
                            CONST VOID *data) {
  NameRoom &room = Names();
  const std::u16string &text = room.text;
  ReadName(EventKind::kVarSet, name, room.text);
  if (guid == nullptr) boot_.Fault(EventKind::kVarSet, "NULL vendor GUID");
  const EFI_GUID vendor = boot_.ReadFromModule(EventKind::kVarSet, "the vendor GUID", guid);
  // NULL data is accepted only with size 0, the delete. These checks come before the fault
  // decision, so an injected status does not hide a wrong call.
  if (size > kLargestValue || (size != 0 && data == nullptr)) {
    boot_.Fault(EventKind::kVarSet, "size " + std::to_string(size) + " with data at " +
                std::to_string(reinterpret_cast<uintptr_t>(data)));
  }
  boot_.CheckPointer(EventKind::kVarSet, "the data", data, size, ModuleMemory::Access::kRead);
  const auto *bytes = static_cast<const uint8_t *>(data);
  Utf16ToUtf8(text, room.utf8);
  const std::string &utf8 = room.utf8;
  const auto injected = boot_.faults().Decide({EventKind::kVarSet, {}, {}, utf8, {&vendor, 1}});
  const EFI_STATUS status = ApplyInjected(injected, [&]() -> EFI_STATUS {
    auto &variables = boot_.state().variables;
    Variable *existing = FindVariable(variables, text, vendor);
    // A delete must leave before the code below, which would otherwise create an empty variable
    // for a name that is not there.
    if (size == 0) {
      if (!existing) return EFI_NOT_FOUND;
      variables.erase(existing);
      return EFI_SUCCESS;
    }
    if (!existing) existing = &variables.Append(text, vendor, attributes);
    // Needed for a variable that was there before: a write replaces its attributes and its whole
    // value, so 2 bytes written over 8 leave 2.
    existing->attributes = attributes;
    existing->data.assign(bytes, bytes + size);
    return EFI_SUCCESS;
  });
  // Traces the arguments as the module passed them, also when the status says that nothing was
  // stored.
  boot_.trace().Record(EventKind::kVarSet, {.status = status,
                                            .numbers = {attributes, size},
                                            .data = {bytes, size},
                                            .text = utf8,
                                            .guids = {&vendor, 1}});
  return status;
}

// Overwrites the outputs of a read with the fill byte of an injected outcome. `buffer_size` is the
// size the module passed in; by the time the data is filled, the DataSize itself has been
// overwritten.
void Variables::FillOutputs(uint8_t fill, UINT32 *attributes, UINTN *size, UINTN buffer_size, VOID *data) {
  if (attributes) boot_.WriteToModule(EventKind::kVarGet, "the output Attributes", attributes, Filled<UINT32>(fill));
  boot_.WriteToModule(EventKind::kVarGet, "the DataSize", size, Filled<UINTN>(fill));
  if (buffer_size == 0) return;
  boot_.CheckPointer(EventKind::kVarGet, "the data buffer", data, buffer_size, ModuleMemory::Access::kWrite);
  FillBytes(data, fill, buffer_size);
}

EFI_STATUS Variables::GetVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 *attributes,
                                  UINTN *size, VOID *data) {
  NameRoom &room = Names();
  const std::u16string &text = room.text;
  ReadName(EventKind::kVarGet, name, room.text);
  if (guid == nullptr || size == nullptr) boot_.Fault(EventKind::kVarGet, "NULL vendor GUID or size");
  const EFI_GUID vendor = boot_.ReadFromModule(EventKind::kVarGet, "the vendor GUID", guid);
  // A copy is kept because the calls below write to `size`, while the comparison, the fill and the
  // trace need the module's own number.
  const UINTN buffer_size = boot_.ReadFromModule(EventKind::kVarGet, "the DataSize", size);
  if (buffer_size != 0 && data == nullptr) boot_.Fault(EventKind::kVarGet, "NULL buffer");
  Utf16ToUtf8(text, room.utf8);
  const std::string &utf8 = room.utf8;
  // Stays 0 unless the whole value was copied, so the trace can tell how much data the read gave.
  UINTN delivered = 0;
  const auto injected = boot_.faults().Decide({EventKind::kVarGet, {}, {}, utf8, {&vendor, 1}});
  const EFI_STATUS status = ApplyInjected(injected, [&]() -> EFI_STATUS {
    Variable *found = FindVariable(boot_.state().variables, text, vendor);
    if (!found) return EFI_NOT_FOUND;
    const UINTN needed = found->data.size();
    // Written before the comparison, so that a caller with too small a buffer learns the size: 4
    // bytes offered for an 8-byte value set it to 8 and leave data and attributes alone.
    boot_.WriteToModule(EventKind::kVarGet, "the DataSize", size, needed);
    if (buffer_size < needed) return EFI_BUFFER_TOO_SMALL;
    // Covers just the bytes about to be written: a 64-byte buffer for an 8-byte value needs 8
    // writable bytes here.
    boot_.CheckPointer(EventKind::kVarGet, "the data buffer", data, needed, ModuleMemory::Access::kWrite);
    CopyBytes(data, found->data.data(), needed);
    delivered = needed;
    if (attributes) boot_.WriteToModule(EventKind::kVarGet, "the output Attributes", attributes, found->attributes);
    return EFI_SUCCESS;
  });
  // The fill comes after the lambda's work, so it stands over anything written there, and before
  // the trace record.
  if (const auto fill = FillOf(injected)) FillOutputs(*fill, attributes, size, buffer_size, data);
  // The first number is 0 where a write records its attributes; the second is the buffer size
  // offered, not the size of the value.
  boot_.trace().Record(EventKind::kVarGet, {.status = status,
                                            .numbers = {0, buffer_size},
                                            .data = Delivered(status, data, delivered),
                                            .text = utf8,
                                            .guids = {&vendor, 1}});
  return status;
}

}  // namespace sim
