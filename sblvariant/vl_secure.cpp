// Secure mode: the key area's state, decided at start-up, and the derived key words.
#include "vl_secure.h"

#include "qvt_hal.h"

QVT_SBL_STATE int isSecure;
QVT_SBL_STATE uint8_t g_keyState;
alignas(4) QVT_SBL_STATE uint32_t keyFlash[SL_KEY_BYTES / 4];

namespace {

constexpr uint32_t SL_KEY_AREA_BYTES = SL_KEY_AREA_END - SL_KEY_ADDR;
constexpr uint32_t VL_RECORD_OFS = SL_KEY_RECORD_ADDR - SL_KEY_ADDR;
static_assert(VL_RECORD_OFS == SL_KEY_BYTES &&
              VL_RECORD_OFS + SL_KEY_RECORD_BYTES <= SL_KEY_AREA_BYTES);

// A little-endian word of the key area, read whole: the area and its record are word-aligned,
// and the targets are little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && VL_RECORD_OFS % 4 == 0);
uint32_t le32At(const uint8_t* p) {
    uint32_t w;
    __builtin_memcpy(&w, __builtin_assume_aligned(p, 4), sizeof w);
    return w;
}

// Bytes [from, to) of the key area are all erased.
bool erasedRange(const uint8_t* keyArea, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        if (keyArea[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

// CRC-32 of the share bytes, bit by bit: the key area is read once per start, and no engine or
// table is needed for 64 bytes.
uint32_t shareCrc32(const uint8_t* p, uint32_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

}  // namespace

VL_KEY_STATE_T vlKeyState(const uint8_t* keyArea) {
    const uint8_t* record = keyArea + VL_RECORD_OFS;
    if (le32At(record) == SL_KEY_RECORD_MAGIC &&
        le32At(record + 4) == shareCrc32(keyArea, SL_KEY_BYTES)) {
        // Anything written behind the record was not written by a factory image.
        return erasedRange(keyArea, VL_RECORD_OFS + SL_KEY_RECORD_BYTES, SL_KEY_AREA_BYTES)
                   ? VL_KEY_INSTALLED
                   : VL_KEY_DAMAGED;
    }
    // No intact record: an erased area holds no key, anything else is a damaged one.
    return erasedRange(keyArea, 0, SL_KEY_AREA_BYTES) ? VL_KEY_NONE : VL_KEY_DAMAGED;
}

void vlSecureSetup(void) {
    // The address goes through an empty asm: the key area is flash at a small fixed address,
    // which the compiler would otherwise take for an access beyond a null pointer.
    uint32_t keyAddr = SL_KEY_ADDR;
    __asm volatile("" : "+r"(keyAddr));
    g_keyState = vlKeyState(QVT_ADDR(const uint8_t, keyAddr));
    if (g_keyState != VL_KEY_INSTALLED) {
        return;
    }
    isSecure = 1;
    // The share block is word-aligned flash; its little-endian words are the words as stored.
    xxteaDeriveKey(QVT_ADDR(const uint32_t, keyAddr), keyFlash);
}
