// CRC engine through the bus, against references written here: the byte-wise table CRC-32 the
// PC programs use, catalogue check values, and a parametrised bit-by-bit reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

// Checks the CRC engine by writing data to its registers and comparing the sum with software
// references. A calculation runs in a fixed order: the mode, then the seed, which starts it, then
// data written to the sum register in 8, 16 or 32-bit accesses, and a read of the same register
// for the result. The table reference covers the common CRC-32, while the bit-by-bit one takes the
// polynomial and each processing switch as arguments. Random data comes from fixed seeds, so a
// failure repeats.
constexpr uint32_t kMode = QVT_CRC_BASE + 0x0, kSeed = QVT_CRC_BASE + 0x4,
                   kSum = QVT_CRC_BASE + 0x8;

// Byte-wise reflected CRC-32 with a 256-entry table (polynomial 0xEDB88320).
uint32_t tableCrc32(const uint8_t* p, size_t n) {
    // The table is built on the first call and kept for later ones. Entry 128, for example, shifts
    // down to 1 in seven steps and the eighth turns it into 0xEDB88320.
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    // With no input this is ~0xFFFFFFFF = 0, the value the zero-length case below relies on.
    return ~crc;
}

// Mirrors the low `bits` bits and drops the rest: reflect(0x06, 8) moves bits 1 and 2 to 6 and 5
// and gives 0x60.
uint32_t reflect(uint32_t v, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i)
        if (v & (1u << i))
            r |= 1u << (bits - 1 - i);
    return r;
}

// Parametrised reference over bytes (catalogue style), with an extra "complement each input
// byte" switch for the engine's input-complement bit.
uint32_t refCrc(int width, uint32_t poly, uint32_t init, bool refIn, bool cmplIn, bool refOut,
                uint32_t xorOut, const std::vector<uint8_t>& data) {
    // The register is 64 bits wide so that the mask can be formed at width 32, where top << 1 is
    // 2^32 and would not fit in 32 bits.
    const uint64_t top = 1ull << (width - 1), mask = (top << 1) - 1;
    uint64_t reg = init & mask;
    for (uint8_t b : data) {
        uint8_t x = cmplIn ? static_cast<uint8_t>(~b) : b;
        if (refIn)
            x = static_cast<uint8_t>(reflect(x, 8));
        // The byte enters at the top of the register, at bits 8 to 15 for width 16 and bits 24 to
        // 31 for width 32, and is then shifted out bit by bit.
        reg ^= uint64_t(x) << (width - 8);
        for (int k = 0; k < 8; ++k)
            reg = (reg & top) ? ((reg << 1) ^ poly) & mask : (reg << 1) & mask;
    }
    uint32_t out = static_cast<uint32_t>(reg);
    if (refOut)
        out = reflect(out, width);
    return (out ^ xorOut) & static_cast<uint32_t>(mask);
}

class Crc : public ::testing::Test {
  protected:
    // The engine's clock has to be on before its registers are used.
    void SetUp() override { c.write(QVT_SYSCON_BASE + 0x80, 4, 0x1F | (1u << SYSCON_CLK_CRC_BIT)); }
    void preset(uint32_t mode, uint32_t seed) {
        c.write(kMode, 4, mode);
        c.write(kSeed, 4, seed);
    }
    // The access size matters: a one-byte write feeds eight bits, so the same value written as a
    // word would feed three more bytes. Reading the sum does not end the calculation.
    uint32_t feedBytes(const std::vector<uint8_t>& d) {
        for (uint8_t b : d)
            c.write(kSum, 1, b);
        return c.read(kSum, 4);
    }
    chip::Chip c;
};

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

TEST_F(Crc, Crc32PresetOverWordsEqualsByteWiseCrc32) {
    std::mt19937 rng(7);
    // Zero words checks the sum straight after the seed, before a data write.
    for (size_t words : {0u, 1u, 2u, 3u, 16u, 128u, 1000u}) {
        const std::vector<uint8_t> buf = randomBytes(rng, words * 4);
        preset(0x36, 0xFFFFFFFF);
        for (size_t i = 0; i < words; ++i) {
            uint32_t w;
            std::memcpy(&w, &buf[4 * i], 4);  // the word as it lies in memory (little-endian)
            c.write(kSum, 4, w);
        }
        EXPECT_EQ(c.read(kSum, 4), tableCrc32(buf.data(), buf.size())) << words << " words";
    }
}

TEST_F(Crc, Crc32PresetOverBytesAndHalfwordsEqualsByteWiseCrc32) {
    std::mt19937 rng(11);
    // 514 is even but not a multiple of 4, so the halfword run is 257 writes and covers a length
    // that whole words cannot.
    const std::vector<uint8_t> buf = randomBytes(rng, 514);
    preset(0x36, 0xFFFFFFFF);
    EXPECT_EQ(feedBytes(buf), tableCrc32(buf.data(), buf.size()));
    preset(0x36, 0xFFFFFFFF);
    for (size_t i = 0; i < buf.size(); i += 2)
        c.write(kSum, 2, buf[i] | buf[i + 1] << 8);
    EXPECT_EQ(c.read(kSum, 4), tableCrc32(buf.data(), buf.size()));
}

TEST_F(Crc, CatalogueCheckValuesAndEmptyInput) {
    const std::string s = "123456789";
    const std::vector<uint8_t> check(s.begin(), s.end());
    struct Case {
        const char* name;
        uint32_t mode, seed, check, empty;
    } cases[] = {
        {"CRC-16/CCITT-FALSE", 0x00, 0xFFFF, 0x29B1, 0xFFFF},
        {"CRC-16/ARC", 0x15, 0x0000, 0xBB3D, 0x0000},
        {"CRC-32", 0x36, 0xFFFFFFFF, 0xCBF43926, 0x00000000},
    };
    for (const Case& k : cases) {
        preset(k.mode, k.seed);
        // The sum before any data is the seed after output processing: 0xFFFF stays as it is in
        // mode 0x00, while mode 0x36 reverses and complements 0xFFFFFFFF to 0. The check string
        // then continues from that same seed.
        EXPECT_EQ(c.read(kSum, 4), k.empty) << k.name;
        EXPECT_EQ(feedBytes(check), k.check) << k.name;
    }
}

// Every combination of polynomial and processing bits, fed bytes, against the reference.
TEST_F(Crc, EveryModeBitMatchesTheReference) {
    std::mt19937 rng(3);
    for (uint32_t mode = 0; mode < 64; ++mode) {
        if ((mode & 3) == 3)
            continue;  // reserved polynomial value
        // The low two mode bits pick the polynomial and with it the width. Seed and final
        // complement are cut to that width, so a 16-bit mode is never given a 32-bit seed.
        const int width = (mode & 3) == 2 ? 32 : 16;
        const uint32_t poly = (mode & 3) == 0 ? 0x1021 : (mode & 3) == 1 ? 0x8005 : 0x04C11DB7;
        const uint32_t mask = width == 32 ? 0xFFFFFFFFu : 0xFFFFu;
        const uint32_t seed = static_cast<uint32_t>(rng()) & mask;
        const std::vector<uint8_t> data = randomBytes(rng, 1 + rng() % 40);
        preset(mode, seed);
        // The reference has no complement switch for the output; XOR with the full-width mask does
        // the same.
        const uint32_t want =
            refCrc(width, poly, seed, mode & CRC_MODE_WRDATA_BIT_RVS, mode & CRC_MODE_WRDATA_CMPL,
                   mode & CRC_MODE_SUM_BIT_RVS, (mode & CRC_MODE_SUM_CMPL) ? mask : 0, data);
        EXPECT_EQ(feedBytes(data), want) << "MODE 0x" << std::hex << mode;
    }
}

// Without input reversal a 32-bit write enters most significant bit first, so it equals the
// word's bytes fed from the most significant one.
TEST_F(Crc, UnreflectedWordWritesEnterMostSignificantByteFirst) {
    std::mt19937 rng(5);
    const std::vector<uint8_t> buf = randomBytes(rng, 64);
    std::vector<uint8_t> bigEndian;
    preset(CRC_MODE_POLY_CRC32, 0x12345678);
    for (size_t i = 0; i < buf.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, &buf[i], 4);
        c.write(kSum, 4, w);
        // Bytes 01 02 03 04 in the buffer load as 0x04030201 and are appended as 04 03 02 01.
        for (int k = 3; k >= 0; --k)
            bigEndian.push_back(static_cast<uint8_t>(w >> (8 * k)));
    }
    EXPECT_EQ(c.read(kSum, 4),
              refCrc(32, 0x04C11DB7, 0x12345678, false, false, false, 0, bigEndian));
}

TEST_F(Crc, SeedRestartsAndSumReadsDoNotDisturb) {
    const std::vector<uint8_t> a = {1, 2, 3, 4, 5};
    preset(0x36, 0xFFFFFFFF);
    for (uint8_t b : a) {
        c.write(kSum, 1, b);
        c.read(kSum, 4);  // reading in between changes nothing
    }
    EXPECT_EQ(c.read(kSum, 4), tableCrc32(a.data(), a.size()));
    // Writing the same seed value again still restarts, so the five bytes fed above no longer
    // count and the sum is that of empty input.
    c.write(kSeed, 4, 0xFFFFFFFF);  // a new calculation
    EXPECT_EQ(c.read(kSum, 4), 0u);
    EXPECT_EQ(c.read(kSeed, 4), 0xFFFFFFFFu);
    EXPECT_EQ(c.read(kMode, 4), 0x36u);
}

}  // namespace
