// hostemu's firmware-update menu against the boot loader image over SPI on the virtual board.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_support.h"
#include "fw_menu_fixture.h"
#include "fw_text.h"

namespace e2e {
namespace {

constexpr uint8_t kLedBlue = 47;  // P1_15

class FwSpi : public FwMenuTest {
  protected:
    FwSpi() : FwMenuTest("sbl.bin", false) {}
};

// Single commands; the block, page and sub-block data come back as the board's flash holds
// them, and the writes land where the board's flash shows them.
TEST_F(FwSpi, SingleCommands) {
    const std::vector<uint8_t> sbl = readFile(firmwarePath("sbl.bin"));
    const std::vector<uint8_t> block0 = slice(sbl, 0, 512);
    const std::vector<Step> steps = {
        {"0\n", probePrompt()},
        {"0\n", "\r\nres 0x55 0xa5 0x0 0x0 \r\n"},
        {"0\n", probePrompt()},
        {"1\n", "\r\nres 0x55 0xa5 0x0 0x0 \r\n"},
        {"7\n", "res 0x55 0xa0 0x0 0x0 \r\n"},
        {"8\n", "res 0x55 0xa1 0x2 0x0 0x0 0x3 \r\n"},
        // Block 0 (the boot loader) read, then written from the data area to blocks 20 and 22.
        {"d\n", "Block number: "},
        {"0\n", dumpText(0xA7, block0)},
        {"e\n", "Block number: "},
        {"20\n", statusText(0xA6, 4, 0)},
        {"e\n", "Block number: "},
        {"22\n", statusText(0xA6, 4, 0)},
        // Sector 11 holds blocks 22 and 23.
        {"6\n", "Erase sector number: "},
        {"11\n", statusText(0xA8, 0, 0)},
        // Page 160 is the start of block 20; its copy goes to page 200.
        {"4\n", "Page number: "},
        {"160\n", dumpText(0xAB, slice(block0, 0, 64))},
        {"5\n", "Page number: "},
        {"200\n", statusText(0xAA, 0, 0)},
        {"3\n", "Erase page number: "},
        {"160\n", statusText(0xA9, 0, 0)},
        // Sub-block 161 of 64 bytes: block 20, bytes 64 to 127.
        {"n\n", "Sub Block size: "},
        {"64\n", "Sub Block number: "},
        {"161\n", dumpText(0xAD, slice(block0, 64, 64))},
        {"a\n", "resp 0x0004a455 crc: 0x00000000 \r\n"},
    };
    const SessionResult r = run(steps);
    EXPECT_EQ(r.output, r.expected);

    vboard::BoardClient board(board_.socketPath());
    const std::vector<uint8_t> flash = board.flashRead(0, 0x8000);
    EXPECT_EQ(slice(flash, 20 * 512 + 64, 448), slice(block0, 64, 448));
    EXPECT_EQ(slice(flash, 20 * 512, 64), std::vector<uint8_t>(64, 0xFF)) << "page 160 erased";
    EXPECT_EQ(slice(flash, 22 * 512, 1024), std::vector<uint8_t>(1024, 0xFF)) << "sector 11";
    EXPECT_EQ(slice(flash, 200 * 64, 64), slice(block0, 0, 64));
}

// RESET and BOOT with nothing valid in slot 1: the boot loader restarts and answers again.
TEST_F(FwSpi, ResetAndBootWithoutApplication) {
    const std::vector<Step> steps = {
        // RESET restarts the boot loader without an answer.
        {"9\n", "Timeout!\r\n"},
        {"7\n", "res 0x55 0xa0 0x0 0x0 \r\n"},
        // BOOT refuses a slot without a valid image and says so.
        {"b\n", "!!! resp[0]: 0x0004a355 !!!\r\n!!! resp[1]: 0x00010001 !!!\r\n"},
        {"7\n", "res 0x55 0xa0 0x0 0x0 \r\n"},
    };
    const SessionResult r = run(steps);
    EXPECT_EQ(r.output, r.expected);
}

// The stamped application goes up by blocks and by sub-blocks, comes back byte for byte by
// both read-backs, checks out, and runs after BOOT: the blue LED blinks.
TEST_F(FwSpi, UploadReadBackAndBootApplication) {
    const std::string stamped = dir_.file("app.bin");
    stamp(firmwarePath("sblapp_spi.bin"), stamped);
    const std::vector<uint8_t> image = readFile(stamped);
    const uint32_t crcLen = le32(image, 0x10C);
    ASSERT_EQ(crcLen, image.size());
    const std::vector<Step> steps = {
        {"1\n", "Input file name: "},
        {"app.bin\n", "done!\r\n"},
        {"2\n", "Outputfile name: "},
        {"back_blocks.bin\n", "done!\r\n"},
        {"6\n", "Erase sector number: "},
        {"8\n", statusText(0xA8, 0, 0xFFFFFFFF)},
        {"i\n", "Sub Block size: "},
        {"128\n", "Input file name: "},
        {"app.bin\n", "done!\r\n"},
        {"j\n", "Sub Block size: "},
        {"64\n", "Outputfile name: "},
        {"back_sub.bin\n", "done!\r\n"},
        {"a\n", "resp 0x0004a455 crc: 0x00000000 \r\n"},
        // The application starts instead of answering.
        {"b\n", "Timeout!\r\n"},
    };
    const SessionResult r = run(steps);
    EXPECT_EQ(r.output, r.expected);

    // The read-backs cover the image's blocks and the block after them.
    const size_t readBytes = (crcLen / 512 + 2) * 512;
    for (const char* name : {"back_blocks.bin", "back_sub.bin"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> back = readFile(dir_.file(name));
        ASSERT_EQ(back.size(), readBytes);
        EXPECT_EQ(slice(back, 0, image.size()), image);
        EXPECT_TRUE(std::all_of(back.begin() + static_cast<std::ptrdiff_t>(image.size()),
                                back.end(), [](uint8_t b) { return b == 0xFF; }));
    }
    vboard::BoardClient board(board_.socketPath());
    EXPECT_EQ(board.flashRead(kAppBase, static_cast<uint32_t>(image.size())), image);

    // The blue LED toggles while the application runs.
    const size_t before = pinLevels(board, kLedBlue).size();
    board.run(30'000'000);
    const std::vector<bool> levels = pinLevels(board, kLedBlue);
    ASSERT_GE(levels.size(), before + 4) << "LED changes in the board's record";
    for (size_t i = before + 1; i < levels.size(); ++i) {
        EXPECT_NE(levels[i], levels[i - 1]) << "change " << i;
    }
}

// After 'f' the host holds the IRQ line low itself: the stale-response drain of every
// boot-loader command then ends after a few reads with the time-out message, and the menu goes
// on (the session leaves both menus with 'x').
TEST_F(FwSpi, CommandsWhileTheHostHoldsTheLineLowTimeOut) {
    const std::vector<Step> steps = {
        {"f\n", ""},
        {"9\n", "Timeout!\r\n"},
        {"b\n", "Timeout!\r\n"},
        {"g\n", ""},
    };
    const SessionResult r = run(steps);
    EXPECT_EQ(r.output, r.expected);
}

// With no image header in the first application block the read-back dumps every block up to
// 1023; the blocks inside the flash come back as the flash holds them.
TEST_F(FwSpi, ReadBackWithoutImageHeaderDumpsTheFlash) {
    const std::vector<Step> steps = {
        {"2\n", "Outputfile name: "},
        {"dump.bin\n", "Image header missing!!\r\nDumping App flash to file !!\r\ndone!\r\n"},
    };
    const SessionResult r = run(steps);
    EXPECT_EQ(r.output, r.expected);
    const std::vector<uint8_t> dump = readFile(dir_.file("dump.bin"));
    ASSERT_EQ(dump.size(), (1024u - kAppBase / 512) * 512);
    vboard::BoardClient board(board_.socketPath());
    EXPECT_EQ(slice(dump, 0, 0x8000 - kAppBase), board.flashRead(kAppBase, 0x8000 - kAppBase));
}

}  // namespace
}  // namespace e2e
