// The secure variant with an erased slot 1 finds its host by itself: a WHO_AM_I on I2C0 or I2C1
// is answered on the bus it arrived on; SPI0 or SPI1 is found by its clock on either SCK
// candidate, then MOSI and SSEL, and serves after the host's PROBE has named MISO and the IRQ
// pin. Without a key in flash.
#include <gtest/gtest.h>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
using boardtest::SpiPins;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr uint64_t kI2cAnswerWait = 300'000;  // 10 ms: detection, start, processing

// Both SCK candidates of each SPI, each with other candidates for MOSI, MISO and SSEL.
struct SpiCase {
    const char* name;
    uint8_t ifSel;
    SpiPins pins;
};
const SpiCase kSpiCases[] = {
    {"SPI0 SCK P0_11", 4, {0x0B, 0x0C, 0x0D, 0x0E, 0x08}},
    {"SPI0 SCK P1_3", 4, {0x23, 0x29, 0x24, 0x00, 0x08}},
    {"SPI1 SCK P1_6", 5, {0x26, 0x27, 0x28, 0x25, 0x08}},
    {"SPI1 SCK P1_12", 5, {0x2C, 0x2D, 0x2E, 0x2F, 0x10}},
};

TEST(VariantDetection, SpiIsFoundOnEverySckCandidateAndServesAfterProbe) {
    for (const SpiCase& c : kSpiCases) {
        SCOPED_TRACE(c.name);
        auto boardPtr = boardtest::variantBoard(Bus::Spi, boardtest::factoryFlash({}),
                                                boardtest::spiWiring(c.pins));
        HostBoard& board = *boardPtr;
        int probes = 0;
        ASSERT_TRUE(boardtest::detectSpiAndProbe(board, c.ifSel, c.pins, &probes));
        // Detection ends within the dummy selections at the bus's 2 MHz: the first PROBE is
        // the first request.
        EXPECT_EQ(probes, 1);
        const auto who = board.exchange(req::code(0xA0), 4);
        ASSERT_TRUE(who.has_value());
        EXPECT_EQ(*who, resp::header(0xA0, 0));
        const auto version = board.exchange(req::code(0xA1), 6);
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(std::vector<uint8_t>(version->begin(), version->begin() + 4),
                  resp::header(0xA1, 2));
        // Every request re-arms the SPI slave: a second round is answered too.
        const auto check = board.exchange(req::code(0xA4), 8);
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(std::vector<uint8_t>(check->begin(), check->begin() + 4), resp::header(0xA4, 4));
        // No command beyond the fourteen.
        EXPECT_TRUE(board.unanswered(req::code(0xAE)));
        EXPECT_TRUE(board.unanswered(req::code(0xAF)));
    }
}

TEST(VariantDetection, BeforeProbeNothingIsAnsweredOnSpi) {
    const SpiPins pins = {0x0B, 0x0C, 0x0D, 0x0E, 0x08};
    auto boardPtr =
        boardtest::variantBoard(Bus::Spi, boardtest::factoryFlash({}), boardtest::spiWiring(pins));
    HostBoard& board = *boardPtr;
    const std::vector<uint8_t> dummy(boardtest::kSpiDetectionFrames, 0x55);
    for (int i = 0; i < boardtest::kSpiDetectionSelections; ++i) {
        ASSERT_TRUE(board.write(dummy));
    }
    board.ctl().run(30'000);
    board.verdict().allow("spi0Underruns", "the answers are clocked out with MISO unrouted");
    // No IRQ pin and no MISO yet: a WHO_AM_I is taken but its answer cannot be read.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(board.write(req::code(0xA0)));
        board.ctl().run(60'000);
        EXPECT_FALSE(board.irqLow());
        EXPECT_EQ(board.read(4), std::vector<uint8_t>(4, 0xFF)) << "MISO is not driven";
    }
}

struct I2cCase {
    const char* name;
    const char* wiring;  // bridge I2C lines: SCL,SDA
};
const I2cCase kI2cCases[] = {
    {"I2C0", "P0_14,P0_7"},
    {"I2C1", "P0_17,P0_18"},
};

TEST(VariantDetection, AWhoAmIOnI2c0OrI2c1ChoosesThatBusAndIsAnswered) {
    for (const I2cCase& c : kI2cCases) {
        SCOPED_TRACE(c.name);
        auto boardPtr =
            boardtest::variantBoard(Bus::I2c, boardtest::factoryFlash({}), {"--i2c", c.wiring});
        HostBoard& board = *boardPtr;
        // Slot 1 is erased, so there is no IRQ pin: the host reads after a pause.
        ASSERT_TRUE(board.write(req::code(0xA0)));
        board.ctl().run(kI2cAnswerWait);
        EXPECT_EQ(board.read(4), resp::header(0xA0, 0));
        // The bus stays chosen: the next request is served as well.
        ASSERT_TRUE(board.write(req::code(0xA1)));
        board.ctl().run(kI2cAnswerWait);
        const auto version = board.read(6);
        EXPECT_EQ(std::vector<uint8_t>(version.begin(), version.begin() + 4),
                  resp::header(0xA1, 2));
    }
}

}  // namespace
