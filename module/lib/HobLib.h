// Finding and creating GUID-extension HOBs in the PEI HOB list.
//
// The walk trusts the list the PEI Foundation keeps: it checks no bounds and relies on
// every HobLength being at least the generic header and on the end-of-list HOB. The
// finding operations return the HOB itself (its data start 24 bytes further on); the
// creating operations return the data area.
#ifndef MODULE_LIB_HOB_LIB_H_
#define MODULE_LIB_HOB_LIB_H_

#include "pi/PiHob.h"

/**
  @return The first HOB of the list, or NULL when GetHobList fails.
**/
VOID *HobListStart(VOID);

/**
  @param Type   The HOB type sought.
  @param Start  The HOB to start from.

  @return The first HOB of that type from Start on, or NULL. The end-of-list test
          comes first, so a search for EFI_HOB_TYPE_END_OF_HOB_LIST finds nothing.
**/
VOID *NextHobOfType(UINT16 Type, CONST VOID *Start);

/**
  @param Guid   The Name sought.
  @param Start  The HOB to start from.

  @return The first GUID-extension HOB with that Name from Start on, or NULL.
**/
VOID *NextGuidHob(CONST EFI_GUID *Guid, CONST VOID *Start);

/**
  @param Guid  The Name sought.

  @return The first GUID-extension HOB with that Name in the whole list, or NULL.
**/
VOID *FindGuidHob(CONST EFI_GUID *Guid);

/**
  @param Type    The HOB type.
  @param Length  The length asked for, header included.

  @return The new HOB, its header filled in by the Foundation, or NULL when CreateHob
          fails.
**/
VOID *CreateHobOrNull(UINT16 Type, UINT16 Length);

/**
  Creates a GUID-extension HOB and names it. The data area is not cleared.

  @param Guid        The HOB's Name.
  @param DataLength  Bytes of data; with the 24-byte header it must fit in 16 bits.

  @return The data area of the new HOB, or NULL when it cannot be created or would not
          fit the 16-bit HobLength.
**/
VOID *ReserveGuidHob(CONST EFI_GUID *Guid, UINTN DataLength);

/**
  Creates a GUID-extension HOB holding a copy of Data.

  @param Guid        The HOB's Name.
  @param Data        The bytes to publish.
  @param DataLength  Their number.

  @return The data area of the new HOB, or NULL when it cannot be created.
**/
VOID *PublishGuidHob(CONST EFI_GUID *Guid, CONST VOID *Data, UINTN DataLength);

#endif  // MODULE_LIB_HOB_LIB_H_
