// Flash access, upper level: block, page and sector numbers of the protocol turned into flash
// addresses, the boot loader region and the end of flash guarded, interrupts masked around
// every programming step. Results are 0 on success, SL_ERR_CRC_OR_RANGE, ERR_ISP_INVALID_SECTOR,
// SL_ERR_NOT_PAGE_ALIGNED, or a boot ROM status passed through unchanged.
#pragma once

#include <stdint.h>

// Copies the 512 bytes of a block (the boot loader region included).
uint32_t flashReadBlock(uint32_t* dest, uint32_t block_nr);
// Copies the 64 bytes of a page.
uint32_t flashReadPage(uint32_t* dest, uint32_t page_nr);
// Programs a block of slot 1 or 2; an even block first erases its whole sector.
uint32_t flashProgramBlock(const uint32_t* src, uint32_t block_nr);
// The block-write step of the command processor (WRITE_BLOCK, a completed WRITE_SUBBLOCK):
// flashProgramBlock as it stands (sl_flash_write_block); a build may link its own, which sees
// the block before it is programmed. src is a RAM buffer of the command processor.
uint32_t flashWriteBlock(const uint32_t* src, uint32_t block_nr);
// Programs 64 bytes into an erased page at dst (no erase).
uint32_t flashWritePage(uint32_t dst, const uint32_t* src);
// Erases the pages from start_addr to end_addr (page-aligned flash addresses).
uint32_t flashErasePage(uint32_t start_addr, uint32_t end_addr);
// Erases sector start_sect; end_sect only takes part in the zero test.
uint32_t flashEraseSector(uint32_t start_sect, uint32_t end_sect);
