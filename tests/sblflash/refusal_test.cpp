// What sblflash refuses before it writes anything: bad image files (status 5), an update that
// the device would redirect to slot 2 or that reaches into a slot 2 in use (status 5), bad
// command lines (status 1) and boards that are not there or do not answer (status 2).
#include <gtest/gtest.h>

#include <algorithm>

#include "board_harness.h"
#include "sblflash_support.h"

namespace sblflash_test {
namespace {

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool allErased(const std::vector<uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0xFF; });
}

uint64_t flashOps(Board& board) {
    return board.ctl().counters().at("flashOps");
}

// Each file is refused with status 5 before a single flash operation.
TEST(SblflashBadFiles, AreRefusedWithStatus5) {
    const std::vector<uint8_t> good = patternedImage("sblapp_spi", 2000);
    std::vector<uint8_t> flipped = good;
    flipped[0x300] ^= 0x01;
    std::vector<uint8_t> wrongCrcField = good;
    wrongCrcField[0x110] ^= 0x80;
    std::vector<uint8_t> noMarker = good;
    noMarker[0x100] = 0;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // empty: the file does not exist
    };
    const Case cases[] = {
        {"missing file", {}},
        {"no header marker", noMarker},
        {"a flipped bit in the code", flipped},
        {"a wrong CRC value in the header", wrongCrcField},
        {"larger than the application area", std::vector<uint8_t>(0x6000 + 512, 0x00)},
    };
    Board board(Bus::Spi);
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("image.bin");
        ::unlink(path.c_str());
        if (!c.bytes.empty()) {
            writeFile(path, c.bytes);
        }
        const uint64_t ops = flashOps(board);
        const RunResult r =
            runSblflash(with({"write", path, "--json"}, boardArgs(Bus::Spi, board.socket())));
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_EQ(r.json()["status"].integer(), 5);
        EXPECT_EQ(r.json()["outcome"].str, "refused");
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(flashOps(board), ops) << "nothing written";
    }
    EXPECT_TRUE(allErased(board.flash(kSlot1, 0x6000)));
}

// --force writes a file whose CRC does not match, but the image check decides: status 4, and
// --boot does not start it.
TEST(SblflashBadFiles, ForcedWriteOfABrokenImageIsNotStarted) {
    std::vector<uint8_t> image = patternedImage("sblapp_spi", 2000);
    image[0x300] ^= 0x01;
    Board board(Bus::Spi);
    TempDir dir;
    writeFile(dir.file("image.bin"), image);
    const RunResult r =
        runSblflash(with({"write", dir.file("image.bin"), "--force", "--boot", "--json"},
                         boardArgs(Bus::Spi, board.socket())));
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_FALSE(r.json()["boards"][0]["check_passes"].b);
    EXPECT_FALSE(r.json()["boards"][0].has("booted"));
    EXPECT_EQ(board.flash(kSlot1, static_cast<uint32_t>(image.size())), image);
    const size_t before = board.pinChanges(kLedBlue);
    board.ctl().run(15'000'000);
    EXPECT_EQ(board.pinChanges(kLedBlue), before) << "nothing started";
    const RunResult again = runSblflash(with({"boot"}, boardArgs(Bus::Spi, board.socket())));
    EXPECT_EQ(again.status, 4) << again.err;
}

// Slot 1 holds a valid image and slot 2 a lower or a broken one: a WRITE_BLOCK of block 16
// would send the new image into slot 2. Refused (status 5, nothing written) unless
// --erase-slot2 (slot 2 erased, the image in slot 1) or --slot 2 (the image in slot 2, not
// startable).
TEST(SblflashSlotChoice, RedirectionIsRefusedOrHandledAsAsked) {
    const std::vector<uint8_t> oldImage = patternedImage("sblapp_spi", 0, 1, 5);
    const std::vector<uint8_t> lower = patternedImage("sblapp_spi", 1500, 1, 3);
    std::vector<uint8_t> broken = lower;
    broken[0x300] ^= 0x01;
    const std::vector<uint8_t> newImage = patternedImage("sblapp_spi", 2000, 1, 9);
    TempDir dir;
    writeFile(dir.file("new.bin"), newImage);
    const auto n = static_cast<uint32_t>(newImage.size());
    struct Slot2 {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    for (const Slot2& s2 : {Slot2{"lower version", lower}, Slot2{"broken", broken}}) {
        SCOPED_TRACE(s2.name);
        const std::vector<uint8_t> flash = flashWith(Bus::Spi, oldImage, s2.bytes);
        {
            SCOPED_TRACE("no option");
            Board board(Bus::Spi, flash);
            const RunResult r = runSblflash(with({"write", dir.file("new.bin"), "--json"},
                                                 boardArgs(Bus::Spi, board.socket())));
            EXPECT_EQ(r.status, 5) << r.err;
            EXPECT_NE(r.err.find("--erase-slot2"), std::string::npos) << r.err;
            EXPECT_EQ(r.json()["boards"][0]["outcome"].str, "refused");
            EXPECT_EQ(board.flash(0, 0x8000), flash) << "nothing written";
        }
        {
            SCOPED_TRACE("--erase-slot2");
            Board board(Bus::Spi, flash);
            const RunResult r =
                runSblflash(with({"write", dir.file("new.bin"), "--erase-slot2", "--json"},
                                 boardArgs(Bus::Spi, board.socket())));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.json()["boards"][0]["slot2_erased"].b);
            EXPECT_EQ(r.json()["boards"][0]["slot"].integer(), 1);
            EXPECT_EQ(board.flash(kSlot1, n), newImage);
            EXPECT_TRUE(allErased(board.flash(kSlot2, 0x3000)));
        }
        {
            SCOPED_TRACE("--slot 2");
            Board board(Bus::Spi, flash);
            const RunResult r =
                runSblflash(with({"write", dir.file("new.bin"), "--slot", "2", "--json"},
                                 boardArgs(Bus::Spi, board.socket())));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.json()["boards"][0]["slot"].integer(), 2);
            EXPECT_FALSE(r.json()["boards"][0]["startable"].b);
            EXPECT_EQ(board.flash(kSlot2, n), newImage);
            EXPECT_EQ(board.flash(kSlot1, static_cast<uint32_t>(oldImage.size())), oldImage);
            const RunResult v = runSblflash(with({"verify", dir.file("new.bin"), "--slot", "2"},
                                                 boardArgs(Bus::Spi, board.socket())));
            EXPECT_EQ(v.status, 0) << v.err;
        }
    }
}

// An image longer than slot 1 (beyond block 39) needs slot 2 erased.
TEST(SblflashSlotChoice, ALongImageNeedsSlot2Erased) {
    const std::vector<uint8_t> inSlot2 = patternedImage("sblapp_spi", 1500, 1, 3);
    const std::vector<uint8_t> longImage = patternedImage("sblapp_spi", 15000, 1, 9);
    ASSERT_GT(longImage.size(), 0x3000u);
    TempDir dir;
    writeFile(dir.file("long.bin"), longImage);
    const std::vector<uint8_t> flash = flashWith(Bus::Spi, {}, inSlot2);
    {
        Board board(Bus::Spi, flash);
        const RunResult r =
            runSblflash(with({"write", dir.file("long.bin")}, boardArgs(Bus::Spi, board.socket())));
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_EQ(board.flash(0, 0x8000), flash);
    }
    {
        Board board(Bus::Spi, flash);
        const RunResult r = runSblflash(with({"write", dir.file("long.bin"), "--erase-slot2"},
                                             boardArgs(Bus::Spi, board.socket())));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(board.flash(kSlot1, static_cast<uint32_t>(longImage.size())), longImage);
    }
    {
        SCOPED_TRACE("slot 2 erased already");
        Board board(Bus::Spi);
        const RunResult r = runSblflash(
            with({"write", dir.file("long.bin"), "--json"}, boardArgs(Bus::Spi, board.socket())));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.json()["boards"][0]["slot2_erased_before"].b);
        EXPECT_FALSE(r.json()["boards"][0]["slot2_erased"].b);
        EXPECT_EQ(board.flash(kSlot1, static_cast<uint32_t>(longImage.size())), longImage);
    }
}

// --slot 2 only where the device itself would put the image there, and only an image that
// fits: otherwise refused (status 5) with nothing written.
TEST(SblflashSlotChoice, Slot2IsRefusedWhereTheDeviceWouldNotRedirect) {
    const std::vector<uint8_t> valid = patternedImage("sblapp_spi", 0, 1, 5);
    const std::vector<uint8_t> lower = patternedImage("sblapp_spi", 1500, 1, 3);
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 2000, 1, 9);
    const std::vector<uint8_t> longImage = patternedImage("sblapp_spi", 15000, 1, 9);
    TempDir dir;
    writeFile(dir.file("image.bin"), image);
    writeFile(dir.file("long.bin"), longImage);
    struct Case {
        const char* name;
        std::vector<uint8_t> flash;
        const char* file;
        const char* says;  // the reason given
    };
    const Case cases[] = {
        {"slot 1 empty", flashWith(Bus::Spi), "image.bin",
         "not lower than slot 1's 0xffffffff; the device counts an erased slot as valid"},
        {"slot 1 valid, slot 2 erased", flashWith(Bus::Spi, valid), "image.bin",
         "not lower than slot 1's 0x00000005; the device counts an erased slot as valid"},
        {"longer than slot 2", flashWith(Bus::Spi, valid, lower), "long.bin",
         "does not fit into slot 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board(Bus::Spi, c.flash);
        const RunResult r = runSblflash(with({"write", dir.file(c.file), "--slot", "2", "--json"},
                                             boardArgs(Bus::Spi, board.socket())));
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_EQ(r.json()["boards"][0]["outcome"].str, "refused");
        EXPECT_NE(r.json()["boards"][0]["message"].str.find(c.says), std::string::npos)
            << r.json()["boards"][0]["message"].str;
        EXPECT_EQ(board.flash(0, 0x8000), c.flash) << "nothing written";
    }
}

// Bad command lines end with status 1 and a message; --help of each subcommand with 0.
TEST(SblflashCommandLine, UsageErrorsAndHelp) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"write"},
        {"write", "a.bin", "b.bin"},
        {"info", "--timeout", "0"},
        {"info", "--timeout"},
        {"--bus", "usb", "info"},
        {"info", "--retries", "x"},
        {"read"},
        {"read", "-o", "out.bin", "--blocks", "5:5"},
        {"read", "-o", "out.bin", "--blocks", "10:65"},
        {"read", "-o", "out.bin", "--blocks", "64:65"},
        {"read", "-o", "out.bin", "--blocks", "3:2"},
        {"enter", "now"},
        {"write", "a.bin", "--sub-block", "12"},
        {"write", "a.bin", "--slot", "3"},
        {"write", "a.bin", "--slot", "2", "--boot"},
        {"info", "--frobnicate"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const RunResult r = runSblflash(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("sblflash: "), std::string::npos) << r.err;
    }
    for (const char* cmd : {"info", "write", "verify", "read", "erase", "boot", "reset", "enter"}) {
        SCOPED_TRACE(cmd);
        const RunResult r = runSblflash({cmd, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(std::string("usage: sblflash ") + cmd), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exit status: 0 done, 1 usage, 2 no device"), std::string::npos);
    }
}

// Nothing at the socket, or a board whose boot loader does not answer (an application runs
// in its place): status 2, within the time-out and retries.
TEST(SblflashNoDevice, IsStatus2) {
    TempDir dir;
    const RunResult none =
        runSblflash({"info", "--socket", dir.file("nobody.sock"), "--json"}, 20000);
    EXPECT_EQ(none.status, 2) << none.err;
    EXPECT_EQ(none.json()["boards"][0]["outcome"].str, "no-device");

    Board board(Bus::Spi, flashWith(Bus::Spi, patternedImage("sblapp_spi", 0, 2, 1)));
    const RunResult silent = runSblflash(
        with({"info", "--timeout", "200", "--retries", "1"}, boardArgs(Bus::Spi, board.socket())),
        20000);
    EXPECT_EQ(silent.status, 2) << silent.err;
    EXPECT_NE(silent.err.find("PROBE unanswered"), std::string::npos) << silent.err;
}

}  // namespace
}  // namespace sblflash_test
