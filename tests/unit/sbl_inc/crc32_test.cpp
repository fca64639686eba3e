/*
 * Checks the CRC-32 routines against fixed answers and against a bitwise reference computed in the
 * test. The one-shot crc32Compute returns the finished value. The running crc32Update hands back a
 * raw register that can be fed into the next call and must be complemented once at the end.
 */
#include <cstring>
#include <gtest/gtest.h>

#include "sl_crc32.h"

namespace {

const uint8_t* bytesOf(const char* s) {
    return reinterpret_cast<const uint8_t*>(s);
}

TEST(Crc32, KnownAnswers) {
    struct Case {
        const char* input;
        uint32_t crc;
    } const cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crc32Compute(bytesOf(c.input), std::strlen(c.input)), c.crc) << c.input;
    }
}

TEST(Crc32, RunningRegisterOverPiecesEqualsWholeRange) {
    const char* text = "The quick brown fox jumps over the lazy dog";
    const size_t len = std::strlen(text);
    // The end splits, 0 and len, make one piece empty, so an update over zero bytes must leave the
    // register as it was.
    for (size_t split = 0; split <= len; ++split) {
        uint32_t reg = crc32Update(SL_CRC32_INIT, bytesOf(text), split);
        reg = crc32Update(reg, bytesOf(text) + split, len - split);
        EXPECT_EQ(~reg, 0x414FA339u) << "split at " << split;
    }
}

TEST(Crc32, AllByteValuesMatchBitwiseDefinition) {
    // Bit-at-a-time reference of the reflected polynomial, independent of the table.
    uint8_t data[256];
    for (int i = 0; i < 256; ++i) {
        data[i] = static_cast<uint8_t>(255 - i);
    }
    uint32_t ref = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        ref ^= b;
        for (int k = 0; k < 8; ++k) {
            // 0u - 1 is all ones and 0u - 0 is zero, so the polynomial is XORed in only when the
            // bit shifted out is 1.
            ref = (ref >> 1) ^ (0xEDB88320u & (0u - (ref & 1u)));
        }
    }
    EXPECT_EQ(crc32Compute(data, sizeof data), ~ref);
}

}  // namespace
