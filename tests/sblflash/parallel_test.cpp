// Several --socket options: the boards are programmed in parallel, each reported, and the exit
// status is the highest of the boards'.
#include <gtest/gtest.h>

#include "board_harness.h"
#include "sblflash_support.h"

namespace sblflash_test {
namespace {

TEST(SblflashParallel, EightBoardsAreProgrammedAtOnce) {
    constexpr size_t kBoards = 8;
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 4000);
    TempDir dir;
    writeFile(dir.file("app.bin"), image);
    // The boards are held by pointer, so each stays at its address while the vector grows. They
    // live to the end of the test, since their flash and pins are read after the program has
    // exited.
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::string> args = {"write", dir.file("app.bin"), "--boot", "--json"};
    for (size_t i = 0; i < kBoards; ++i) {
        boards.push_back(std::make_unique<Board>(Bus::Spi));
        args.insert(args.end(), {"--socket", boards.back()->socket()});
    }
    const RunResult r = runSblflash(args, 240000);
    ASSERT_EQ(r.status, 0) << r.err;
    const JsonValue j = r.json();
    // Asserted before the loop, because indexing a missing item would throw.
    ASSERT_EQ(j["boards"].items.size(), kBoards);
    for (size_t i = 0; i < kBoards; ++i) {
        SCOPED_TRACE(i);
        const JsonValue& b = j["boards"][i];
        // Ties each report to its board: the results must come in the order of the --socket
        // options, whichever board finishes first.
        EXPECT_EQ(b["socket"].str, boards[i]->socket());
        EXPECT_EQ(b["status"].integer(), 0);
        EXPECT_EQ(b["bytes_sent"].integer(), static_cast<long long>(image.size()));
        EXPECT_TRUE(b["booted"].b);
        EXPECT_EQ(boards[i]->flash(kSlot1, static_cast<uint32_t>(image.size())), image);
        // Counted before the run, so that only changes made during it matter. Two more changes
        // mean that the LED went both ways, which a single switch at the start would not show.
        const size_t before = boards[i]->pinChanges(kLedBlue);
        boards[i]->ctl().run(15'000'000);
        EXPECT_GE(boards[i]->pinChanges(kLedBlue), before + 2) << "the application runs";
    }
}

// A missing board does not stop the others; the summary table lists every board, and the exit
// status is the missing board's 2.
TEST(SblflashParallel, TheHighestStatusWinsAndEveryBoardIsListed) {
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 1000);
    TempDir dir;
    writeFile(dir.file("app.bin"), image);
    Board a(Bus::Spi);
    Board b(Bus::Spi);
    // A path in the fresh folder at which no board was started. It is named between the two real
    // boards, so b's flash shows that the failure did not end the work on the boards after it.
    const std::string missing = dir.file("missing.sock");
    const RunResult r = runSblflash({"write", dir.file("app.bin"), "--socket", a.socket(),
                                     "--socket", missing, "--socket", b.socket()});
    EXPECT_EQ(r.status, 2) << r.err;
    // The table must name the missing board as well as the two that were written.
    for (const std::string& s : {a.socket(), missing, b.socket()}) {
        EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("no-device"), std::string::npos) << r.out;
    // Both images must be complete in flash although the overall status is 2: that status tells of
    // the worst board, not of all of them.
    EXPECT_EQ(a.flash(kSlot1, static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(b.flash(kSlot1, static_cast<uint32_t>(image.size())), image);
}

}  // namespace
}  // namespace sblflash_test
