// sblflash write, verify and boot against the real boot loaders on both buses, with the
// figures read from --json, and the three ways of writing.
#include <gtest/gtest.h>

#include "board_harness.h"
#include "sblflash_support.h"
#include "terminal_screen.h"

namespace sblflash_test {
namespace {

// `a` is taken by value and extended, so the caller's list stays as it was and `b`'s options come
// last.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `app` is the firmware name without ".bin", which patternedImage appends.
struct BusCase {
    Bus bus;
    const char* app;
};

class SblflashWriteOnBus : public ::testing::TestWithParam<BusCase> {};

// An image of three sectors (five blocks) goes in, reads back equal, passes the check, and
// runs after boot: the SPI application blinks the blue LED, the I2C one switches the red on.
TEST_P(SblflashWriteOnBus, WritesVerifiesAndBootsTheApplication) {
    const BusCase c = GetParam();
    Board board(c.bus);
    TempDir dir;
    // The 2500 bytes end up as 2560, which is 5 blocks of 512. A sector is two blocks, so 2.5
    // sectors count as the 3 expected below.
    const std::vector<uint8_t> image = patternedImage(c.app, 2500);
    ASSERT_EQ(image.size(), 2560u);
    writeFile(dir.file("app.bin"), image);
    const auto common = boardArgs(c.bus, board.socket());

    const RunResult w = runSblflash(with({"write", dir.file("app.bin"), "--json"}, common));
    ASSERT_EQ(w.status, 0) << w.err << w.out;
    const JsonValue j = w.json();
    EXPECT_EQ(j["command"].str, "write");
    EXPECT_EQ(j["status"].integer(), 0);
    EXPECT_EQ(j["bus"].str, c.bus == Bus::Spi ? "spi" : "i2c");
    EXPECT_EQ(j["timeout_ms"].integer(), 2000) << "the default time-out";
    EXPECT_EQ(j["retries_allowed"].integer(), 3) << "the default retries";
    ASSERT_EQ(j["boards"].items.size(), 1u);
    // This refers into `j`, which therefore has to stay alive as a named variable.
    const JsonValue& b = j["boards"][0];
    EXPECT_EQ(b["socket"].str, board.socket());
    EXPECT_EQ(b["outcome"].str, "done");
    EXPECT_EQ(b["slot"].integer(), 1);
    EXPECT_EQ(b["sectors_total"].integer(), 3);
    // The pattern leaves no sector looking erased, so all three have to be written and none
    // skipped.
    EXPECT_EQ(b["sectors_written"].integer(), 3);
    EXPECT_EQ(b["sectors_skipped"].integer(), 0);
    EXPECT_EQ(b["bytes_sent"].integer(), 2560);
    EXPECT_EQ(b["retries"].integer(), 0);
    EXPECT_EQ(b["check_word"].str, "0x00000000");
    EXPECT_TRUE(b["check_passes"].b);
    // Flash is read through the board's control client, so the comparison does not depend on what
    // sblflash reports.
    EXPECT_EQ(board.flash(kSlot1, 2560), image);

    const RunResult v = runSblflash(with({"verify", dir.file("app.bin")}, common));
    EXPECT_EQ(v.status, 0) << v.err;
    std::vector<uint8_t> other = image;
    // One bit flips in byte 1500, which lies in the third block (1500 / 512 = 2), so exactly one
    // block may differ.
    other[1500] ^= 0x01;
    writeFile(dir.file("other.bin"), other);
    const RunResult d = runSblflash(with({"verify", dir.file("other.bin"), "--json"}, common));
    EXPECT_EQ(d.status, 4) << d.err;
    EXPECT_EQ(d.json()["boards"][0]["outcome"].str, "mismatch");
    EXPECT_EQ(d.json()["boards"][0]["blocks_differing"].integer(), 1);

    const uint8_t led = c.bus == Bus::Spi ? kLedBlue : kLedRed;
    // Counted before the boot command, so that changes made up to here are not taken for the
    // application's.
    const size_t before = board.pinChanges(led);
    const RunResult s = runSblflash(with({"boot"}, common));
    ASSERT_EQ(s.status, 0) << s.err;
    board.ctl().run(30'000'000);
    const std::vector<bool> levels = board.pinLevels(led);
    if (c.bus == Bus::Spi) {
        ASSERT_GE(levels.size(), before + 4) << "the blue LED blinks";
        // levels[before] is the first change after the count was taken. Starting one later
        // compares changes from after that point alone, and the size check above guarantees at
        // least three comparisons.
        for (size_t i = before + 1; i < levels.size(); ++i) {
            EXPECT_NE(levels[i], levels[i - 1]);
        }
    } else {
        // This has to be an ASSERT: it also guarantees that `levels` is not empty when back() is
        // called.
        ASSERT_GT(levels.size(), before) << "the red LED changed";
        EXPECT_FALSE(levels.back()) << "red LED on (low)";
    }
}

INSTANTIATE_TEST_SUITE_P(Buses, SblflashWriteOnBus,
                         ::testing::Values(BusCase{Bus::Spi, "sblapp_spi"},
                                           BusCase{Bus::I2c, "sblapp_i2c"}),
                         [](const auto& info) {
                             // Names the instances Spi and I2c instead of by index; GoogleTest
                             // needs these names to be unique and free of punctuation.
                             return std::string(info.param.bus == Bus::Spi ? "Spi" : "I2c");
                         });

// By blocks, by sub-blocks of several sizes and by pages, the image lands whole and passes;
// --boot then starts it.
TEST(SblflashWriteModes, EveryModeWritesTheWholeImage) {
    struct Case {
        std::vector<std::string> mode;
    };
    // The first case adds no option and so covers the default way of writing, by blocks.
    const Case cases[] = {{{}}, {{"--sub-block", "32"}}, {{"--sub-block", "256"}}, {{"--pages"}}};
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 2500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.empty() ? "blocks" : c.mode[0] + " " + c.mode.back());
        // Each mode gets a new board, as an image left by the previous mode would make the flash
        // comparison pass without a write.
        Board board(Bus::Spi);
        TempDir dir;
        writeFile(dir.file("app.bin"), image);
        auto args = with({"write", dir.file("app.bin"), "--boot", "--json"},
                         boardArgs(Bus::Spi, board.socket()));
        args = with(args, c.mode);
        const RunResult w = runSblflash(args);
        ASSERT_EQ(w.status, 0) << w.err;
        EXPECT_TRUE(w.json()["boards"][0]["check_passes"].b);
        EXPECT_TRUE(w.json()["boards"][0]["booted"].b);
        EXPECT_EQ(board.flash(kSlot1, 2560), image);
        // The application has already been started by --boot, so this counts the changes made
        // during the run that follows.
        const size_t before = board.pinChanges(kLedBlue);
        board.ctl().run(30'000'000);
        EXPECT_GE(board.pinChanges(kLedBlue), before + 4) << "the application runs";
    }
}

// info reports the identity, the bus and slot 1's header with the check's verdict, and exits 0
// whether or not slot 1 holds a valid image.
TEST(SblflashInfo, ReportsTheHeaderAndTheVerdict) {
    // Size 0 adds no filling. The img_type 1 and version 7 set here are the values looked for in
    // the report below.
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 0, 1, 7);
    std::vector<uint8_t> broken = image;
    // Offset 0x300 is past the header fields that patternedImage sets (0x104 to 0x117), so the
    // marker is still found while the check over the contents fails.
    broken[0x300] ^= 0xFF;
    struct Case {
        const char* name;
        std::vector<uint8_t> slot1;
        bool marker;
        bool passes;
    };
    // The marker and the check are separate verdicts: an erased slot has no marker, yet its check
    // is expected to pass.
    const Case cases[] = {
        {"erased", {}, false, true},
        {"valid", image, true, true},
        {"broken", broken, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board(Bus::Spi, flashWith(Bus::Spi, c.slot1));
        const RunResult r =
            runSblflash(with({"info", "--json"}, boardArgs(Bus::Spi, board.socket())));
        ASSERT_EQ(r.status, 0) << r.err;
        // Held by value because the parsed document is a temporary that is gone after this
        // statement.
        const JsonValue b = r.json()["boards"][0];
        EXPECT_EQ(b["version"].str, "0.3");
        EXPECT_EQ(b["slot1"]["marker_ok"].b, c.marker);
        EXPECT_EQ(b["slot1"]["check_passes"].b, c.passes);
        // The header fields are compared just for slots with a marker; an erased slot has no
        // values to expect.
        if (c.marker) {
            EXPECT_EQ(b["slot1"]["version"].str, "0x00000007");
            EXPECT_EQ(b["slot1"]["img_type"].integer(), 1);
            EXPECT_EQ(b["slot1"]["crc_len"].integer(), static_cast<long long>(image.size()));
            EXPECT_TRUE(b["slot1"]["pins_valid"].b);
        }
        // Common options before the command as well; -v traces the requests on stderr.
        const RunResult text =
            runSblflash(with(boardArgs(Bus::Spi, board.socket()), {"-v", "info"}));
        EXPECT_EQ(text.status, 0);
        for (const char* line : {"-> PROBE (8 bytes)", "<- PROBE answered", "-> WHO_AM_I (1 bytes)",
                                 "-> CHECK_IMAGE (1 bytes)", "<- CHECK_IMAGE length 4"}) {
            EXPECT_NE(text.err.find(line), std::string::npos) << line << "\n" << text.err;
        }
        // This run has no --json, so the verdict is looked for in the text output, where the
        // spacing is part of the match.
        EXPECT_NE(text.out.find(c.passes ? "check:      passes" : "check:      fails"),
                  std::string::npos)
            << text.out;
    }
}

// Progress on stderr when it is not a terminal: plain lines up to the whole image; with --quiet
// nothing at all, on either stream.
TEST(SblflashProgress, PlainLinesOrNothing) {
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 2500);
    TempDir dir;
    writeFile(dir.file("app.bin"), image);
    Board board(Bus::Spi);
    const auto common = boardArgs(Bus::Spi, board.socket());
    const RunResult plain = runSblflash(with({"write", dir.file("app.bin")}, common));
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Both ends of the transfer are required, 0 and the full 2560 bytes; the lines between them
    // are left open.
    EXPECT_NE(plain.err.find("write 0/2560 bytes\n"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("write 2560/2560 bytes\n"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << "no redrawing off a terminal";
    EXPECT_NE(plain.out.find("image check passes"), std::string::npos) << plain.out;

    // The same image goes to the same board again. Both streams must be exactly empty, so even a
    // result line would fail the test.
    const RunResult quiet = runSblflash(with({"write", dir.file("app.bin"), "--quiet"}, common));
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

// Progress on a terminal: a bar per board with bytes, rate and time left, redrawn in place (one
// screen line per board however often it is drawn), and the result lines after the bars.
TEST(SblflashProgress, BarsOnATerminalAreRedrawnInPlace) {
    // 4000 bytes are brought up to 4096, that is 8 blocks, which gives the bar several steps to be
    // redrawn at.
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 4000);
    ASSERT_EQ(image.size(), 4096u);
    TempDir dir;
    writeFile(dir.file("app.bin"), image);
    for (const size_t boards : {1, 2}) {
        SCOPED_TRACE(std::to_string(boards) + " boards");
        // The boards live until the end of the loop body, as each one's process has to serve its
        // socket while sblflash runs.
        std::vector<std::unique_ptr<Board>> b;
        std::vector<std::string> args = {"write", dir.file("app.bin")};
        for (size_t i = 0; i < boards; ++i) {
            b.push_back(std::make_unique<Board>(Bus::Spi));
            // One --socket per board makes a single run write to them all. No --bus is given, so
            // the run relies on the default suiting an SPI board.
            args.insert(args.end(), {"--socket", b.back()->socket()});
        }
        const RunResult r = runSblflashOnTerminal(args);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> screen = terminalScreen(r.out);
        std::string shown;
        for (const auto& l : screen) {
            shown += l + "\n";
        }
        // Redraws are counted in the raw output, because the final screen no longer shows a line
        // that was erased and drawn over.
        size_t redraws = 0;
        for (size_t at = r.out.find("\x1b[2K"); at != std::string::npos;
             at = r.out.find("\x1b[2K", at + 1)) {
            ++redraws;
        }
        EXPECT_GE(redraws, 4 * boards) << "a bar drawn again as the bytes go out";
        // The counts are exact: a bar drawn on a new line would give more than `boards`, and one
        // bar drawn over another would give fewer.
        EXPECT_EQ(linesWith(screen, "write   ["), boards) << shown;
        EXPECT_EQ(linesWith(screen, "[########################] 4096/4096 B"), boards) << shown;
        EXPECT_EQ(linesWith(screen, "kB/s"), boards) << shown;
        EXPECT_EQ(linesWith(screen, " left"), boards) << shown;
        EXPECT_EQ(linesWith(screen, "image check passes"), boards) << shown;
        for (const auto& board : b) {
            // With several boards each line starts with its socket. Looking for every prefix once
            // shows that each board kept its own line, which the totals above do not show.
            const std::string prefix = boards > 1 ? board->socket() + " " : " ";
            EXPECT_EQ(linesWith(screen, prefix + "write   ["), 1u) << shown;
        }
    }
}

// read by the header's CRC length and by --blocks, erase of slot 1 and of everything, and reset,
// after which the boot loader starts the valid image in slot 1.
TEST(SblflashCommands, ReadEraseAndReset) {
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 2500);
    TempDir dir;
    writeFile(dir.file("app.bin"), image);
    Board board(Bus::Spi);
    const auto common = boardArgs(Bus::Spi, board.socket());
    ASSERT_EQ(runSblflash(with({"write", dir.file("app.bin")}, common)).status, 0);
    // Marks slot 2 so that the plain erase below can be seen to leave it alone.
    board.ctl().flashWrite(kSlot2, std::vector<uint8_t>(512, 0x42));

    const RunResult byHeader = runSblflash(with({"read", "-o", dir.file("all.bin")}, common));
    ASSERT_EQ(byHeader.status, 0) << byHeader.err;
    EXPECT_EQ(readFile(dir.file("all.bin")), image);
    // The range leaves out its end: 17:19 is blocks 17 and 18. Slot 1 starts at block 0x2000 / 512
    // = 16, so these are image bytes 512 to 1535.
    const RunResult byBlocks =
        runSblflash(with({"read", "-o", dir.file("two.bin"), "--blocks", "17:19"}, common));
    ASSERT_EQ(byBlocks.status, 0) << byBlocks.err;
    EXPECT_EQ(readFile(dir.file("two.bin")),
              std::vector<uint8_t>(image.begin() + 512, image.begin() + 1536));

    // The first and the last block of flash are in reach.
    const RunResult firstBlock =
        runSblflash(with({"read", "-o", dir.file("b0.bin"), "--blocks", "0:1"}, common));
    ASSERT_EQ(firstBlock.status, 0) << firstBlock.err;
    const std::vector<uint8_t> loader = readFile(firmwarePath("sbl.bin"));
    EXPECT_EQ(readFile(dir.file("b0.bin")),
              std::vector<uint8_t>(loader.begin(), loader.begin() + 512));
    // Block 63 ends at 64 * 512 = 0x8000, the end of flash. The fill value differs from both
    // erased flash and the 0x42 in slot 2's first block.
    board.ctl().flashWrite(63 * 512, std::vector<uint8_t>(512, 0x63));
    const RunResult lastBlock =
        runSblflash(with({"read", "-o", dir.file("b63.bin"), "--blocks", "63:64"}, common));
    ASSERT_EQ(lastBlock.status, 0) << lastBlock.err;
    EXPECT_EQ(readFile(dir.file("b63.bin")), std::vector<uint8_t>(512, 0x63));

    ASSERT_EQ(runSblflash(with({"erase"}, common)).status, 0);
    // 0x3000 bytes from 0x2000 reach exactly to the start of slot 2 at 0x5000.
    EXPECT_EQ(board.flash(kSlot1, 0x3000), std::vector<uint8_t>(0x3000, 0xFF));
    EXPECT_EQ(board.flash(kSlot2, 512), std::vector<uint8_t>(512, 0x42)) << "slot 2 kept";
    // Without a header the read covers blocks 16-63.
    const RunResult noHeader = runSblflash(with({"read", "-o", dir.file("empty.bin")}, common));
    ASSERT_EQ(noHeader.status, 0) << noHeader.err;
    EXPECT_EQ(readFile(dir.file("empty.bin")).size(), 48u * 512);
    ASSERT_EQ(runSblflash(with({"erase", "--all"}, common)).status, 0);
    // 0x6000 bytes from 0x2000 cover both slots up to the end of flash. The boot loader's area
    // below is not compared.
    EXPECT_EQ(board.flash(kSlot1, 0x6000), std::vector<uint8_t>(0x6000, 0xFF));

    // The erase removed the image, so it is written again, without --boot, to leave the start to
    // the reset.
    ASSERT_EQ(runSblflash(with({"write", dir.file("app.bin")}, common)).status, 0);
    const size_t before = board.pinChanges(kLedBlue);
    const RunResult reset = runSblflash(with({"reset"}, common));
    ASSERT_EQ(reset.status, 0) << reset.err;
    board.ctl().run(30'000'000);
    EXPECT_GE(board.pinChanges(kLedBlue), before + 4) << "the image starts after the reset";
}

}  // namespace
}  // namespace sblflash_test
