// The C API from a program compiled as C: update, verify, check, a refused write and the boot,
// on both buses.
#include <gtest/gtest.h>

#include "board_harness.h"
#include "sblhost.h"
#include "sblflash_support.h"
#include "vboard/board_process.h"

namespace sblflash_test {
namespace {

TEST(SblflashCApi, AProgramInCWritesChecksAndStartsAnImage) {
    struct Case {
        Bus bus;
        const char* app;
        const char* busWord;
        uint8_t led;
    };
    const Case cases[] = {{Bus::Spi, "sblapp_spi", "spi", kLedBlue},
                          {Bus::I2c, "sblapp_i2c", "i2c", kLedRed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busWord);
        const std::vector<uint8_t> image = patternedImage(c.app, 1500);
        TempDir dir;
        writeFile(dir.file("app.bin"), image);
        Board board(c.bus);
        std::string err;
        const int st = vboard::runToExit(QVT_SBLHOST_C_CLIENT,
                                         {board.socket(), dir.file("app.bin"), c.busWord}, err);
        ASSERT_EQ(st, 0) << err;
        EXPECT_EQ(board.flash(kSlot1, static_cast<uint32_t>(image.size())), image);
        board.ctl().run(15'000'000);
        const std::vector<bool> levels = board.pinLevels(c.led);
        if (c.bus == Bus::Spi) {
            const size_t before = levels.size();
            board.ctl().run(15'000'000);
            EXPECT_GE(board.pinChanges(c.led), before + 2) << "the blue LED blinks";
        } else {
            ASSERT_FALSE(levels.empty());
            EXPECT_FALSE(levels.back()) << "the red LED is on";
        }
    }
}

// sblhost_enter_boot_loader's result: SBLHOST_OK from a resident boot loader (which then
// answers WHO_AM_I), SBLHOST_TIMEOUT from an application that does not hand over.
TEST(SblflashCApi, EnterBootLoaderResults) {
    struct Case {
        const char* name;
        std::vector<uint8_t> slot1;
        int expected;
    };
    const Case cases[] = {
        {"boot loader resident", {}, SBLHOST_OK},
        {"SPI application running", patternedImage("sblapp_spi", 1500), SBLHOST_TIMEOUT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board(Bus::Spi, flashWith(Bus::Spi, c.slot1));
        std::string err;
        EXPECT_EQ(vboard::runToExit(QVT_SBLHOST_C_CLIENT, {board.socket(), "--enter", "spi"}, err),
                  c.expected)
            << err;
    }
}

// Nothing at the socket: the open returns NULL (the program's exit status 1).
TEST(SblflashCApi, OpenWithoutABoardFails) {
    TempDir dir;
    writeFile(dir.file("app.bin"), std::vector<uint8_t>(512, 0));
    std::string err;
    EXPECT_EQ(vboard::runToExit(QVT_SBLHOST_C_CLIENT,
                                {dir.file("none.sock"), dir.file("app.bin"), "spi"}, err),
              1);
}

}  // namespace
}  // namespace sblflash_test
