// The UEFI variable store, produced as VARIABLE_ACCESS_PPI. GetVariable answers
// EFI_NOT_FOUND for a missing variable and EFI_BUFFER_TOO_SMALL, with the size needed,
// when the buffer is too small; SetVariable with size 0 deletes. Variables live in the
// persistent machine state; those without the non-volatile attribute are dropped when
// the next boot starts.
#ifndef SIM_PLATFORM_VARIABLES_H_
#define SIM_PLATFORM_VARIABLES_H_

#include <string>

#include "module/platform/VariableAccessPpi.h"
#include "sim/trace/Events.h"

namespace sim {

class Boot;

// Whether a SetVariable outlives the boot: a delete, or a write of a non-volatile variable.
bool IsPersistentVariableWrite(UINT32 attributes, UINTN size);

class Variables {
 public:
  explicit Variables(Boot &boot);
  VARIABLE_ACCESS_PPI *interface() { return &ppi_; }

  EFI_STATUS SetVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 attributes,
                         UINTN size, CONST VOID *data);
  EFI_STATUS GetVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 *attributes,
                         UINTN *size, VOID *data);

  // The longest name, in UTF-16 units, and the largest value peisim accepts.
  static constexpr size_t kLongestName = 1024;
  static constexpr UINTN kLargestValue = 64 * 1024;

 private:
  // The name into `text`, checked as it is read.
  void ReadName(EventKind call, CONST CHAR16 *name, std::u16string &text);
  // Fills what a failed GetVariable hands back (the attributes, the size, the buffer) with `fill`.
  void FillOutputs(uint8_t fill, UINT32 *attributes, UINTN *size, UINTN buffer_size, VOID *data);
  EFI_STATUS StoreVariable(CONST CHAR16 *name, CONST EFI_GUID *guid, UINT32 attributes, UINTN size, CONST VOID *data);

  Boot &boot_;
  VARIABLE_ACCESS_PPI ppi_;
};

}  // namespace sim

#endif  // SIM_PLATFORM_VARIABLES_H_
