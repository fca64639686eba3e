// CRC-32 of buffers and application slots on the CRC engine. The engine's clock is on only while
// one calculation runs.
#include "sl_crc_check.h"

#include <stddef.h>

#include "crc_qvt.h"
#include "qvt_hal.h"
#include "sl_image_rule.h"
#include "sl_protocol.h"

QVT_SBL_STATE uint32_t pValCRC;

namespace {

const IMG_HEADER_T* slotHeader(uint32_t base) {
    return QVT_ADDR(const IMG_HEADER_T, base + SL_BOOTAPP_IMGHDR_OFS);
}

// Feeds data[0 .. words - 1] to a fresh CRC-32 calculation, one 32-bit write per word, leaving
// out data[skip] (skip >= words: nothing left out). Kept out of line: both callers share it.
[[gnu::noinline]] uint32_t crcWords(const uint32_t* data, uint32_t words, uint32_t skip) {
    Chip_CRC_Init();
    Chip_CRC_UseCRC32();
    if (skip < words) {
        hal_writeWords(&QVT_CRC->WRDATA32, data, skip);
        hal_writeWords(&QVT_CRC->WRDATA32, data + skip + 1, words - skip - 1);
    } else {
        hal_writeWords(&QVT_CRC->WRDATA32, data, words);
    }
    const uint32_t sum = Chip_CRC_Sum();
    Chip_CRC_Deinit();
    return sum;
}

}  // namespace

uint32_t computeCrc32(const uint32_t* data, uint32_t bytes) {
    return crcWords(data, bytes >> 2, UINT32_MAX);
}

uint32_t computeAppCRC(uint32_t app_number) {
    const uint32_t base = slotBase(app_number);
    const uint32_t len = slotHeader(base)->crc_len;
    // Nothing to compute: the caller compares the length itself with the stored CRC, so an
    // unstamped (0) or erased (0xFFFFFFFF) header still gives a match.
    if (!slCrcLenComputed(base, len)) {
        return len;
    }
    // Only a word of the slot can be left out; any other pValCRC leaves out nothing.
    const uint32_t skipOfs = pValCRC - base;
    const uint32_t skip = (skipOfs & 3) == 0 ? skipOfs >> 2 : UINT32_MAX;
    return crcWords(QVT_ADDR(const uint32_t, base), slCrcCoveredWords(len), skip);
}

uint32_t checkAppCRC(uint32_t app_number) {
    const uint32_t base = slotBase(app_number);
    pValCRC = base + SL_BOOTAPP_IMGHDR_OFS + offsetof(IMG_HEADER_T, crc_value);
    uint32_t crc = computeAppCRC(app_number);
    if (crc == slotHeader(base)->crc_value) {
        crc = 0;
    }
    pValCRC = 0;
    return crc;
}
