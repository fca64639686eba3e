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

}  // namespace

bool vlRequestRefused(const uint8_t* req, uint32_t bytes, VL_KEY_STATE_T key) {
    // Every request looked at here carries at least its code, sub-block byte and number.
    if (key == VL_KEY_NONE || bytes < 4) {
        return false;
    }
    const uint8_t code = req[0];
    if (code == SH_CMD_PAGE_WRITE) {
        // It would program clear data.
        return true;
    }
    if (code == SH_CMD_WRITE_BLOCK || code == SH_CMD_SECTOR_ERASE || code == SH_CMD_PAGE_ERASE) {
        return key == VL_KEY_DAMAGED;
    }
    // The flash range a read request would return.
    const uint32_t nr = numberOf(req);
    uint32_t start = nr * SL_FLASH_BLOCK_SZ;
    uint32_t size = SL_FLASH_BLOCK_SZ;
    if (code == SH_CMD_PAGE_READ) {
        start = nr * SL_FLASH_PAGE_SZ;
        size = SL_FLASH_PAGE_SZ;
    } else if (code == SH_CMD_READ_SUBBLOCK) {
        size = 32u << (req[1] >> 6);
        const uint32_t offset = ((req[1] >> 1) & 0x1F) * size;
        // A sub-block beyond its block is left to the handler, which refuses it itself.
        if (offset + size > SL_FLASH_BLOCK_SZ) {
            return false;
        }
        start += offset;
    } else if (code != SH_CMD_READ_BLOCK) {
        return false;
    }
    return overlapsKeyArea(start, size);
}
