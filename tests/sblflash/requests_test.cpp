// The requests a write makes, from sblflash's -v trace and the board's own byte counters: the
// slot headers are read by their sub-block, not as whole blocks, and a sector that the header
// already shows to differ is written without being read again, while every other sector is
// still compared before it is skipped or written.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "board_harness.h"
#include "sblflash_support.h"

namespace sblflash_test {
namespace {

constexpr long long kWriteExchangeBytes = 520 + 8;  // WRITE_BLOCK request and its answer

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Requests by command name, from the trace lines "-> NAME (n bytes)" (retries included).
std::map<std::string, int> requestsIn(const std::string& trace) {
    std::map<std::string, int> n;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("-> ", 0) == 0) {
            ++n[line.substr(3, line.find(' ', 3) - 3)];
        }
    }
    return n;
}

uint64_t busBytes(Board& board, Bus bus) {
    return board.ctl().counters().at(bus == Bus::Spi ? "bridgeSpiBytes" : "bridgeI2cBytes");
}

struct BusCase {
    Bus bus;
    const char* app;
};

class SblflashRequests : public ::testing::TestWithParam<BusCase> {};

// On an erased slot: the two header pieces, CHECK_IMAGE before and after, the first 32 bytes of
// every sector but the first (its header already differs), and the blocks. No whole block is
// read, so the bus carries less than one block's read beyond the block writes.
TEST_P(SblflashRequests, AFreshWriteReadsNoWholeBlock) {
    const BusCase c = GetParam();
    Board board(c.bus);
    TempDir dir;
    const std::vector<uint8_t> image = patternedImage(c.app, 2500);
    ASSERT_EQ(image.size(), 2560u);  // three sectors, five blocks
    writeFile(dir.file("app.bin"), image);
    const uint64_t bytesBefore = busBytes(board, c.bus);
    const RunResult w = runSblflash(
        with({"write", dir.file("app.bin"), "--json", "-v"}, boardArgs(c.bus, board.socket())));
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.json()["boards"][0]["sectors_written"].integer(), 3);
    EXPECT_EQ(w.json()["boards"][0]["retries"].integer(), 0);
    EXPECT_EQ(board.flash(kSlot1, 2560), image);

    auto n = requestsIn(w.err);
    EXPECT_EQ(n["READ_BLOCK"], 0) << w.err;
    EXPECT_EQ(n["READ_SUBBLOCK"], 2 + 2) << w.err;
    EXPECT_EQ(n["WRITE_BLOCK"], 5);
    EXPECT_EQ(n["CHECK_IMAGE"], 2);
    const auto overhead =
        static_cast<long long>(busBytes(board, c.bus) - bytesBefore) - 5 * kWriteExchangeBytes;
    EXPECT_GE(overhead, 0);
    EXPECT_LT(overhead, 520) << "bytes on the bus beyond the block writes";
}

INSTANTIATE_TEST_SUITE_P(Buses, SblflashRequests,
                         ::testing::Values(BusCase{Bus::Spi, "sblapp_spi"},
                                           BusCase{Bus::I2c, "sblapp_i2c"}),
                         [](const auto& info) {
                             return std::string(info.param.bus == Bus::Spi ? "Spi" : "I2c");
                         });

// Slot 1 holds the image but for one byte (so its check fails and the device writes into
// slot 1). Where the byte lies decides how the first sector is found to differ: in the header
// piece, without a read; elsewhere, by reading it. The sectors that hold the image are read
// and skipped either way, and only the first is written.
TEST(SblflashRequestsResume, OnlyTheHeaderPieceSparesTheComparison) {
    struct Case {
        const char* name;
        size_t offset;   // of the changed byte in the image
        int readBlocks;  // READ_BLOCK requests
        int readSubBlocks;
    };
    const Case cases[] = {
        // The other two sectors: their first 32 bytes, then both blocks each.
        {"crc_value in the header", 0x110, 4, 2 + 2},
        // The first sector too: its first 32 bytes, then blocks 16 and 17.
        {"a byte of block 17", 0x300, 6, 2 + 3},
    };
    const std::vector<uint8_t> image = patternedImage("sblapp_spi", 2500);
    TempDir dir;
    writeFile(dir.file("app.bin"), image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> slot1 = image;
        slot1[c.offset] ^= 0x5A;
        Board board(Bus::Spi, flashWith(Bus::Spi, slot1));
        const uint64_t ops = board.ctl().counters().at("flashOps");
        const RunResult w = runSblflash(with({"write", dir.file("app.bin"), "--json", "-v"},
                                             boardArgs(Bus::Spi, board.socket())));
        ASSERT_EQ(w.status, 0) << w.err;
        const JsonValue b = w.json()["boards"][0];
        EXPECT_EQ(b["sectors_written"].integer(), 1);
        EXPECT_EQ(b["sectors_skipped"].integer(), 2);
        EXPECT_EQ(b["bytes_sent"].integer(), 1024);
        EXPECT_TRUE(b["check_passes"].b);
        EXPECT_EQ(board.ctl().counters().at("flashOps") - ops, 3u) << "one erase, two programs";
        EXPECT_EQ(board.flash(kSlot1, 2560), image);
        auto n = requestsIn(w.err);
        EXPECT_EQ(n["READ_BLOCK"], c.readBlocks) << w.err;
        EXPECT_EQ(n["READ_SUBBLOCK"], c.readSubBlocks) << w.err;
        EXPECT_EQ(n["WRITE_BLOCK"], 2);
    }
}

}  // namespace
}  // namespace sblflash_test
