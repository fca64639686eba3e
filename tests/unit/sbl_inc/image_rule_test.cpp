// The image check rule of the PC programs against the boot loader's rule written out by hand:
// which crc_len values are computed, how many words are covered, and the check word of an image
// placed in either slot with the rest of the slot erased.
#include <gtest/gtest.h>

#include <vector>

#include "sl_image_rule.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// The slot as flash holds it (image, then erased bytes), CRC over ceil(len / 4) whole words
// without the four bytes at header offset 0x10 (slot offset 0x110).
uint32_t refCheckCrc(const Bytes& image, uint32_t len) {
    Bytes slot(SL_FLASH_END, 0xFF);
    std::copy(image.begin(), image.begin() + std::min<size_t>(image.size(), slot.size()),
              slot.begin());
    const size_t end = (static_cast<size_t>(len) + 3) / 4 * 4;
    Bytes covered;
    for (size_t i = 0; i < end; ++i) {
        if (i < 0x110 || i >= 0x114) {
            covered.push_back(slot[i]);
        }
    }
    return crc32Compute(covered.data(), covered.size());
}

TEST(ImageRule, CrcLenComputedAtTheEdges) {
    const struct {
        uint32_t base;
        uint32_t crcLen;
        bool computed;
    } cases[] = {
        {SL_BOOTAPP_ADDR1, 0, false},           {SL_BOOTAPP_ADDR1, 1, true},
        {SL_BOOTAPP_ADDR1, 0x6000, true},       {SL_BOOTAPP_ADDR1, 0x6001, false},
        {SL_BOOTAPP_ADDR1, 0xFFFFFFFFu, false}, {SL_BOOTAPP_ADDR2, 0, false},
        {SL_BOOTAPP_ADDR2, 0x3000, true},       {SL_BOOTAPP_ADDR2, 0x3001, false},
        {SL_BOOTAPP_ADDR2, 0x6000, false},      {SL_BOOTAPP_ADDR2, 0x80000000u, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slCrcLenComputed(c.base, c.crcLen), c.computed)
            << std::hex << "base 0x" << c.base << " len 0x" << c.crcLen;
    }
}

TEST(ImageRule, PartialLastWordIsCoveredWhole) {
    const struct {
        uint32_t crcLen;
        uint32_t words;
    } cases[] = {{1, 1}, {3, 1}, {4, 1}, {5, 2}, {0x110, 0x44}, {0x111, 0x45}, {0x6000, 0x1800}};
    for (const auto& c : cases) {
        EXPECT_EQ(slCrcCoveredWords(c.crcLen), c.words) << "len " << c.crcLen;
    }
}

struct CheckCase {
    const char* what;
    uint32_t base;
    size_t size;       // image bytes given
    uint32_t crcLen;   // written at header offset 0x0C
    bool stampMatch;   // crc_value = what the rule computes (crc_len when not computed)
    uint32_t other;    // crc_value otherwise
    bool computed;     // the rule runs the CRC; else the result is crc_len
    size_t flipAfter;  // a byte changed after stamping (SIZE_MAX: none)
};

TEST(ImageRule, CheckWordOfAnImageInASlot) {
    constexpr size_t kNone = SIZE_MAX;
    const CheckCase cases[] = {
        {"stamped image", SL_BOOTAPP_ADDR1, 0x800, 0x800, true, 0, true, kNone},
        {"stamped image in slot 2", SL_BOOTAPP_ADDR2, 0x800, 0x800, true, 0, true, kNone},
        {"wrong crc_value", SL_BOOTAPP_ADDR1, 0x800, 0x800, false, 0x1234, true, kNone},
        {"byte changed after stamping", SL_BOOTAPP_ADDR1, 0x800, 0x800, true, 0, true, 0x400},
        {"byte past crc_len is not covered", SL_BOOTAPP_ADDR1, 0x800, 0x400, true, 0, true, 0x404},
        {"partial last word covers the byte after crc_len", SL_BOOTAPP_ADDR1, 0x800, 0x401, true, 0,
         true, 0x402},
        {"crc_len ends before crc_value", SL_BOOTAPP_ADDR1, 0x200, 0x110, true, 0, true, kNone},
        {"crc_len inside the crc_value word", SL_BOOTAPP_ADDR1, 0x200, 0x111, true, 0, true, kNone},
        {"short file reads erased flash beyond", SL_BOOTAPP_ADDR1, 0x300, 0x1000, true, 0, true,
         kNone},
        {"short file, erased tail is covered", SL_BOOTAPP_ADDR1, 0x300, 0x1000, false, 0, true,
         kNone},
        {"whole slot 1", SL_BOOTAPP_ADDR1, 0x6000, 0x6000, true, 0, true, kNone},
        {"crc_len 0 matches nothing but itself", SL_BOOTAPP_ADDR1, 0x200, 0, false, 5, false,
         kNone},
        {"crc_len 0 equal to crc_value", SL_BOOTAPP_ADDR1, 0x200, 0, true, 0, false, kNone},
        {"crc_len beyond slot 1", SL_BOOTAPP_ADDR1, 0x800, 0x6001, false, 0, false, kNone},
        {"crc_len beyond slot 1 equal to crc_value", SL_BOOTAPP_ADDR1, 0x800, 0x6001, true, 0,
         false, kNone},
        {"slot 2 length in slot 2", SL_BOOTAPP_ADDR2, 0x3000, 0x3000, true, 0, true, kNone},
        {"slot 1 length in slot 2", SL_BOOTAPP_ADDR2, 0x3004, 0x3004, false, 0, false, kNone},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes img = pattern(c.size, c.crcLen + static_cast<uint32_t>(c.size));
        put32(img, 0x10C, c.crcLen);
        const uint32_t stamp = c.computed ? refCheckCrc(img, c.crcLen) : c.crcLen;
        put32(img, 0x110, c.stampMatch ? stamp : c.other);
        // The crc_value word took no part in the CRC: stamping it changed nothing.
        if (c.computed) {
            ASSERT_EQ(refCheckCrc(img, c.crcLen), stamp);
        }
        if (c.flipAfter != kNone) {
            img[c.flipAfter] ^= 0x10;
        }
        const uint32_t actual = c.computed ? refCheckCrc(img, c.crcLen) : c.crcLen;
        const uint32_t stored = c.stampMatch ? stamp : c.other;
        const uint32_t expected = actual == stored ? 0u : actual;
        EXPECT_EQ(slImageCheckWord(img.data(), img.size(), c.base), expected);
    }
}

TEST(ImageRule, ErasedOrEmptyImagePasses) {
    // An erased header holds crc_len = crc_value = 0xFFFFFFFF: nothing computed, a match.
    EXPECT_EQ(slImageCheckWord(nullptr, 0, SL_BOOTAPP_ADDR1), 0u);
    const Bytes erased(0x400, 0xFF);
    EXPECT_EQ(slImageCheckWord(erased.data(), erased.size(), SL_BOOTAPP_ADDR2), 0u);
}

// The rule is usable where the firmware needs it: at compile time, without the library.
static_assert(slCrcLenComputed(SL_BOOTAPP_ADDR1, 0x6000) && !slCrcLenComputed(SL_BOOTAPP_ADDR1, 0));
static_assert(slCrcCoveredWords(0x111) == 0x45);

}  // namespace
