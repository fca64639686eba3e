// The system's one software CRC-32: the reflected IEEE 802.3 CRC (polynomial 0xEDB88320,
// register preset 0xFFFFFFFF, result complemented), byte-wise over a 256-entry table that the
// compiler generates. The boot loader uses the CRC engine instead; this is the PC programs'
// reference and must give the same value. Freestanding: no standard library.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t SL_CRC32_POLY_REFLECTED = 0xEDB88320u;
inline constexpr uint32_t SL_CRC32_INIT = 0xFFFFFFFFu;

struct SL_CRC32_TABLE_T {
    uint32_t entry[256];
};

constexpr SL_CRC32_TABLE_T slCrc32MakeTable() {
    SL_CRC32_TABLE_T t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) ? (c >> 1) ^ SL_CRC32_POLY_REFLECTED : (c >> 1);
        }
        t.entry[i] = c;
    }
    return t;
}

inline constexpr SL_CRC32_TABLE_T g_crc32Table = slCrc32MakeTable();

static_assert(g_crc32Table.entry[1] == 0x77073096u && g_crc32Table.entry[255] == 0x2D02EF8Du);

// Advances a running CRC register over `count` bytes in ascending order. The register starts at
// SL_CRC32_INIT and is complemented once after the last byte.
constexpr uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        crc = g_crc32Table.entry[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

// CRC-32 of one contiguous byte range.
constexpr uint32_t crc32Compute(const uint8_t* bytes, size_t count) {
    return ~crc32Update(SL_CRC32_INIT, bytes, count);
}

namespace sl_crc32_detail {
constexpr uint8_t kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}
static_assert(crc32Compute(sl_crc32_detail::kCheckInput, 9) == 0xCBF43926u);
