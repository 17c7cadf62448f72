// The CMOS bytes the module keeps across boots, by offset as CMOS_ACCESS_PPI takes
// them. The module reads and writes no other CMOS byte.
#ifndef MODULE_BOOTSTATE_CMOS_MAP_H_
#define MODULE_BOOTSTATE_CMOS_MAP_H_

#include "pi/PiBase.h"

constexpr UINT32 CMOS_UI_FLAGS = 0x30;         // 1 byte; bit 0 asks for "BootUIPrefix"
constexpr UINT32 CMOS_PRIMARY_REQUEST = 0x3D;  // 1 byte; takes precedence over CMOS_BOOT_REQUEST
constexpr UINT32 CMOS_SIGNATURE = 0x80;        // 4 bytes; "ZOVA" is the hibernation signature
constexpr UINT32 CMOS_BOOT_REQUEST = 0xAC;     // 1 byte
constexpr UINT32 CMOS_ATTEMPT_COUNT = 0xAF;    // 1 byte, unsigned
constexpr UINT32 CMOS_BOOT_CODE = 0xB0;        // 4 bytes, most significant first
constexpr UINT32 CMOS_KEY_COPY = 0xD0;         // 32 bytes, the controller key "HBKP"
constexpr UINT32 CMOS_KEY_COPY_MARK = 0xF0;    // 1 byte, written after a good copy

constexpr UINT8 CMOS_UI_FLAGS_MODERN = 0x01;
constexpr UINT32 CMOS_SIGNATURE_SIZE = 4;
constexpr UINT32 CMOS_BOOT_CODE_SIZE = 4;
constexpr UINT32 CMOS_KEY_COPY_SIZE = 32;
constexpr UINT8 CMOS_KEY_COPY_MARK_VALUE = 0x41;  // "A"

#endif  // MODULE_BOOTSTATE_CMOS_MAP_H_
