// The boot request left in CMOS and the attempt counter that limits how often a
// counted request is acted upon.
#ifndef MODULE_BOOTSTATE_BOOT_REQUEST_H_
#define MODULE_BOOTSTATE_BOOT_REQUEST_H_

#include "pi/PiPeiServices.h"

constexpr UINT8 BOOT_REQUEST_NONE = 0x00;
constexpr UINT8 BOOT_REQUEST_RECOVERY_ONCE = 0x01;   // recovery, not counted
constexpr UINT8 BOOT_REQUEST_RECOVERY = 0x02;        // recovery, counted
constexpr UINT8 BOOT_REQUEST_FLASH_UPDATE = 0x03;    // flash update, counted
constexpr UINT8 BOOT_REQUEST_O = 0x6F;               // "o": marker, then as "r"
constexpr UINT8 BOOT_REQUEST_R = 0x72;               // "r": counted, gated recovery

constexpr UINT8 BOOT_ATTEMPT_LIMIT = 3;

/**
  Reads CMOS_PRIMARY_REQUEST alone.

  @param PeiServices  The services table pointer, passed to the CMOS read.
  @param Request      Receives the byte; left alone when the PPI cannot be located.

  @retval EFI_SUCCESS  The byte was read (a warning from the read counts as success).
  @return The LocatePpi error, or the read's error.
**/
EFI_STATUS ReadPrimaryBootRequest(CONST EFI_PEI_SERVICES **PeiServices, UINT8 *Request);

/**
  Reads the pending boot request: CMOS_PRIMARY_REQUEST when nonzero, otherwise
  CMOS_BOOT_REQUEST. When the RTC well lost power, CMOS_BOOT_REQUEST is cleared and there
  is no request.

  @param PeiServices  The services table pointer, passed to the CMOS accesses.

  @return The request, 0 for none; every failure yields 0.
**/
UINT8 GetBootRequest(CONST EFI_PEI_SERVICES **PeiServices);

/**
  Counts one boot that meets a counted request; the third count drops the request.

  @param PeiServices  The services table pointer, passed to the CMOS accesses.

  @retval EFI_SUCCESS      The request may be acted upon on this boot.
  @retval EFI_UNSUPPORTED  The RTC well lost power; CMOS untouched.
  @retval EFI_NOT_READY    The limit was reached: count and request cleared.
  @return The LocatePpi error, or the error of a failed counter access or request clear.
**/
EFI_STATUS CountBootAttempt(CONST EFI_PEI_SERVICES **PeiServices);

#endif  // MODULE_BOOTSTATE_BOOT_REQUEST_H_
