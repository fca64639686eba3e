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

uint32_t le32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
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
    bool erased = true;
    for (uint32_t i = 0; i < SL_KEY_AREA_BYTES; ++i) {
        erased = erased && keyArea[i] == 0xFF;
    }
    if (erased) {
        return VL_KEY_NONE;
    }
    const uint8_t* record = keyArea + VL_RECORD_OFS;
    if (le32At(record) != SL_KEY_RECORD_MAGIC ||
        le32At(record + 4) != shareCrc32(keyArea, SL_KEY_BYTES)) {
        return VL_KEY_DAMAGED;
    }
    // Anything written behind the record was not written by a factory image.
    for (uint32_t i = VL_RECORD_OFS + SL_KEY_RECORD_BYTES; i < SL_KEY_AREA_BYTES; ++i) {
        if (keyArea[i] != 0xFF) {
            return VL_KEY_DAMAGED;
        }
    }
    return VL_KEY_INSTALLED;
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
