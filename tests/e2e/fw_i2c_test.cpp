// hostemu's firmware-update menu against the I2C boot loader image on the virtual board.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "fw_menu_fixture.h"
#include "fw_text.h"

namespace e2e {
namespace {

constexpr uint8_t kLedRed = 12;  // P0_12
constexpr uint8_t kKey = 13;     // P0_13

class FwI2c : public FwMenuTest {
  protected:
    FwI2c() : FwMenuTest("sbl_i2c.bin", true) {}
};

TEST_F(FwI2c, SingleCommands) {
    const std::vector<uint8_t> block0 = slice(readFile(firmwarePath("sbl_i2c.bin")), 0, 512);
    const std::vector<Step> steps = {
        {"0\n", probePrompt()},
        {"0\n", "\r\nres 0x55 0xa5 0x0 0x0 \r\n"},
        {"7\n", "res 0x55 0xa0 0x0 0x0 \r\n"},
        {"8\n", "res 0x55 0xa1 0x2 0x0 0x0 0x3 \r\n"},
        {"d\n", "Block number: "},
        {"0\n", dumpText(0xA7, block0)},
        {"e\n", "Block number: "},
        {"20\n", statusText(0xA6, 4, 0)},
        {"n\n", "Sub Block size: "},
        {"256\n", "Sub Block number: "},
        {"41\n", dumpText(0xAD, slice(block0, 256, 256))},
        {"a\n", "resp 0x0004a455 crc: 0x00000000 \r\n"},
    };
    const SessionResult r = run(steps);
    EXPECT_EQ(r.output, r.expected);
    vboard::BoardClient board(board_.socketPath());
    EXPECT_EQ(board.flashRead(20 * 512, 512), block0);
}

// The stamped application goes up by sub-blocks, comes back by blocks, checks out and starts;
// holding its key low sends it back into the boot loader, which answers the host again.
TEST_F(FwI2c, UploadBootAndReEntry) {
    const std::string stamped = dir_.file("app.bin");
    stamp(firmwarePath("sblapp_i2c.bin"), stamped);
    const std::vector<uint8_t> image = readFile(stamped);
    const std::vector<Step> steps = {
        {"i\n", "Sub Block size: "},
        {"64\n", "Input file name: "},
        {"app.bin\n", "done!\r\n"},
        {"2\n", "Outputfile name: "},
        {"back.bin\n", "done!\r\n"},
        {"a\n", "resp 0x0004a455 crc: 0x00000000 \r\n"},
        // The application starts instead of answering.
        {"b\n", "Timeout!\r\n"},
    };
    const SessionResult r = run(steps);
    EXPECT_EQ(r.output, r.expected);
    const std::vector<uint8_t> back = readFile(dir_.file("back.bin"));
    ASSERT_GE(back.size(), image.size());
    EXPECT_EQ(slice(back, 0, image.size()), image);

    vboard::BoardClient board(board_.socketPath());
    board.run(3'000'000);
    EXPECT_FALSE(board.status().lockedUp);
    const std::vector<bool> red = pinLevels(board, kLedRed);
    ASSERT_FALSE(red.empty());
    EXPECT_FALSE(red.back()) << "red LED on (low)";
    board.holdPin(kKey, vboard::PinDrive::Low);
    board.run(30'000'000);
    board.holdPin(kKey, vboard::PinDrive::None);
    const SessionResult again = runSession(board_.socketPath(), dir_.path(),
                                           {
                                               {"0\n", startupText()},
                                               enterFwMenu(kAppBase),
                                               // The boot loader is back.
                                               {"7\n", "res 0x55 0xa0 0x0 0x0 \r\n"},
                                               {"x\nx\n", ""},
                                           });
    EXPECT_EQ(again.output, again.expected);
}

}  // namespace
}  // namespace e2e
