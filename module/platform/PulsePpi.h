// PULSE_PPI: times one indicator step on the platform's side. Produced by another
// module; only slot 0 is used.
#ifndef MODULE_PLATFORM_PULSE_PPI_H_
#define MODULE_PLATFORM_PULSE_PPI_H_

#include "pi/PiPeiServices.h"

/**
  @param PeiServices  The services table pointer.
  @param Mode         The module passes 1.
  @param DurationMs   The step's duration in milliseconds.
  @param Reserved     The module passes 0.

  @return Ignored by the module.
**/
typedef EFI_STATUS(EFIAPI *PULSE_FUNCTION)(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Mode,
                                           UINT32 DurationMs, UINT32 Reserved);

typedef struct {
  PULSE_FUNCTION Pulse;  // slot 0
} PULSE_PPI;

constexpr UINT32 PULSE_MODE = 1;
constexpr UINT32 PULSE_RESERVED = 0;

#endif  // MODULE_PLATFORM_PULSE_PPI_H_
