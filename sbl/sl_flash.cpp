// Flash access, upper level. Reads are plain copies of the memory-mapped flash; erase and
// program steps go through FlashPrg with interrupts masked, so no interrupt handler runs during
// a boot ROM call. Range tests compare numbers, never computed addresses, so they cannot wrap.
#include "sl_flash.h"

#include "FlashPrg.h"
#include "qvt_hal.h"
#include "sl_protocol.h"

namespace {

inline constexpr uint32_t SL_BOOT_SECTORS = SL_BOOTAPP_ADDR1 / SL_FLASH_SECT_SZ;  // 0-7
inline constexpr uint32_t SL_FLASH_BLOCKS = SL_FLASH_END / SL_FLASH_BLOCK_SZ;
inline constexpr uint32_t SL_BLOCK_SHIFT = 9;
inline constexpr uint32_t SL_PAGE_SHIFT = 6;
static_assert((1u << SL_BLOCK_SHIFT) == SL_FLASH_BLOCK_SZ &&
              (1u << SL_PAGE_SHIFT) == SL_FLASH_PAGE_SZ);
// Sector numbers from here on have no 32-bit address.
inline constexpr uint32_t SL_SECT_NR_LIMIT = 1u << 22;

// Copies unit `nr` of (1 << unitShift) bytes; units reaching beyond the flash are refused.
uint32_t readUnit(uint32_t* dest, uint32_t nr, uint32_t unitShift) {
    if (nr >= (SL_FLASH_END >> unitShift)) {
        return SL_ERR_CRC_OR_RANGE;
    }
    hal_copyWords(dest, QVT_ADDR(const uint32_t, nr << unitShift), (1u << unitShift) / 4);
    return 0;
}

// The mask is cleared afterwards whatever its state before.
uint32_t eraseSectorMasked(uint32_t adr) {
    hal_disableIrq();
    const uint32_t r = EraseSector(adr);
    hal_enableIrq();
    return r;
}

uint32_t programMasked(uint32_t dst, uint32_t bytes, const uint32_t* src) {
    hal_disableIrq();
    // The ROM only reads the source.
    const uint32_t r = Program(dst, bytes, reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(src)));
    hal_enableIrq();
    return r;
}

}  // namespace

uint32_t flashReadBlock(uint32_t* dest, uint32_t block_nr) {
    return readUnit(dest, block_nr, SL_BLOCK_SHIFT);
}

uint32_t flashReadPage(uint32_t* dest, uint32_t page_nr) {
    return readUnit(dest, page_nr, SL_PAGE_SHIFT);
}

uint32_t flashProgramBlock(const uint32_t* src, uint32_t block_nr) {
    if (block_nr < SL_BOOTAPP_START_BLOCK || block_nr >= SL_FLASH_BLOCKS) {
        return SL_ERR_CRC_OR_RANGE;
    }
    const uint32_t dst = block_nr * SL_FLASH_BLOCK_SZ;
    // The even block of a sector erases the whole sector; the odd one relies on that.
    if ((dst & (SL_FLASH_SECT_SZ - 1)) == 0) {
        const uint32_t r = eraseSectorMasked(dst);
        if (r != 0) {
            return r;
        }
    }
    return programMasked(dst, SL_FLASH_BLOCK_SZ, src);
}

uint32_t flashWritePage(uint32_t dst, const uint32_t* src) {
    if (dst < SL_BOOTAPP_ADDR1) {
        return ERR_ISP_INVALID_SECTOR;
    }
    if ((dst & (SL_FLASH_PAGE_SZ - 1)) != 0) {
        return SL_ERR_NOT_PAGE_ALIGNED;
    }
    // No upper bound here: the ROM refuses sectors beyond the flash.
    return programMasked(dst, SL_FLASH_PAGE_SZ, src);
}

uint32_t flashErasePage(uint32_t start_addr, uint32_t end_addr) {
    if (start_addr < SL_BOOTAPP_ADDR1 || end_addr < SL_BOOTAPP_ADDR1) {
        return ERR_ISP_INVALID_SECTOR;
    }
    if (((start_addr | end_addr) & (SL_FLASH_PAGE_SZ - 1)) != 0) {
        return SL_ERR_NOT_PAGE_ALIGNED;
    }
    hal_disableIrq();
    const uint32_t r = ErasePages(start_addr, end_addr);
    hal_enableIrq();
    return r;
}

uint32_t flashEraseSector(uint32_t start_sect, uint32_t end_sect) {
    // Every sector of the boot loader region is refused, not only sector 0: erasing any of them
    // would destroy the boot loader. A number too large for an address would wrap onto them.
    if (start_sect < SL_BOOT_SECTORS || end_sect == 0 || start_sect >= SL_SECT_NR_LIMIT) {
        return ERR_ISP_INVALID_SECTOR;
    }
    return eraseSectorMasked(start_sect * SL_FLASH_SECT_SZ);
}
