// Start decisions of the secure variant: at reset slot 1's header decides whether the
// application starts (the host holds the IRQ pin the header names low to keep the variant) and,
// naming SPI0 or SPI1 with allowed pins, which SPI and pins the variant serves without
// detection; a header whose SPI pins are not candidates fails the pin check. Entered from an
// application, the variant serves the interface of the application's setup.
#include <gtest/gtest.h>

#include <algorithm>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
using boardtest::SpiPins;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr SpiPins kSpi0Pins = {0x23, 0x0C, 0x0D, 0x0E, 0x08};
constexpr SpiPins kSpi1Pins = {0x26, 0x27, 0x28, 0x25, 0x08};
constexpr uint8_t kKeyPin = 13;     // P0_13, the example's key, low = pressed
constexpr uint8_t kRedLedPin = 12;  // P0_12

// Example image `name` with its pin setup replaced: img_type, ifSel and pins (checksum
// computed), stamped; `breakCrc` changes a byte behind the header after stamping.
std::vector<uint8_t> imageWithSetup(const std::string& name, uint8_t imgType, uint8_t ifSel,
                                    const SpiPins& p, bool breakCrc = false) {
    std::vector<uint8_t> app = boardtest::readFile(boardtest::firmwarePath(name + ".bin"));
    const uint8_t setup[7] = {imgType, ifSel, p.irq, p.miso, p.mosi, p.ssel, p.sck};
    uint8_t x = 0;
    for (size_t i = 0; i < 7; ++i) {
        app.at(0x104 + i) = setup[i];
        x ^= setup[i];
    }
    app.at(0x10B) = x;
    auto image = boardtest::stampedImage(app, 0);
    if (breakCrc) {
        image.at(0x120) ^= 0xFF;
    }
    return image;
}

std::vector<uint8_t> head(const std::vector<uint8_t>& v, size_t n) {
    return std::vector<uint8_t>(v.begin(), v.begin() + std::min(n, v.size()));
}

TEST(VariantBoot, SlotOneHeaderDecidesTheStartAndTheServedSpi) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        SpiPins wiring;  // the bridge's lines
        bool startsWithIrqReleased;
        bool servesWithoutDetection;  // the header's SPI and pins, MISO routed
    };
    const Case cases[] = {
        {"SPI0, valid", imageWithSetup("sblapp_spi_var", 0, 4, kSpi0Pins), kSpi0Pins, true, true},
        {"SPI1, valid", imageWithSetup("sblapp_spi_var", 0, 5, kSpi1Pins), kSpi1Pins, true, true},
        {"SPI1, waits for BOOT", imageWithSetup("sblapp_spi_var", 1, 5, kSpi1Pins), kSpi1Pins,
         false, true},
        {"SPI0, CRC broken", imageWithSetup("sblapp_spi_var", 0, 4, kSpi0Pins, true), kSpi0Pins,
         false, true},
        // The host is wired to SPI0's candidates; the header names SPI1's SCK P1_6.
        {"SPI0 with SPI1's SCK: pin check fails",
         imageWithSetup("sblapp_spi_var", 0, 4, {0x26, 0x0C, 0x0D, 0x0E, 0x08}), kSpi0Pins, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = boardtest::variantBoard(Bus::Spi, boardtest::factoryFlash({}, c.image),
                                             boardtest::spiWiring(c.wiring));
        // Power-on with the IRQ line released (the constructor's start).
        EXPECT_EQ(board->ledBlinks(), c.startsWithIrqReleased) << "the application runs";
        // The host holds the IRQ pin low through a reset: the variant stays.
        board->resetHoldingIrq();
        EXPECT_FALSE(board->ledBlinks(2, 3'000'000)) << "no application runs";
        if (c.servesWithoutDetection) {
            const auto who = board->exchange(req::code(0xA0), 4);
            ASSERT_TRUE(who.has_value()) << "answered at once on the header's SPI";
            EXPECT_EQ(*who, resp::header(0xA0, 0));
            // Re-armed after every request.
            const auto check = board->exchange(req::code(0xA4), 8);
            ASSERT_TRUE(check.has_value());
            EXPECT_EQ(head(*check, 4), resp::header(0xA4, 4));
        } else {
            // Detection finds the SPI; the IRQ pin still comes from the header, so the PROBE
            // that names MISO is answered on it.
            EXPECT_TRUE(boardtest::detectSpiAndProbe(*board, 4, c.wiring));
            const auto who = board->exchange(req::code(0xA0), 4);
            ASSERT_TRUE(who.has_value());
            EXPECT_EQ(*who, resp::header(0xA0, 0));
            // BOOT applies the same pin check: the image's CRC matches, yet it is refused.
            const auto boot = board->exchange(req::code(0xA3), 8);
            ASSERT_TRUE(boot.has_value());
            EXPECT_EQ(*boot, resp::status(0xA3, 0x00010001));
            EXPECT_FALSE(board->ledBlinks(2, 3'000'000));
        }
    }
}

TEST(VariantBoot, I2c2IsServedWhenSlotOneOrTheApplicationNamesIt) {
    const SpiPins i2cSetup = {0x23, 0x0C, 0x0D, 0x0E, 0x0F};  // IRQ P0_15; no SPI pins checked
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool reenter;  // the application hands over while its key is held
    };
    const Case cases[] = {
        {"slot 1 header, waits for BOOT", imageWithSetup("sblapp_spi_var", 1, 3, i2cSetup), false},
        {"application's setup", imageWithSetup("sblapp_i2c", 0, 3, i2cSetup), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = boardtest::variantBoard(Bus::I2c, boardtest::factoryFlash({}, c.image),
                                             {"--i2c", "P0_22,P0_23"});
        if (c.reenter) {
            board->ctl().holdPin(kKeyPin, vboard::PinDrive::Low);
            board->ctl().run(6'000'000);
            board->ctl().holdPin(kKeyPin, vboard::PinDrive::High);
        }
        for (int round = 0; round < 2; ++round) {
            const auto who = board->exchange(req::code(0xA0), 4);
            ASSERT_TRUE(who.has_value()) << "round " << round;
            EXPECT_EQ(*who, resp::header(0xA0, 0));
        }
    }
}

TEST(VariantBoot, ProbeWithAPinOutsideTheCandidatesResetsTheVariant) {
    const SpiPins pins = {0x23, 0x0C, 0x0D, 0x0E, 0x08};
    auto board =
        boardtest::variantBoard(Bus::Spi, boardtest::factoryFlash({}), boardtest::spiWiring(pins));
    ASSERT_TRUE(boardtest::detectSpiAndProbe(*board, 4, pins));
    const uint64_t before = board->ctl().counters().at("cpuResets");
    // The key files' setup with SCK P1_6, a pin of SPI1.
    ASSERT_TRUE(board->write(boardtest::spiProbe(4, {0x26, 0x0C, 0x0D, 0x0E, 0x08})));
    board->ctl().run(300'000);
    EXPECT_GT(board->ctl().counters().at("cpuResets"), before) << "the microcontroller was reset";
}

TEST(VariantBoot, EnteredFromAnApplicationNamingSpi1ItServesSpi1) {
    // sblapp_i2c calls the entry word with its own header's setup while its key is held; here
    // that setup names SPI1 and its pins.
    const auto image = imageWithSetup("sblapp_i2c", 0, 5, kSpi1Pins);
    auto board = boardtest::variantBoard(Bus::Spi, boardtest::factoryFlash({}, image),
                                         boardtest::spiWiring(kSpi1Pins));
    board->ctl().holdPin(kKeyPin, vboard::PinDrive::High);
    const uint64_t since = board->now();
    board->powerOnReset();
    board->ctl().run(3'000'000);
    const auto red = board->ctl().pinRecord(kRedLedPin, since);
    ASSERT_TRUE(std::any_of(red.begin(), red.end(), [](const auto& e) { return !e.level; }))
        << "the application runs";
    EXPECT_FALSE(board->exchange(req::code(0xA0), 4, 600'000).has_value()) << "not resident yet";
    board->ctl().holdPin(kKeyPin, vboard::PinDrive::Low);
    board->ctl().run(6'000'000);
    board->ctl().holdPin(kKeyPin, vboard::PinDrive::High);
    for (int round = 0; round < 3; ++round) {
        const auto who = board->exchange(req::code(0xA0), 4);
        ASSERT_TRUE(who.has_value()) << "round " << round;
        EXPECT_EQ(*who, resp::header(0xA0, 0));
    }
}

}  // namespace
