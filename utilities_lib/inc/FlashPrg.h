// Flash programming over the boot ROM's in-application programming (IAP) entry.
#pragma once

#include <stdint.h>

// Parameter record of the ROM calls. The ROM gets a pointer to `cmd` (command words cmd,
// par[0..3]) and one to `stat` (result words stat, res[0..3]).
struct sIAP {
    uint32_t cmd;
    uint32_t par[4];
    uint32_t stat;
    uint32_t res[4];
};

// The one record every call reuses. Only the parameters a command needs are written; par[3] is
// never written.
extern sIAP IAP;

enum eIAP_COMMANDS : uint32_t {
    IAP_PREPARE = 50,
    IAP_COPY_RAM2FLASH = 51,
    IAP_ERASE = 52,
    IAP_BLANK_CHECK = 53,
    IAP_READ_PART_ID = 54,
    IAP_READ_BOOT_VER = 55,
    IAP_COMPARE = 56,
    IAP_REINVOKE_ISP = 57,
    IAP_READ_UID = 58,
    IAP_ERASE_PAGE = 59,
    IAP_READ_MISR = 70,
    IAP_READ_MISR_EX = 73,
};

// Address of the ROM's IAP entry, bit 0 set (Thumb).
inline constexpr uint32_t IAP_ENTRY_LOCATION = 0x0F001FF1;
// The entry on the QVT6x member of the family.
inline constexpr uint32_t IAP_ENTRY_LOCATION_QVT6X = 0x1FFF1FF1;

// The entry address the module calls. The library's definition is IAP_ENTRY_LOCATION; an image
// for another family member links its own definition, which takes precedence (the QVT6x build
// links the object holding IAP_ENTRY_LOCATION_QVT6X).
extern const uint32_t iapEntryAddress;

// Sector number of a flash address (1 KB sectors).
uint32_t GetSecNum(uint32_t adr);
// Prepares the sector of `adr` and copies `sz` bytes from RAM at `buf` to flash at `adr`.
// Returns 0 or the ROM status of the first failing step.
uint32_t Program(uint32_t adr, uint32_t sz, uint8_t* buf);
// Prepares and erases the sector that holds `adr`.
uint32_t EraseSector(uint32_t adr);
// Prepares the sectors of adr0..adr1 and erases the 64-byte pages from adr0 to adr1.
uint32_t ErasePages(uint32_t adr0, uint32_t adr1);
