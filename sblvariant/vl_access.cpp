// Access rules of the key area and of a locked (damaged-key) boot loader.
#include "vl_access.h"

#include "sl_protocol.h"

namespace {

// Flash bytes [start, start + size) overlap the key area.
bool overlapsKeyArea(uint32_t start, uint32_t size) {
    return start < SL_KEY_AREA_END && start + size > SL_KEY_ADDR;
}

uint32_t numberOf(const uint8_t* req) {
    return static_cast<uint32_t>(req[2]) | static_cast<uint32_t>(req[3]) << 8;
}

// The flash range a read request would return overlaps the key area. A READ_SUBBLOCK whose
// sub-block lies beyond its block is left to the handler, which refuses it itself.
bool readsKeyArea(const uint8_t* req) {
    const uint32_t nr = numberOf(req);
    switch (req[0]) {
        case SH_CMD_READ_BLOCK:
            return overlapsKeyArea(nr * SL_FLASH_BLOCK_SZ, SL_FLASH_BLOCK_SZ);
        case SH_CMD_PAGE_READ:
            return overlapsKeyArea(nr * SL_FLASH_PAGE_SZ, SL_FLASH_PAGE_SZ);
        case SH_CMD_READ_SUBBLOCK: {
            const uint32_t size = 32u << (req[1] >> 6);
            const uint32_t offset = ((req[1] >> 1) & 0x1F) * size;
            return offset + size <= SL_FLASH_BLOCK_SZ &&
                   overlapsKeyArea(nr * SL_FLASH_BLOCK_SZ + offset, size);
        }
        default:
            return false;
    }
}

}  // namespace

bool vlRequestRefused(const uint8_t* req, uint32_t bytes, VL_KEY_STATE_T key) {
    // Every read request carries at least its code, sub-block byte and number.
    if (key == VL_KEY_NONE || bytes < 4) {
        return false;
    }
    const uint8_t code = req[0];
    if (code == SH_CMD_PAGE_WRITE || readsKeyArea(req)) {
        return true;
    }
    return key == VL_KEY_DAMAGED &&
           (code == SH_CMD_WRITE_BLOCK || code == SH_CMD_SECTOR_ERASE || code == SH_CMD_PAGE_ERASE);
}
