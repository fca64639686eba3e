// The boot loader's image check as a rule the PC programs can apply to an image file: which
// crc_len values make the check run the CRC at all, how many words it covers, and the word the
// check returns for an image placed in a slot. The firmware's CRC check uses the first two, so
// the tools and the boot loader cannot drift apart. Plain data, freestanding: <stdint.h> and
// <stddef.h> only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_crc32.h"
#include "sl_protocol.h"

// True when the check computes a CRC for a slot at `base` (a slot base, so below the end of
// flash) whose header holds `crcLen`: at least one byte, and no byte beyond the end of flash.
// Otherwise the check returns crc_len itself. Always inlined, so that the boot loader's check
// compiles to no more code than the comparison written in place.
[[gnu::always_inline]] inline constexpr bool slCrcLenComputed(uint32_t base, uint32_t crcLen) {
    return crcLen != 0 && crcLen <= SL_FLASH_END - base;
}

// Words fed to the CRC for a `crcLen` that slCrcLenComputed accepts: a partial last word is fed
// whole.
[[gnu::always_inline]] inline constexpr uint32_t slCrcCoveredWords(uint32_t crcLen) {
    return (crcLen + 3u) / 4u;
}

namespace sl_image_rule_detail {

// Byte `ofs` of the slot holding `image`: flash past the image's end reads as erased.
constexpr uint8_t slotByte(const uint8_t* image, size_t size, uint32_t ofs) {
    return ofs < size ? image[ofs] : 0xFFu;
}

constexpr uint32_t slotWord(const uint8_t* image, size_t size, uint32_t ofs) {
    return static_cast<uint32_t>(slotByte(image, size, ofs)) |
           static_cast<uint32_t>(slotByte(image, size, ofs + 1)) << 8 |
           static_cast<uint32_t>(slotByte(image, size, ofs + 2)) << 16 |
           static_cast<uint32_t>(slotByte(image, size, ofs + 3)) << 24;
}

inline constexpr uint32_t kCrcLenOfs = SL_BOOTAPP_IMGHDR_OFS + 12;
inline constexpr uint32_t kCrcValueOfs = SL_BOOTAPP_IMGHDR_OFS + 16;

}  // namespace sl_image_rule_detail

// What the boot loader's check returns for `image` (`size` bytes) written at slot base `base`
// with the rest of the slot erased: 0 when the image passes, else the computed CRC (or crc_len
// when no CRC is computed). The crc_value word of the header is left out of the CRC.
constexpr uint32_t slImageCheckWord(const uint8_t* image, size_t size, uint32_t base) {
    using namespace sl_image_rule_detail;
    const uint32_t crcLen = slotWord(image, size, kCrcLenOfs);
    const uint32_t crcValue = slotWord(image, size, kCrcValueOfs);
    uint32_t result = crcLen;
    if (slCrcLenComputed(base, crcLen)) {
        const uint32_t words = slCrcCoveredWords(crcLen);
        uint32_t crc = SL_CRC32_INIT;
        for (uint32_t w = 0; w < words; ++w) {
            const uint32_t ofs = w * 4;
            if (ofs == kCrcValueOfs) {
                continue;
            }
            const uint8_t bytes[4] = {slotByte(image, size, ofs), slotByte(image, size, ofs + 1),
                                      slotByte(image, size, ofs + 2),
                                      slotByte(image, size, ofs + 3)};
            crc = crc32Update(crc, bytes, 4);
        }
        result = ~crc;
    }
    return result == crcValue ? 0u : result;
}
