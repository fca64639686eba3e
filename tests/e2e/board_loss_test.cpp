// The board goes away in the middle of an image upload and of a read-back (the boot loader on
// the virtual board, reached through a stand-in that forwards to it and then dies as a killed
// board process would): hostemu stops the flow with one message on the error stream, prints no
// "done!" and no error line made of an old response, and a later command shows no response.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "fake_board.h"
#include "fw_text.h"
#include "vboard/wire.h"

namespace e2e {
namespace {

constexpr uint32_t kAppBase = 0x2000;
constexpr uint32_t kBlockPacket = 520;  // a block request or response with header and CRC

// Forwards everything until the `n`-th SPI transfer of a whole block packet arrives, and dies
// there (that transfer never reaches the board).
BoardPolicy dieAtBlockTransfer(int n) {
    return [n, seen = 0](const BoardRequest& r) mutable {
        if (r.op == static_cast<uint8_t>(vboard::wire::Op::SpiXfer)) {
            vboard::wire::Reader in(r.payload);
            in.u32();  // pins
            in.u32();  // rate
            if (in.bytes().size() == kBlockPacket && ++seen == n) {
                return BoardAction::die();
            }
        }
        return BoardAction::forward();
    };
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class BoardLoss : public ::testing::Test {
  protected:
    BoardLoss() : board_(vboardPath(), firmwareBoardArgs("sbl.bin", false)) {
        stamp(firmwarePath("sblapp_spi.bin"), dir_.file("app.bin"));
        image_ = readFile(dir_.file("app.bin"));
    }

    // The session through the stand-in: start-up over SPI, the menu, `steps`, then a WHO_AM_I
    // that finds the board gone, and 'x' out of both menus.
    SessionResult run(FakeBoard& proxy, const std::vector<Step>& steps) {
        std::vector<Step> all = {{"1\n", startupText()}, enterFwMenu(kAppBase)};
        all.insert(all.end(), steps.begin(), steps.end());
        all.push_back({"7\n", "err -17 \n"});
        all.push_back({"x\nx\n", ""});
        SessionResult r = runSession(proxy.socketPath(), dir_.path(), all);
        EXPECT_EQ(r.exitStatus, 0) << r.errors;
        EXPECT_TRUE(proxy.dead());
        return r;
    }

    TempDir dir_;
    vboard::BoardProcess board_;
    std::vector<uint8_t> image_;
};

TEST_F(BoardLoss, InTheMiddleOfAnUpload) {
    // Four blocks of data; the board goes away when the third one is sent.
    std::vector<uint8_t> data(4 * 512);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + i / 512);
    }
    writeFile(dir_.file("data.bin"), data);
    FakeBoard proxy(dir_.file("proxy.sock"), dieAtBlockTransfer(3), board_.socketPath());
    const SessionResult r = run(proxy, {{"1\n", "Input file name: "}, {"data.bin\n", ""}});
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(r.output.find("done!"), std::string::npos);
    EXPECT_EQ(r.output.find("Error!!"), std::string::npos);
    EXPECT_EQ(count(r.errors, "does not answer"), 2u) << r.errors;  // the upload and the '7'

    // The two blocks sent before the loss are in the board's flash.
    vboard::BoardClient board(board_.socketPath());
    const std::vector<uint8_t> flash = board.flashRead(kAppBase, 2048);
    EXPECT_EQ(slice(flash, 0, 1024), slice(data, 0, 1024));
    EXPECT_EQ(slice(flash, 1024, 1024), std::vector<uint8_t>(1024, 0xFF));
}

TEST_F(BoardLoss, InTheMiddleOfAReadBack) {
    {
        vboard::BoardClient board(board_.socketPath());
        board.flashWrite(kAppBase, image_);
    }
    FakeBoard proxy(dir_.file("proxy.sock"), dieAtBlockTransfer(3), board_.socketPath());
    const SessionResult r = run(proxy, {{"2\n", "Outputfile name: "}, {"back.bin\n", ""}});
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(r.output.find("done!"), std::string::npos);
    EXPECT_EQ(count(r.errors, "does not answer"), 2u) << r.errors;
    // The image and the block after it are read back (crc_len / 512 + 2 blocks); the two read
    // before the loss reach the file.
    ASSERT_EQ(image_.size(), 1024u);
    EXPECT_EQ(readFile(dir_.file("back.bin")), image_);
}

}  // namespace
}  // namespace e2e
