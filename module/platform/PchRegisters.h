// PCH registers the module reads and writes, with their addresses and bits.
//
// PCI configuration space is memory-mapped (ECAM) at 0xE0000000; the LPC bridge (bus 0,
// device 31, function 0) lies 0xF8000 above it, so LPC register r is at
// PCH_LPC_CONFIG_BASE + r. Root-complex registers lie at the RCBA value with its
// enable bit (bit 0) cleared, plus their offset.
#ifndef MODULE_PLATFORM_PCH_REGISTERS_H_
#define MODULE_PLATFORM_PCH_REGISTERS_H_

#include "pi/PiBase.h"

constexpr UINTN PCH_PCIE_ECAM_BASE = 0xE0000000u;
constexpr UINTN PCH_LPC_CONFIG_BASE = PCH_PCIE_ECAM_BASE + 0xF8000u;  // 0:31.0

// LPC bridge configuration registers (offsets from PCH_LPC_CONFIG_BASE).
constexpr UINTN LPC_DEVICE_ID = 0x02;  // 16 bits
constexpr UINTN GPIOBASE = 0x48;       // 16 bits
constexpr UINT16 GPIOBASE_ADDRESS_MASK = 0xFFFC;  // bits 0 and 1 are not address bits
constexpr UINTN GEN_PMCON_2 = 0xA2;               // 8 bits
constexpr UINT8 GEN_PMCON_2_SCRUB_REQUEST = 0x20; // bit 5: hibernation scrub asked for
constexpr UINTN GEN_PMCON_3 = 0xA4;               // 8 bits
constexpr UINT8 RTC_PWR_STS = 0x04;               // bit 2: the RTC well lost power
constexpr UINTN RCBA = 0xF0;                      // 32 bits
constexpr UINT32 RCBA_ENABLE = 0x00000001;        // bit 0, not part of the base

// Root-complex block registers (offsets from the RCBA base).
constexpr UINTN BUC = 0x3414;        // 8 bits, backed-up control
constexpr UINT8 BUC_TOP_SWAP = 0x01; // bit 0
constexpr UINTN HSFS = 0x3804;       // 16 bits, SPI hardware sequencing flash status
constexpr UINT16 FDOPSS = 0x2000;    // bit 13: 0 when the descriptor override strap is asserted

// GPIO I/O block (offsets from the GPIOBASE address).
constexpr UINT16 GPIO_HANDOFF_REGISTER = 0x60;         // 32 bits
constexpr UINT32 GPIO_HANDOFF_VALUE = 0x00009800u;

// LPC device IDs of the LP parts, both ranges inclusive.
constexpr UINT16 LP_DEVICE_ID_FIRST_LOW = 0x9C40;
constexpr UINT16 LP_DEVICE_ID_LAST_LOW = 0x9C47;
constexpr UINT16 LP_DEVICE_ID_FIRST_HIGH = 0x9CC1;
constexpr UINT16 LP_DEVICE_ID_LAST_HIGH = 0x9CCB;

/** @param Offset  An LPC configuration offset. @return Its memory address. **/
constexpr UINTN LpcConfigAddress(UINTN Offset) { return PCH_LPC_CONFIG_BASE + Offset; }

#endif  // MODULE_PLATFORM_PCH_REGISTERS_H_
