// CONTROLLER_KEY_PPI: reads and writes values that the system controller keeps under
// four-character-code keys. Produced by another module of the firmware and located
// anew, instance 0, by every procedure that needs it.
#ifndef MODULE_PLATFORM_CONTROLLER_KEY_PPI_H_
#define MODULE_PLATFORM_CONTROLLER_KEY_PPI_H_

#include "pi/PiPeiServices.h"

typedef struct _CONTROLLER_KEY_PPI CONTROLLER_KEY_PPI;

/**
  Reads a key's value.

  @param PeiServices  The services table pointer the calling handler was given.
  @param This         The located interface.
  @param Key          The key's code, its bytes most significant first.
  @param Size         Bytes to read.
  @param Buffer       Size bytes owned by the caller.

  @return A status with the top bit set on failure.
**/
typedef EFI_STATUS(EFIAPI *CONTROLLER_KEY_READ)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONTROLLER_KEY_PPI *This, UINT32 Key,
                                                UINT32 Size, VOID *Buffer);

/**
  Writes a key's value; same arguments as CONTROLLER_KEY_READ.
**/
typedef EFI_STATUS(EFIAPI *CONTROLLER_KEY_WRITE)(CONST EFI_PEI_SERVICES **PeiServices,
                                                 CONTROLLER_KEY_PPI *This, UINT32 Key,
                                                 UINT32 Size, VOID *Buffer);

struct _CONTROLLER_KEY_PPI {
  CONTROLLER_KEY_READ ReadKey;    // slot 0
  CONTROLLER_KEY_WRITE WriteKey;  // slot 1
};

static_assert(__builtin_offsetof(CONTROLLER_KEY_PPI, WriteKey) == 4, "WriteKey is slot 1");

/**
  The 32-bit code of a key, its four characters most significant first.

  @param Code  The four characters.
**/
constexpr UINT32 ControllerKeyCode(const char (&Code)[5]) {
  return ((UINT32)(UINT8)Code[0] << 24) | ((UINT32)(UINT8)Code[1] << 16) |
         ((UINT32)(UINT8)Code[2] << 8) | (UINT32)(UINT8)Code[3];
}

// The keys the module reads and writes.
constexpr UINT32 KEY_LSSB = ControllerKeyCode("LSSB");  // indicator light, 2 bytes
constexpr UINT32 KEY_LSOF = ControllerKeyCode("LSOF");  // indicator present, 1 byte
constexpr UINT32 KEY_SPDO = ControllerKeyCode("SPDO");
constexpr UINT32 KEY_SIP = ControllerKeyCode("SIP ");
constexpr UINT32 KEY_SIPB = ControllerKeyCode("SIPB");
constexpr UINT32 KEY_BBAD = ControllerKeyCode("BBAD");  // fault flag, 1 byte
constexpr UINT32 KEY_ZDBG = ControllerKeyCode("zDBG");  // debug gate, 1 byte
constexpr UINT32 KEY_HBKP = ControllerKeyCode("HBKP");  // 32 opaque bytes
constexpr UINT32 KEY_AUPO = ControllerKeyCode("AUPO");

static_assert(KEY_LSSB == 0x4C535342, "LSSB");
static_assert(KEY_SIP == 0x53495020, "SIP keeps its space");
static_assert(KEY_ZDBG == 0x7A444247, "zDBG");

#endif  // MODULE_PLATFORM_CONTROLLER_KEY_PPI_H_
