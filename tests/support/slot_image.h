// Image header of an application slot as the boot loader reads it, written into image bytes the
// test laid out: marker, pin setup (the example application's SPI0 wiring, IRQ on P0_14) with its
// checksum, crc_len, crc_value and the version word.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

#include "sl_crc32.h"
#include "sl_protocol.h"

namespace qvt_test {

// Bytes from the image start to the end of the version word.
inline constexpr uint32_t kImageHeaderEnd = SL_IMG_VERSION_OFS + 4;

// The header with crc_len = `crcLen` and crc_value 0; `img` must reach past the version word.
inline void writeImageHeader(std::span<uint8_t> img, uint8_t imgType, uint32_t crcLen,
                             uint32_t version) {
    if (img.size() < kImageHeaderEnd) {
        throw std::out_of_range("image too short for its header");
    }
    uint8_t* const h = img.data() + SL_BOOTAPP_IMGHDR_OFS;
    const uint32_t marker = IMG_HEADER_MARKER;
    std::memcpy(h, &marker, 4);
    const uint8_t pins[7] = {imgType, SL_SPI0, 0x0E, 0x14, 0x19, 0x15, 0x18};
    uint8_t x = 0;
    for (int i = 0; i < 7; ++i) {
        h[4 + i] = pins[i];
        x ^= pins[i];
    }
    h[11] = x;
    const uint32_t crcValue = 0;
    std::memcpy(h + 12, &crcLen, 4);
    std::memcpy(h + 16, &crcValue, 4);
    std::memcpy(img.data() + SL_IMG_VERSION_OFS, &version, 4);
}

// CRC-32 of the image's first `len` bytes (a multiple of 4, the header included) without the
// crc_value word.
inline uint32_t imageCrc(std::span<const uint8_t> img, uint32_t len) {
    constexpr uint32_t kCrcValueOfs = SL_BOOTAPP_IMGHDR_OFS + 16;
    if (len < kImageHeaderEnd || len > img.size()) {
        throw std::out_of_range("CRC length outside the image");
    }
    const uint32_t crc = crc32Update(SL_CRC32_INIT, img.data(), kCrcValueOfs);
    return ~crc32Update(crc, img.data() + kCrcValueOfs + 4, len - kCrcValueOfs - 4);
}

// A header that makes the first `len` bytes a stamped image: crc_len = len, crc_value matching.
inline void stampImage(std::span<uint8_t> img, uint32_t len, uint8_t imgType, uint32_t version) {
    writeImageHeader(img, imgType, len, version);
    const uint32_t crc = imageCrc(img, len);
    std::memcpy(img.data() + SL_BOOTAPP_IMGHDR_OFS + 16, &crc, 4);
}

}  // namespace qvt_test
