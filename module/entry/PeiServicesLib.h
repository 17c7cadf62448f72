// One thin wrapper for each PEI service that the module calls through the stored
// services pointer. Each wrapper fetches the pointer from MM7 at every call, calls the
// service of the same name with it as the first argument, and returns the service's
// status unchanged; the wrappers add no checks of their own.
#ifndef MODULE_ENTRY_PEI_SERVICES_LIB_H_
#define MODULE_ENTRY_PEI_SERVICES_LIB_H_

#include "pi/PiPeiServices.h"

/**
  Installs the PPIs of a descriptor list.

  @param PpiList  The list, ending with EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST.

  @return The status of the service: EFI_SUCCESS, EFI_INVALID_PARAMETER,
          EFI_OUT_OF_RESOURCES, or whatever else the Foundation returns.
**/
EFI_STATUS InstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);

/**
  Locates an installed PPI.

  @param Guid           The PPI's GUID.
  @param Instance       Which instance, from 0 in install order.
  @param PpiDescriptor  Receives the descriptor; may be NULL.
  @param Ppi            Receives the interface. Written on success, so callers read it only
                        then and need not preset it.

  @return EFI_SUCCESS, EFI_NOT_FOUND, or whatever else the Foundation returns.
**/
EFI_STATUS LocatePpi(CONST EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                     VOID **Ppi);

/**
  Locates instance 0 of a PPI through a services pointer the caller was handed rather
  than the stored one, for the procedures that call through the pointer they are given.
  One function for all of them, kept out of line: the image is smaller for it.

  @param PeiServices  The services table pointer.
  @param Guid         The PPI's GUID.
  @param Ppi          Receives the interface; written on success.

  @return The status of LocatePpi, unchanged.
**/
EFI_STATUS LocatePpiThrough(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, VOID **Ppi);

/**
  Registers the notifications of a notify descriptor list.

  @param NotifyList  The list, ending with EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST.

  @return EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, or whatever else the
          Foundation returns.
**/
EFI_STATUS NotifyPpi(CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);

/**
  Reads the boot mode.

  @param BootMode  Receives the boot mode.

  @return EFI_SUCCESS, EFI_INVALID_PARAMETER, or whatever else the Foundation returns.
**/
EFI_STATUS GetBootMode(EFI_BOOT_MODE *BootMode);

/**
  Sets the boot mode.

  @param BootMode  The new boot mode.

  @return EFI_SUCCESS, or whatever else the Foundation returns.
**/
EFI_STATUS SetBootMode(EFI_BOOT_MODE BootMode);

/**
  Gets the start of the HOB list.

  @param HobList  Receives the first HOB (the PHIT).

  @return EFI_SUCCESS, EFI_INVALID_PARAMETER, or whatever else the Foundation returns.
**/
EFI_STATUS GetHobList(VOID **HobList);

/**
  Creates a HOB at the end of the HOB list.

  @param Type    The HOB type.
  @param Length  The HOB's length in bytes, header included.
  @param Hob     Receives the new HOB, its generic header filled in by the Foundation.

  @return EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, or whatever else the
          Foundation returns.
**/
EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, VOID **Hob);

#endif  // MODULE_ENTRY_PEI_SERVICES_LIB_H_
