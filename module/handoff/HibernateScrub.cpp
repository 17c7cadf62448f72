#include "module/handoff/HibernateScrub.h"

#include "module/bootstate/CmosMap.h"
#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/handoff/Variables.h"
#include "module/platform/PlatformPpiLib.h"
#include "module/platform/VariableAccessPpi.h"

namespace {

constexpr UINT8 kHibernateSignature[CMOS_SIGNATURE_SIZE] = {'Z', 'O', 'V', 'A'};
constexpr UINT8 kScrubbedSignature[CMOS_SIGNATURE_SIZE] = {'D', 'E', 'A', 'D'};

/**
  Compares CMOS_SIGNATURE with the hibernation signature one byte at a time, reading no
  further than the first byte that fails to read or differs.

  @param PeiServices  The services table pointer, passed to Read.
  @param Cmos         The located CMOS_ACCESS_PPI.

  @return TRUE when all four bytes were read and match; FALSE otherwise.
**/
BOOLEAN CmosHoldsSignature(CONST EFI_PEI_SERVICES **PeiServices, CMOS_ACCESS_PPI *Cmos) {
  for (UINT32 Index = 0; Index < CMOS_SIGNATURE_SIZE; Index++) {
    // The byte is only looked at after a successful read.
    UINT8 Byte;
    if (EFI_ERROR(ReadCmosByte(PeiServices, Cmos, CMOS_SIGNATURE + Index, &Byte))) {
      return FALSE;
    }
    if (Byte != kHibernateSignature[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

/**
  Overwrites the hibernation signature in CMOS_SIGNATURE with "DEAD" in one write. A
  missing CMOS_ACCESS_PPI, another signature or a failed write is not reported.

  @param PeiServices  The services table pointer, passed to Read and Write.
**/
VOID ScrubCmosSignature(CONST EFI_PEI_SERVICES **PeiServices) {
  CMOS_ACCESS_PPI *Cmos;
  if (EFI_ERROR(LocateCmosAccess(&Cmos))) {
    return;
  }
  if (!CmosHoldsSignature(PeiServices, Cmos)) {
    return;
  }
  // CMOS_ACCESS_PPI declares its buffer without const for both directions; Write only
  // reads through it.
  Cmos->Write(PeiServices, Cmos, const_cast<UINT8 *>(kScrubbedSignature),
              sizeof(kScrubbedSignature), CMOS_SIGNATURE);
}

/**
  @param Data      The variable's data.
  @param DataSize  Their size in bytes.

  @return TRUE when the data are at least as long as the hibernation signature and
          begin with it; FALSE otherwise.
**/
BOOLEAN BeginsWithSignature(CONST UINT8 *Data, UINTN DataSize) {
  if (DataSize < CMOS_SIGNATURE_SIZE) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < CMOS_SIGNATURE_SIZE; Index++) {
    if (Data[Index] != kHibernateSignature[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

/**
  Deletes "ZuHibernateRTCVariables" when its data begin with the hibernation signature.
  A missing VARIABLE_ACCESS_PPI, a variable that cannot be read into the buffer, other
  data or a failed delete is not reported.

  @param PeiServices  The services table pointer, passed to GetVariable and SetVariable.
**/
VOID DeleteHibernateVariable(CONST EFI_PEI_SERVICES **PeiServices) {
  VARIABLE_ACCESS_PPI *Variables;
  if (EFI_ERROR(LocatePpi(&gVariableAccessPpiGuid, 0, nullptr, (VOID **)&Variables))) {
    return;
  }
  UINT8 Data[HIBERNATE_VARIABLE_BUFFER_SIZE];
  UINTN DataSize = sizeof(Data);
  if (EFI_ERROR(Variables->GetVariable(PeiServices, HIBERNATE_VARIABLE_NAME,
                                       &gHibernateVariableGuid, nullptr, &DataSize, Data))) {
    return;
  }
  if (!BeginsWithSignature(Data, DataSize)) {
    return;
  }
  Variables->SetVariable(PeiServices, HIBERNATE_VARIABLE_NAME, &gHibernateVariableGuid,
                         HIBERNATE_VARIABLE_ATTRIBUTES, 0, nullptr);
}

}  // namespace

VOID ScrubHibernateSignature(CONST EFI_PEI_SERVICES **PeiServices) {
  // The two places are scrubbed independently: a signature left in one must not keep
  // the other from being cleared.
  ScrubCmosSignature(PeiServices);
  DeleteHibernateVariable(PeiServices);
}
