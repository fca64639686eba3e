// The vboard program's command line: option errors, unreadable images, persistent flash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vboard/board_client.h"
#include "vboard/board_process.h"

namespace {

// Runs the real vboard executable as a child process and checks what a user or client can observe:
// exit status, messages, flash contents and the saved state file. The firmware images come from
// the test build's directory, named by this helper. Bad command lines are run to their exit, while
// the flash tests keep a BoardProcess alive and talk to it through a BoardClient on its socket.
// The persistence test needs its two runs in order, since the second reads the file the first
// leaves behind.
std::string program(const std::string& name) {
    return std::string(QVT_VBOARD_TEST_FW_DIR) + "/" + name + ".bin";
}

TEST(VboardCli, BadCommandLinesFailWithAMessage) {
    const std::string img = program("loop");
    // Status 2 goes with option text that is refused, status 1 with a file or directory that
    // cannot be used. The two flash offsets show the difference: 0x9000 lies past the 32 KB flash
    // and is a bad address, while 0x7FF0 is valid but leaves only 16 bytes for the image.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "no flash image"},
        {{"--flash", img, "--bogus"}, 2, "unknown or incomplete option: --bogus"},
        {{"--flash", img, "--irq", "P2_1"}, 2, "bad pin"},
        {{"--flash", img, "--spi", "P0_24,P0_25"}, 2, "--spi needs SCK,MOSI,MISO,SSEL"},
        {{"--flash", img + "@0x9000"}, 2, "bad flash address"},
        {{"--flash", img, "--spi-rate", "12x"}, 2, "bad SPI rate"},
        {{"--flash", img, "--bus-errors", "1.5"}, 2, "bad bus error rate (expected 0..1): 1.5"},
        {{"--flash", img, "--bus-errors", "0.1,x"}, 2, "bad bus error seed: x"},
        {{"--flash", img, "extra"}, 2, "unexpected argument: extra"},
        {{"--flash", img, "--bridge-latency-us", "-5"}, 2, "bad bridge latency: -5"},
        {{"--flash", img, "--bridge-latency-us", "1000001"}, 2, "bad bridge latency: 1000001"},
        {{"--flash", "/nonexistent/image.bin"}, 1, "cannot read /nonexistent/image.bin"},
        {{"--flash", img + "@0x7FF0"}, 1, img + " does not fit in flash"},
        {{"--flash", "/tmp"}, 1, "cannot read /tmp: it is a directory, not an image file"},
        {{"--flash", img, "--persist", "/nonexistent/dir/flash.bin"},
         1,
         "cannot write persistent flash /nonexistent/dir/flash.bin: No such file or directory"},
        {{"--flash", img, "--persist", "/tmp"},
         1,
         "cannot use /tmp as persistent flash: it is a directory"},
    };
    for (const auto& c : cases) {
        std::string err;
        const int st = vboard::runToExit(QVT_VBOARD_BIN, c.args, err);
        // Shows the program's full output when a check below fails.
        SCOPED_TRACE(err);
        EXPECT_EQ(st, c.status);
        // Searches for the message instead of comparing the whole text, so further output around
        // it does not matter.
        EXPECT_NE(err.find("vboard: " + c.message), std::string::npos);
    }
    std::string out;
    EXPECT_EQ(vboard::runToExit(QVT_VBOARD_BIN, {"--help"}, out), 0);
    EXPECT_NE(out.find("usage: vboard --flash FILE"), std::string::npos);
}

TEST(VboardCli, PersistentFlashIsLoadedAndWrittenBack) {
    std::string dir = (std::filesystem::temp_directory_path() / "vboard-cli-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string itself, so dir holds the real name only after
    // this call, and paths must be built from it afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string state = dir + "/flash.bin";
    const std::vector<uint8_t> data = {0xDE, 0xAD, 0xBE, 0xEF};
    {
        vboard::BoardProcess board(QVT_VBOARD_BIN,
                                   {"--flash", program("loop"), "--persist", state});
        vboard::BoardClient ctl(board.socketPath());
        ctl.flashWrite(0x6000, data);
        // The state file is examined only after this returns, when the process has ended and
        // written it back.
        EXPECT_EQ(board.terminate(), 0);
    }
    // The whole flash is saved, not just the four bytes written.
    ASSERT_EQ(std::filesystem::file_size(state), 32u * 1024);
    {
        // The saved state wins over --flash; a second image placed at 0x2000 is ignored.
        vboard::BoardProcess board(QVT_VBOARD_BIN,
                                   {"--flash", program("gpio") + "@0x2000", "--persist", state});
        vboard::BoardClient ctl(board.socketPath());
        EXPECT_EQ(ctl.flashRead(0x6000, 4), data);
        // Erased bytes here show that the gpio image was not placed. This relies on the loop
        // image, saved by the first run, ending below 0x2000.
        EXPECT_EQ(ctl.flashRead(0x2000, 4), std::vector<uint8_t>(4, 0xFF));
        // A stop requested through the socket must also end in exit status 0.
        ctl.stop();
        EXPECT_EQ(board.terminate(), 0);
    }
    std::filesystem::remove_all(dir);
}

TEST(VboardCli, ImagesArePlacedAtTheirAddressesAndTheRestIsErased) {
    vboard::BoardProcess board(
        QVT_VBOARD_BIN, {"--flash", program("loop"), "--flash", program("gpio") + "@0x2000"});
    vboard::BoardClient ctl(board.socketPath());
    std::ifstream in(program("gpio"), std::ios::binary);
    std::vector<uint8_t> gpio((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(ctl.flashRead(0x2000, static_cast<uint32_t>(gpio.size())), gpio);
    // The checked window starts right behind the image, wherever its size puts that, so a
    // placement that writes too much would show up.
    EXPECT_EQ(ctl.flashRead(0x2000 + static_cast<uint32_t>(gpio.size()), 16),
              std::vector<uint8_t>(16, 0xFF));
}

}  // namespace
