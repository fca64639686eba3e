// Whole application images through the protocol: sblapp_spi stamped by sblimage, written by
// blocks or by sub-blocks, read back, checked and started; sblapp_i2c handing control back to
// the I2C boot loader when its key is held.
#include <gtest/gtest.h>

#include <algorithm>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr uint8_t kKeyPin = 13;     // P0_13, low = pressed
constexpr uint8_t kRedLedPin = 12;  // P0_12

// The range is not checked: at + n must not exceed v.size(), or the iterators run past the end of
// the vector.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

enum class Start { BootCommand, ResetCommand };

struct UploadCase {
    // Becomes the test's name through the generator below, so it may hold only letters, digits and
    // underscores and must be unique.
    const char* what;
    size_t subBlock;  // 0: WRITE_BLOCK; else WRITE_SUBBLOCK requests of this many bytes
    Start start;
};

// Sends the image in 512-byte steps and checks the answer to each request before the next goes
// out. The image size must be a multiple of 512 and a non-zero subBlock must divide 512, since
// slice takes full pieces. The ASSERT macros leave just this function, so a caller has to look for
// a fatal failure afterwards.
void upload(HostBoard& b, const std::vector<uint8_t>& image, size_t subBlock) {
    for (size_t off = 0; off < image.size(); off += 512) {
        // Slot 1 begins at 0x2000, which is block 16 (16 * 512). A 5 KiB image therefore fills
        // blocks 16 to 25.
        const auto block = static_cast<uint16_t>(16 + off / 512);
        SCOPED_TRACE("block " + std::to_string(block));
        if (subBlock == 0) {
            const auto r = b.exchange(req::writeBlock(block, slice(image, off, 512)), 8);
            ASSERT_TRUE(r.has_value());
            ASSERT_EQ(*r, resp::status(0xA6, 0));
            continue;
        }
        // The pieces of a block all name that block and carry no offset, so they must go out in
        // ascending order. With 64 bytes per piece, eight requests make up the block.
        for (size_t s = 0; s < 512; s += subBlock) {
            const auto r =
                b.exchange(req::writeSubBlock(block, slice(image, off + s, subBlock)), 8);
            ASSERT_TRUE(r.has_value());
            ASSERT_EQ(*r, resp::status(0xAC, 0));
        }
    }
}

class ImageUpload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(ImageUpload, StampedImageIsWrittenCheckedAndStarted) {
    const UploadCase& c = GetParam();
    const auto image = boardtest::appImage("sblapp_spi", 5 * 1024);
    ASSERT_EQ(image.size(), 5u * 1024);
    HostBoard b(Bus::Spi, boardtest::flashWith(Bus::Spi));
    ASSERT_TRUE(b.resident());
    upload(b, image, c.subBlock);
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    // The flash is compared directly first, so a wrong write can be told from a wrong READ_BLOCK
    // answer in the loop that follows.
    EXPECT_EQ(b.flash(0x2000, static_cast<uint32_t>(image.size())), image);
    for (size_t off = 0; off < image.size(); off += 512) {
        const auto r = b.exchange(req::readBlock(static_cast<uint16_t>(16 + off / 512)), 520);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, resp::data(0xA7, slice(image, off, 512))) << "read back at " << off;
    }
    const auto check = b.exchange(req::code(0xA4), 8);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(*check, resp::status(0xA4, 0)) << "the stamped CRC matches the flash";

    // The command is sent with write and not exchange because a successful start sends nothing
    // back; the silence on the IRQ line is checked next.
    ASSERT_TRUE(b.write(req::code(c.start == Start::BootCommand ? 0xA3 : 0xA2)));
    EXPECT_FALSE(b.waitIrq(HostBoard::kSilenceWait)) << "no response";
    EXPECT_TRUE(b.ledBlinks(6)) << "sblapp_spi blinks P1_15";
    EXPECT_FALSE(b.resident());
}

INSTANTIATE_TEST_SUITE_P(Transfers, ImageUpload,
                         ::testing::Values(UploadCase{"Blocks_Boot", 0, Start::BootCommand},
                                           UploadCase{"Blocks_Reset", 0, Start::ResetCommand},
                                           UploadCase{"SubBlocks64_Reset", 64, Start::ResetCommand},
                                           UploadCase{"SubBlocks256_Boot", 256, Start::BootCommand},
                                           UploadCase{"SubBlocks32_Boot", 32, Start::BootCommand}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(ImageReEntry, HeldKeyHandsControlBackToTheI2cBootLoader) {
    const auto image = boardtest::appImage("sblapp_i2c");
    struct Case {
        const char* what;
        bool keyHeld;
        bool resident;
    } cases[] = {
        {"key released: the application keeps running", false, false},
        {"key held from power-on: the boot loader takes over and stays", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A board per case, so no pin level or flash content carries over from the case before.
        HostBoard b(Bus::I2c, boardtest::flashWith(Bus::I2c, image));
        // The level is set before the reset so that the application finds it from its first
        // instruction on.
        b.ctl().holdPin(kKeyPin, c.keyHeld ? vboard::PinDrive::Low : vboard::PinDrive::High);
        const uint64_t since = b.now();
        b.powerOnReset();
        b.ctl().run(6'000'000);
        const auto red = b.ctl().pinRecord(kRedLedPin, since);
        // The LED is lit by a low level. This is expected with the key held too: it shows that
        // control passed through the application and that the boot loader did not simply stay from
        // the start.
        EXPECT_TRUE(std::any_of(red.begin(), red.end(), [](const auto& e) { return !e.level; }))
            << "the application ran: red LED on";
        EXPECT_EQ(b.resident(), c.resident);
        if (c.resident) {
            // Resident although slot 1 is valid, and it keeps serving.
            const auto check = b.exchange(req::code(0xA4), 8);
            ASSERT_TRUE(check.has_value());
            EXPECT_EQ(*check, resp::status(0xA4, 0));
            const auto r = b.exchange(req::readBlock(16), 520);
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, resp::data(0xA7, slice(image, 0, 512)));
            const auto led = b.ctl().pinRecord(HostBoard::kLedPin, since);
            ASSERT_FALSE(led.empty());
            EXPECT_FALSE(led.back().level) << "the boot loader's LED is on";
            b.ctl().run(3'000'000);
            EXPECT_TRUE(b.resident()) << "still resident: no new start of the application";
        }
    }
}

}  // namespace
