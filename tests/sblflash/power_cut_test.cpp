// An update cut by a power cut at several points of its flash work, then the same command run
// again: it skips the sectors that already hold the image, sends only the rest, checks the
// image and starts it; the image is never started while its check fails.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "board_harness.h"
#include "sblflash_support.h"

namespace sblflash_test {
namespace {

constexpr size_t kSectors = 5;  // 10 blocks; 3 flash operations per sector

TEST(SblflashPowerCut, TheSameCommandFinishesTheUpdate) {
    struct Case {
        const char* name;
        uint32_t op;         // the flash operation, counted from the start of the update
        bool during;         // cut during it (after 256 bytes) instead of after it
        size_t sectorsLeft;  // sectors that hold the image when the power comes back
    };
    const Case cases[] = {
        {"after the first erase", 1, false, 0},
        {"after the first block of sector 2", 5, false, 1},
        {"during the second block of sector 2", 6, true, 1},
        {"after sector 3", 9, false, 3},
        {"after the first block of the last sector", 14, false, 4},
    };
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 5000);
    ASSERT_EQ(image.size(), kSectors * 1024);
    TempDir dir;
    writeFile(dir.file("app.bin"), image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board(Bus::Spi);
        std::vector<std::string> cmd = {
            "write", dir.file("app.bin"), "--boot", "--json", "--timeout",
            "1000",  "--retries",         "2"};
        const auto common = boardArgs(Bus::Spi, board.socket());
        cmd.insert(cmd.end(), common.begin(), common.end());

        if (c.during) {
            board.ctl().powerCutDuringFlashOp(c.op, 256);
        } else {
            board.ctl().powerCutAfterFlashOps(c.op);
        }
        const RunResult cut = runSblflash(cmd);
        EXPECT_EQ(cut.status, 3) << cut.err;
        EXPECT_EQ(cut.json()["boards"][0]["outcome"].str, "transfer-failed");
        EXPECT_FALSE(cut.json()["boards"][0].has("booted"));
        ASSERT_TRUE(board.ctl().status().powerLost);
        board.ctl().powerOn();
        board.ctl().run(3'000'000);

        // The sectors holding the image now are the ones the run before completed.
        const std::vector<uint8_t> slot = board.flash(kSlot1, kSectors * 1024);
        size_t inPlace = 0;
        while (inPlace < kSectors &&
               std::equal(slot.begin() + static_cast<long>(inPlace * 1024),
                          slot.begin() + static_cast<long>((inPlace + 1) * 1024),
                          image.begin() + static_cast<long>(inPlace * 1024))) {
            ++inPlace;
        }
        ASSERT_EQ(inPlace, c.sectorsLeft);
        const size_t ledBefore = board.pinChanges(kLedBlue);
        board.ctl().run(6'000'000);
        EXPECT_EQ(board.pinChanges(kLedBlue), ledBefore) << "nothing runs before the update";

        const uint64_t opsBefore = board.ctl().counters().at("flashOps");
        const RunResult again = runSblflash(cmd);
        ASSERT_EQ(again.status, 0) << again.err;
        const JsonValue b = again.json()["boards"][0];
        EXPECT_EQ(b["sectors_skipped"].integer(), static_cast<long long>(inPlace));
        EXPECT_EQ(b["sectors_written"].integer(), static_cast<long long>(kSectors - inPlace));
        EXPECT_EQ(b["bytes_sent"].integer(), static_cast<long long>((kSectors - inPlace) * 1024));
        EXPECT_TRUE(b["check_passes"].b);
        EXPECT_TRUE(b["booted"].b);
        // Only the missing sectors were erased and programmed: three operations each.
        EXPECT_EQ(board.ctl().counters().at("flashOps") - opsBefore, 3 * (kSectors - inPlace));
        EXPECT_EQ(board.flash(kSlot1, kSectors * 1024), image);
        const size_t ledStart = board.pinChanges(kLedBlue);
        board.ctl().run(15'000'000);
        EXPECT_GE(board.pinChanges(kLedBlue), ledStart + 2) << "the application runs";
    }
}

// The board goes away in the middle of an update (its power cut first, so that the moment is
// fixed, then the board process ended while sblflash waits for answers): status 3 with the
// outcome device-gone, at once rather than after every retry.
TEST(SblflashPowerCut, ABoardThatGoesAwayIsStatus3) {
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 5000);
    TempDir dir;
    writeFile(dir.file("app.bin"), image);
    Board board(Bus::Spi);
    std::vector<std::string> cmd = {"write", dir.file("app.bin"), "--json", "--timeout",
                                    "1000",  "--retries",         "20"};
    const auto common = boardArgs(Bus::Spi, board.socket());
    cmd.insert(cmd.end(), common.begin(), common.end());
    board.ctl().powerCutAfterFlashOps(2);
    RunResult r;
    const auto start = std::chrono::steady_clock::now();
    std::thread run([&] { r = runSblflash(cmd, 60000); });
    const auto deadline = start + std::chrono::seconds(20);
    while (!board.ctl().status().powerLost && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool lost = board.ctl().status().powerLost;
    board.ctl().stop();
    run.join();
    ASSERT_TRUE(lost);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.json()["boards"][0]["outcome"].str, "device-gone") << r.out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
        << "not every retry's time-out waited for";
}

// Run again over a complete image, the update sends nothing.
TEST(SblflashPowerCut, AnImageInPlaceIsNotSentAgain) {
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 3000);
    TempDir dir;
    writeFile(dir.file("app.bin"), image);
    Board board(Bus::Spi);
    std::vector<std::string> cmd = {"write", dir.file("app.bin"), "--json"};
    const auto common = boardArgs(Bus::Spi, board.socket());
    cmd.insert(cmd.end(), common.begin(), common.end());
    ASSERT_EQ(runSblflash(cmd).status, 0);
    const uint64_t ops = board.ctl().counters().at("flashOps");
    const RunResult r = runSblflash(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.json()["boards"][0]["bytes_sent"].integer(), 0);
    EXPECT_EQ(r.json()["boards"][0]["sectors_skipped"].integer(), 3);
    EXPECT_EQ(board.ctl().counters().at("flashOps"), ops);
}

}  // namespace
}  // namespace sblflash_test
