/*
 * Drives the CRC engine of the simulated chip through its driver and compares the sums with
 * published check values, two bit-wise references written here and crc32Compute. A calculation
 * starts when a preset writes mode and seed, continues with each data write and can be read out
 * through the sum at any point. The block functions do this whole sequence themselves, so they do
 * not depend on the state an earlier test step left. Random input comes from a fixed seed, and the
 * same bytes are handed to the driver as bytes, half-words or words.
 */
#include "crc_qvt.h"

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "driver_fixture.h"
#include "sl_crc32.h"

namespace {

// The CRC engine's bit in SYSAHBCLKCTRL0.
constexpr uint32_t CRC_CLOCK = 1u << 13;
// Nine ASCII digits with no terminating zero, so sizeof is exactly the length to checksum.
constexpr uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Bit-wise CRC-16/ARC (reflected 0xA001, initial 0, no final XOR): an independent reference.
uint16_t crc16Arc(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) {
            // The reflected form works from bit 0 upwards: the bit shifted out decides whether the
            // polynomial is applied. A single byte 0x80 shifts down seven times to 0x0001, and the
            // eighth step gives 0xA001.
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
    }
    return crc;
}

// Bit-wise CRC-16/CCITT-FALSE (0x1021, initial 0xFFFF, no reflection, no final XOR).
uint16_t crc16CcittFalse(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        // Without reflection the byte enters at the top, so that its highest bit is tested first.
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b) {
            // The shift is done in int, so the cast is what drops the bit that leaves the 16-bit
            // register.
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// The standard fixes the output sequence of mt19937, so one seed gives the same bytes on every
// platform and a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(gen());
    }
    return v;
}

// Rounds down: bytes left over after the last whole word are dropped. The copy keeps memory order,
// so on a little-endian host 31 32 33 34 becomes 0x34333231 and the low byte is the first one of
// the stream.
std::vector<uint32_t> asWords(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

class DrvCrcTest : public DrvTest {
  protected:
    void SetUp() override {
        DrvTest::SetUp();
        Chip_CRC_Init();
    }
};

TEST_F(DrvTest, CrcInitAndDeinitGateOnlyTheEngineClock) {
    // The clock bit is cleared first, so that the init has to set it; comparing the whole register
    // shows that no other clock changed.
    const uint32_t before = reg(A_SYSAHBCLKCTRL0) & ~CRC_CLOCK;
    setReg(A_SYSAHBCLKCTRL0, before);
    Chip_CRC_Init();
    EXPECT_EQ(reg(A_SYSAHBCLKCTRL0), before | CRC_CLOCK);
    Chip_CRC_Deinit();
    EXPECT_EQ(reg(A_SYSAHBCLKCTRL0), before);
}

TEST_F(DrvCrcTest, InitTouchesNoEngineRegister) {
    Chip_CRC_SetMode(0x15);
    Chip_CRC_SetSeed(0x1234);
    // Stopping and restarting the clock must leave mode and seed in place. Callers therefore have
    // to choose a preset after the init rather than rely on it for a fresh start.
    Chip_CRC_Deinit();
    Chip_CRC_Init();
    EXPECT_EQ(Chip_CRC_GetMode(), 0x15u);
    EXPECT_EQ(Chip_CRC_GetSeed(), 0x1234u);
}

struct PresetCase {
    const char* name;
    void (*use)();
    uint32_t mode, seed;
};
const PresetCase kPresets[] = {
    {"CCITT", Chip_CRC_UseCCITT, 0x00, 0x0000FFFF},
    {"CRC16", Chip_CRC_UseCRC16, 0x15, 0x00000000},
    {"CRC32", Chip_CRC_UseCRC32, 0x36, 0xFFFFFFFF},
};

TEST_F(DrvCrcTest, PresetsWriteModeAndSeed) {
    for (const auto& c : kPresets) {
        SCOPED_TRACE(c.name);
        // These fillers match none of the presets, so a preset that skipped either write would
        // fail.
        Chip_CRC_SetMode(0x3F);
        Chip_CRC_SetSeed(0x5A5A5A5A);
        c.use();
        EXPECT_EQ(reg(QVT_CRC_BASE + 0x0), c.mode);
        EXPECT_EQ(reg(QVT_CRC_BASE + 0x4), c.seed);
    }
}

TEST_F(DrvCrcTest, DefaultConfigFallsBackToCcitt) {
    struct Case {
        uint8_t poly;
        uint32_t mode, seed;
    } const cases[] = {
        {CRC_POLY_CCITT, 0x00, 0xFFFF}, {CRC_POLY_CRC16, 0x15, 0x0}, {CRC_POLY_CRC32, 0x36, ~0u},
        {CRC_POLY_LAST, 0x00, 0xFFFF},  {4, 0x00, 0xFFFF},           {0xFF, 0x00, 0xFFFF},
    };
    for (const auto& c : cases) {
        // A uint8_t would be streamed as a character; the cast prints the number.
        SCOPED_TRACE(testing::Message() << "poly " << int(c.poly));
        Chip_CRC_SetMode(0x3F);
        Chip_CRC_SetSeed(0x5A5A5A5A);
        // Holding poly as a plain byte lets the table pass values that name no polynomial, such as
        // 4 and 0xFF; they must select the CCITT setup.
        Chip_CRC_UseDefaultConfig(static_cast<CRC_POLY_T>(c.poly));
        EXPECT_EQ(Chip_CRC_GetMode(), c.mode);
        EXPECT_EQ(Chip_CRC_GetSeed(), c.seed);
    }
}

TEST_F(DrvCrcTest, BlockFunctionsOfNothingGiveTheEmptyValues) {
    const uint8_t b = 0x31;
    const uint16_t h = 0x3231;
    const uint32_t w = 0x34333231;
    // Leave a half-done calculation behind each time: the block functions restart from the seed.
    Chip_CRC_Write32(0xDEADBEEF);
    // With no data the result is the CCITT seed itself, since this CRC has no final XOR.
    EXPECT_EQ(Chip_CRC_CRC8(&b, 0), 0xFFFFu);
    Chip_CRC_Write32(0xDEADBEEF);
    EXPECT_EQ(Chip_CRC_CRC16(&h, 0), 0x0000u);
    Chip_CRC_Write32(0xDEADBEEF);
    // The seed 0xFFFFFFFF is inverted on output, which gives 0 for no data.
    EXPECT_EQ(Chip_CRC_CRC32(&w, 0), 0x00000000u);
}

TEST_F(DrvCrcTest, CatalogueCheckValuesFedByBytes) {
    struct Case {
        const char* name;
        void (*use)();
        uint32_t check;
    } const cases[] = {
        {"CRC-16/CCITT-FALSE", Chip_CRC_UseCCITT, 0x29B1},
        {"CRC-16/ARC", Chip_CRC_UseCRC16, 0xBB3D},
        {"CRC-32", Chip_CRC_UseCRC32, 0xCBF43926},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the seed again, so each round starts anew despite the sum left by the one before.
        c.use();
        for (uint8_t byte : kCheck) {
            Chip_CRC_Write8(byte);
        }
        EXPECT_EQ(Chip_CRC_Sum(), c.check);
    }
    // The loop leaves the engine in CRC-32 mode, so this passes only if the block function selects
    // CCITT itself.
    EXPECT_EQ(Chip_CRC_CRC8(kCheck, sizeof kCheck), 0x29B1u);
}

TEST_F(DrvCrcTest, BlockFunctionsMatchTheSoftwareReferences) {
    // Multiples of four, so the same data divides evenly into words and half-words. The driver
    // counts elements, not bytes: 516 bytes are 129 words or 258 half-words.
    for (size_t bytes : {4u, 8u, 60u, 512u, 516u}) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes");
        const auto data = randomBytes(bytes, static_cast<uint32_t>(bytes));
        const auto words = asWords(data);
        std::vector<uint16_t> hwords(bytes / 2);
        std::memcpy(hwords.data(), data.data(), bytes);

        EXPECT_EQ(Chip_CRC_CRC32(words.data(), static_cast<uint32_t>(words.size())),
                  crc32Compute(data.data(), data.size()));
        EXPECT_EQ(Chip_CRC_CRC16(hwords.data(), static_cast<uint32_t>(hwords.size())),
                  crc16Arc(data.data(), data.size()));
        EXPECT_EQ(Chip_CRC_CRC8(data.data(), static_cast<uint32_t>(data.size())),
                  crc16CcittFalse(data.data(), data.size()));
    }
}

TEST_F(DrvCrcTest, OnlyWholeWordsEnterTheChecksum) {
    // A 10-byte buffer is two words; its last two bytes do not count.
    auto data = randomBytes(12, 7);
    const auto words = asWords(data);
    // Integer division gives 2, so the third word in the buffer is not fed.
    const uint32_t wordCount = 10 / 4;
    const uint32_t crc = Chip_CRC_CRC32(words.data(), wordCount);
    EXPECT_EQ(crc, crc32Compute(data.data(), 8));
    EXPECT_NE(crc, crc32Compute(data.data(), 10));
}

TEST_F(DrvCrcTest, ReadingTheSumDoesNotDisturbTheCalculation) {
    const auto data = randomBytes(64, 3);
    const auto words = asWords(data);
    Chip_CRC_UseCRC32();
    for (size_t i = 0; i < words.size(); ++i) {
        Chip_CRC_Write32(words[i]);
        // Four words, 16 bytes, are in at this point. The sum is read twice here, and the final
        // comparison would fail if either read had changed the running value.
        if (i == 3) {
            EXPECT_EQ(Chip_CRC_Sum(), crc32Compute(data.data(), 16));
            (void)Chip_CRC_Sum();
        }
    }
    EXPECT_EQ(Chip_CRC_Sum(), crc32Compute(data.data(), data.size()));
}

}  // namespace
