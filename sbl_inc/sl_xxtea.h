// XXTEA block cipher (corrected block TEA) on n 32-bit words with a 128-bit key, and the
// derivation of the key from a 16-word share block. Shared by the image creator, which encrypts,
// and the secure boot loader, which decrypts. Freestanding: no standard library.
#pragma once

#include <stdint.h>

inline constexpr uint32_t SL_XXTEA_DELTA = 0x9E3779B9u;
inline constexpr uint32_t SL_XXTEA_KEY_WORDS = 4;
inline constexpr uint32_t SL_KEY_SHARE_WORDS = 16;

// Full cycles for a block of n words; 6 for the 128-word blocks of an image.
constexpr uint32_t xxteaCycles(uint32_t n) {
    return 6u + 52u / n;
}

static_assert(xxteaCycles(128) == 6 && xxteaCycles(2) == 32);

constexpr uint32_t xxteaMx(uint32_t sum, uint32_t y, uint32_t z, uint32_t p, uint32_t e,
                           const uint32_t* k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3u) ^ e] ^ z));
}

// Encrypts v[0..n-1] in place; blocks of fewer than 2 words are left unchanged.
constexpr void xxteaEncryptBlock(uint32_t* v, uint32_t n, const uint32_t* keyWords) {
    if (n < 2) {
        return;
    }
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    for (uint32_t cycle = xxteaCycles(n); cycle > 0; --cycle) {
        sum += SL_XXTEA_DELTA;
        const uint32_t e = (sum >> 2) & 3u;
        uint32_t p = 0;
        for (; p < n - 1; ++p) {
            const uint32_t y = v[p + 1];
            v[p] += xxteaMx(sum, y, z, p, e, keyWords);
            z = v[p];
        }
        const uint32_t y = v[0];
        v[n - 1] += xxteaMx(sum, y, z, p, e, keyWords);
        z = v[n - 1];
    }
}

// Inverse of xxteaEncryptBlock with the same key.
constexpr void xxteaDecryptBlock(uint32_t* v, uint32_t n, const uint32_t* keyWords) {
    if (n < 2) {
        return;
    }
    const uint32_t cycles = xxteaCycles(n);
    uint32_t sum = cycles * SL_XXTEA_DELTA;
    uint32_t y = v[0];
    for (uint32_t cycle = cycles; cycle > 0; --cycle) {
        const uint32_t e = (sum >> 2) & 3u;
        uint32_t p = n - 1;
        for (; p > 0; --p) {
            const uint32_t z = v[p - 1];
            v[p] -= xxteaMx(sum, y, z, p, e, keyWords);
            y = v[p];
        }
        const uint32_t z = v[n - 1];
        v[0] -= xxteaMx(sum, y, z, 0, e, keyWords);
        y = v[0];
        sum -= SL_XXTEA_DELTA;
    }
}

// Key word g is the XOR of the first three share words of group g; the fourth word of each
// group is filler, so a stored share block never holds the key itself.
constexpr void xxteaDeriveKey(const uint32_t* shareWords, uint32_t* keyWords) {
    for (uint32_t g = 0; g < SL_XXTEA_KEY_WORDS; ++g) {
        keyWords[g] = shareWords[4 * g] ^ shareWords[4 * g + 1] ^ shareWords[4 * g + 2];
    }
}
