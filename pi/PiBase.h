// Base types of the UEFI PI environment on IA32.
//
// UINTN and pointers are 32 bits; EFIAPI is cdecl. UINT64 is 8-byte aligned inside
// structures, as the UEFI ABI (and MSVC's IA32 layout) requires, although the System V
// i386 ABI would align it to 4. CHAR16 is char16_t so that it is two bytes everywhere.
#ifndef PI_PI_BASE_H_
#define PI_PI_BASE_H_

typedef unsigned char UINT8;
typedef signed char INT8;
typedef unsigned short UINT16;
typedef signed short INT16;
typedef unsigned int UINT32;
typedef signed int INT32;
typedef unsigned long long UINT64 __attribute__((aligned(8)));
typedef signed long long INT64 __attribute__((aligned(8)));
typedef UINT32 UINTN;
typedef INT32 INTN;
typedef UINT8 BOOLEAN;
typedef char16_t CHAR16;
typedef char CHAR8;
typedef void VOID;

#define CONST const
#define IN
#define OUT
#define OPTIONAL

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

#define EFIAPI __attribute__((cdecl))

static_assert(sizeof(UINT8) == 1, "UINT8");
static_assert(sizeof(UINT16) == 2, "UINT16");
static_assert(sizeof(UINT32) == 4, "UINT32");
static_assert(sizeof(UINT64) == 8 && alignof(UINT64) == 8, "UINT64 is 8 bytes, 8-aligned");
static_assert(sizeof(UINTN) == sizeof(VOID *), "UINTN is pointer-sized");
static_assert(sizeof(VOID *) == 4, "IA32 build: pointers are 32 bits");
static_assert(sizeof(CHAR16) == 2, "CHAR16");

#endif  // PI_PI_BASE_H_
