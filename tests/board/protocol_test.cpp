// Every command of the boot loader protocol against the real images, over SPI (sbl.bin) and
// over I2C (sbl_i2c.bin): the exact response bytes and statuses, and the flash afterwards,
// compared after each step and read back through the protocol at the end.
#include <gtest/gtest.h>

#include <functional>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

// Reported both for a CRC that does not match and for a block or page outside the allowed range,
// so a case that expects it should contain only one of the two faults.
constexpr uint32_t kErrCrcOrRange = 0x00010001;
// Reported by the page and sector commands for an address they may not change: the boot loader
// region below 0x2000, and for SECTOR_ERASE also a sector beyond the flash.
constexpr uint32_t kErrInvalidSector = 7;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // 7 * 256 is a multiple of 256, so without the shifted term both halves of a block would
        // be equal and a swapped or repeated half would pass. With it, byte 256 is 8 more than
        // byte 0.
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 5));
    }
    return v;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

// Each test starts with its own board on the bus given by the parameter, whose slot 1 holds no
// image, so writes to fresh blocks find erased flash.
class Protocol : public ::testing::TestWithParam<Bus> {
  protected:
    Protocol() : board_(GetParam(), boardtest::flashWith(GetParam())) {}
    HostBoard board_;
};

TEST_P(Protocol, CommandsWithoutFlashChangesAnswerExactBytes) {
    const auto flash = board_.flash();
    const std::vector<uint8_t> spiPins = {0x04, 0x0E, 0x14, 0x19, 0x15, 0x38};
    const std::vector<uint8_t> i2cPins = {0x01, 0x0F, 0x24, 0x0C, 0x0E, 0x23};
    const std::vector<uint8_t> port1Irq = {0x05, 0x31, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        std::vector<uint8_t> response;
    } cases[] = {
        {"WHO_AM_I", req::code(0xA0), resp::header(0xA0, 0)},
        {"GET_VERSION", req::code(0xA1), {0x55, 0xA1, 0x02, 0x00, 0x00, 0x03}},
        {"CHECK_IMAGE of an erased slot", req::code(0xA4), resp::status(0xA4, 0)},
        {"PROBE SPI0 setup", req::probe(spiPins), resp::header(0xA5, 0)},
        {"PROBE I2C0 setup", req::probe(i2cPins), resp::header(0xA5, 0)},
        {"PROBE SPI1, IRQ on P1_17", req::probe(port1Irq), resp::header(0xA5, 0)},
        {"READ_BLOCK 0 (boot loader)", req::readBlock(0), resp::data(0xA7, slice(flash, 0, 512))},
        {"READ_BLOCK 15", req::readBlock(15), resp::data(0xA7, slice(flash, 15 * 512, 512))},
        {"READ_BLOCK 63 (erased)", req::readBlock(63), resp::data(0xA7, slice(flash, 0x7E00, 512))},
        {"READ_BLOCK 64", req::readBlock(64), resp::status(0xA7, kErrCrcOrRange)},
        {"READ_BLOCK 0xFFFF", req::readBlock(0xFFFF), resp::status(0xA7, kErrCrcOrRange)},
        {"PAGE_READ 0", req::pageRead(0), resp::data(0xAB, slice(flash, 0, 64))},
        {"PAGE_READ 124", req::pageRead(124), resp::data(0xAB, slice(flash, 124 * 64, 64))},
        {"PAGE_READ 511", req::pageRead(511), resp::data(0xAB, slice(flash, 0x7FC0, 64))},
        {"PAGE_READ 512", req::pageRead(512), resp::status(0xAB, kErrCrcOrRange)},
        {"READ_SUBBLOCK 0xC2: second half", req::readSubBlock(1, 0xC2),
         resp::data(0xAD, slice(flash, 512 + 256, 256))},
        {"READ_SUBBLOCK 0x00: first 32 bytes", req::readSubBlock(2, 0x00),
         resp::data(0xAD, slice(flash, 1024, 32))},
        {"READ_SUBBLOCK 0x43: 64 bytes at 64, bit 0 ignored", req::readSubBlock(0, 0x43),
         resp::data(0xAD, slice(flash, 64, 64))},
        {"READ_SUBBLOCK 0x84: 128 bytes at 256", req::readSubBlock(3, 0x84),
         resp::data(0xAD, slice(flash, 3 * 512 + 256, 128))},
        {"READ_SUBBLOCK 0x1E: 32 bytes at 480", req::readSubBlock(0, 0x1E),
         resp::data(0xAD, slice(flash, 480, 32))},
        {"READ_SUBBLOCK of block 64", req::readSubBlock(64, 0x00),
         resp::status(0xAD, kErrCrcOrRange)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = board_.exchange(c.request, c.response.size());
        ASSERT_TRUE(r.has_value()) << "no IRQ";
        EXPECT_EQ(*r, c.response);
    }
    EXPECT_EQ(board_.flash(), flash) << "reads change nothing";
}

TEST_P(Protocol, UnknownCodesAndWrongLengthsGetNoResponse) {
    const auto flash = board_.flash();
    // Each of the two long requests is off by a single byte and otherwise as the builder made it,
    // so the length alone is the reason for the silence.
    std::vector<uint8_t> shortBlock = req::writeBlock(20, pattern(512, 1));
    shortBlock.pop_back();
    std::vector<uint8_t> longPage = req::pageWrite(200, pattern(64, 2));
    longPage.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
    } cases[] = {
        {"code 0xAE (bulk erase)", {0xAE}},
        {"code 0xAF (secure mode)", {0xAF, 0, 0, 0}},
        {"code 0x00", {0x00}},
        {"code 0x55", {0x55, 0xA0, 0, 0}},
        {"WHO_AM_I with 2 bytes", {0xA0, 0x00}},
        {"CHECK_IMAGE with an address (8 bytes)", {0xA4, 0, 0, 0, 0, 0x20, 0, 0}},
        {"BOOT with an address (8 bytes)", {0xA3, 0, 0, 0, 0, 0x20, 0, 0}},
        {"RESET with 4 bytes", {0xA2, 0, 0, 0}},
        {"PROBE with 7 bytes", {0xA5, 0x04, 0x0E, 0x14, 0x19, 0x15, 0x38}},
        {"WRITE_BLOCK one byte short", shortBlock},
        {"READ_BLOCK with 5 bytes", {0xA7, 0, 16, 0, 0}},
        {"SECTOR_ERASE with 3 bytes", {0xA8, 0, 9}},
        {"PAGE_WRITE one byte long", longPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(board_.unanswered(c.request));
    }
    EXPECT_EQ(board_.flash(), flash) << "nothing was written or erased";
}

TEST_P(Protocol, AfterAnUnansweredRequestTheHostsLongerReadDoesNotSpoilTheNextRequests) {
    // The host's transfer after an unanswered request stands for the read of the absent
    // answer; here it is a whole READ_BLOCK request, as a host that gave up and moved on sends.
    // The requests after it must be taken from their own first byte.
    ASSERT_TRUE(board_.write({0xE4}));
    EXPECT_FALSE(board_.waitIrq(HostBoard::kSilenceWait));
    ASSERT_TRUE(board_.write(req::readBlock(16)));
    EXPECT_FALSE(board_.waitIrq(HostBoard::kSilenceWait));
    const auto check = board_.exchange({0xA4}, 8);
    ASSERT_TRUE(check.has_value()) << "CHECK_IMAGE after the spoilt exchange is not answered";
    // Just the first four bytes are compared, because the test is about framing: the right header
    // shows that the request was taken from its first byte.
    EXPECT_EQ(slice(*check, 0, 4), resp::header(0xA4, 4));
    const auto block = board_.exchange(req::readBlock(16), 520);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(slice(*block, 0, 4), resp::header(0xA7, 520));
}

// One step of a sequence: request, exact response, and what it does to the flash.
struct Step {
    std::string what;
    std::vector<uint8_t> request;
    std::vector<uint8_t> response;
    // Changes the expected flash as the command should change the real one; nullptr when the flash
    // must stay as it is.
    std::function<void(std::vector<uint8_t>&)> effect;
};

// Copies without a bounds check and without modelling how programming combines with old contents,
// so the steps use it just where the expected flash is erased.
void put(std::vector<uint8_t>& flash, uint32_t addr, const std::vector<uint8_t>& data) {
    std::copy(data.begin(), data.end(), flash.begin() + addr);
}
void erase(std::vector<uint8_t>& flash, uint32_t addr, uint32_t n) {
    std::fill_n(flash.begin() + addr, n, 0xFF);
}

// Plays the steps in order against one board. `expected` is a running model: it enters as the
// flash before the first step, takes each effect in turn and leaves as the final state, which the
// callers then use for the read back. The comparison after a step is an ASSERT because the steps
// that follow build on its result.
void runSteps(HostBoard& board, std::vector<uint8_t>& expected, const std::vector<Step>& steps) {
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const auto r = board.exchange(s.request, s.response.size());
        ASSERT_TRUE(r.has_value()) << "no IRQ";
        // Not fatal, so that after a wrong answer the flash comparison still shows whether the
        // command took effect.
        EXPECT_EQ(*r, s.response);
        if (s.effect) {
            s.effect(expected);
        }
        ASSERT_EQ(board.flash(), expected) << "flash after the step";
    }
}

// The whole flash read back block by block through the protocol.
void expectReadBack(HostBoard& board, const std::vector<uint8_t>& expected) {
    for (uint16_t b = 0; b < 64; ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        const auto r = board.exchange(req::readBlock(b), 520);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, resp::data(0xA7, slice(expected, b * 512u, 512)));
    }
}

TEST_P(Protocol, BlockPageAndSectorCommandsChangeFlashAsAnswered) {
    std::vector<uint8_t> expected = board_.flash();
    const auto a = pattern(512, 0x11);
    const auto b = pattern(512, 0x5C);
    const auto c = pattern(64, 0xA3);
    std::vector<uint8_t> badCrc = req::writeBlock(18, b);
    // The CRC field is the last four bytes of the 520-byte request, 516 to 519. The data stays
    // intact, so nothing but the CRC check can refuse it.
    badCrc[517] ^= 0x01;
    std::vector<uint8_t> badPageCrc = req::pageWrite(150, c);
    badPageCrc[4] ^= 0x80;
    std::vector<uint8_t> skipWithCrc = req::writeBlock(19, b, true);
    skipWithCrc[516] = 1;  // crc_check 1 requires the CRC field to be 0
    // The order matters, as later steps act on what earlier ones wrote. Block 17 is filled before
    // block 16 so that the sector erase visibly removes it. Page 145 lies at 0x2440, inside block
    // 18, so erasing it punches a hole in real data; SECTOR_ERASE 9 then clears the rest of that
    // block. SECTOR_ERASE 31 covers 0x7C00 to 0x7FFF and so removes both page 500 and block 63.
    const std::vector<Step> steps = {
        {"WRITE_BLOCK 17 (odd: programmed, no erase)", req::writeBlock(17, a),
         resp::status(0xA6, 0), [&](auto& f) { put(f, 17 * 512, a); }},
        {"WRITE_BLOCK 18 with a bad CRC", badCrc, resp::status(0xA6, kErrCrcOrRange), nullptr},
        {"WRITE_BLOCK 18 without CRC", req::writeBlock(18, b, true), resp::status(0xA6, 0),
         [&](auto& f) {
             erase(f, 0x2400, 1024);
             put(f, 18 * 512, b);
         }},
        {"WRITE_BLOCK 19 without CRC but a non-zero CRC field", skipWithCrc,
         resp::status(0xA6, kErrCrcOrRange), nullptr},
        {"WRITE_BLOCK 16 (even: erases sector 8, keeps nothing of block 17)",
         req::writeBlock(16, b), resp::status(0xA6, 0),
         [&](auto& f) {
             erase(f, 0x2000, 1024);
             put(f, 0x2000, b);
         }},
        {"WRITE_BLOCK 15 (boot loader region)", req::writeBlock(15, a),
         resp::status(0xA6, kErrCrcOrRange), nullptr},
        {"WRITE_BLOCK 64 (beyond the flash)", req::writeBlock(64, a),
         resp::status(0xA6, kErrCrcOrRange), nullptr},
        {"WRITE_BLOCK 63 (last block)", req::writeBlock(63, a), resp::status(0xA6, 0),
         [&](auto& f) { put(f, 63 * 512, a); }},
        {"READ_BLOCK 16", req::readBlock(16), resp::data(0xA7, b), nullptr},
        {"PAGE_ERASE 145", req::pageErase(145), resp::header(0xA9, 0),
         [&](auto& f) { erase(f, 145 * 64, 64); }},
        {"PAGE_WRITE 145", req::pageWrite(145, c), resp::header(0xAA, 0),
         [&](auto& f) { put(f, 145 * 64, c); }},
        {"PAGE_READ 145", req::pageRead(145), resp::data(0xAB, c), nullptr},
        {"PAGE_WRITE with a bad CRC", badPageCrc, resp::status(0xAA, kErrCrcOrRange), nullptr},
        {"PAGE_WRITE 127 (boot loader region)", req::pageWrite(127, c),
         resp::status(0xAA, kErrInvalidSector), nullptr},
        {"PAGE_ERASE 127 (boot loader region)", req::pageErase(127),
         resp::status(0xA9, kErrInvalidSector), nullptr},
        {"PAGE_WRITE 500 without CRC (erased page)", req::pageWrite(500, c, true),
         resp::header(0xAA, 0), [&](auto& f) { put(f, 500 * 64, c); }},
        {"SECTOR_ERASE 9", req::sectorErase(9), resp::header(0xA8, 0),
         [&](auto& f) { erase(f, 9 * 1024, 1024); }},
        {"SECTOR_ERASE 7 (boot loader region)", req::sectorErase(7),
         resp::status(0xA8, kErrInvalidSector), nullptr},
        {"SECTOR_ERASE 0", req::sectorErase(0), resp::status(0xA8, kErrInvalidSector), nullptr},
        {"SECTOR_ERASE 32 (beyond the flash)", req::sectorErase(32),
         resp::status(0xA8, kErrInvalidSector), nullptr},
        {"SECTOR_ERASE 31", req::sectorErase(31), resp::header(0xA8, 0),
         [&](auto& f) { erase(f, 31 * 1024, 1024); }},
    };
    runSteps(board_, expected, steps);
    expectReadBack(board_, expected);
}

// Sub-blocks gather until 512 bytes are there, and just then a block write takes place. Each
// request is answered either way, so the flash comparison after each step is what shows when the
// block was full, when the collected bytes were dropped and in which order they were placed.
TEST_P(Protocol, SubBlockWritesCollectOneBlock) {
    std::vector<uint8_t> expected = board_.flash();
    const auto data = pattern(512, 0x3D);
    const auto other = pattern(520, 0x77);
    std::vector<Step> steps;
    // `from` is an offset into `data` and is not sent: the board places a piece by its order of
    // arrival.
    auto sub = [&](uint16_t block, size_t from, size_t n) {
        return req::writeSubBlock(block, slice(data, from, n));
    };
    // 16 requests of 32 bytes; the 16th names the block (22) where the 512 bytes go.
    for (int i = 0; i < 16; ++i) {
        // The first 15 name block 99, which is beyond the flash, and still get status 0: the block
        // number counts only in the request that completes the 512 bytes.
        Step s{"32-byte sub-block " + std::to_string(i + 1), sub(i == 15 ? 22 : 99, i * 32u, 32),
               resp::status(0xAC, 0), nullptr};
        if (i == 15) {
            s.effect = [&](auto& f) {
                // Block 22 is even, so its write erases sector 11, 0x2C00 to 0x2FFF. That also
                // leaves block 23 erased for the write further down, which has no erase.
                erase(f, 22 * 512, 1024);
                put(f, 22 * 512, data);
            };
        }
        steps.push_back(s);
    }
    // Eight sub-blocks, a READ_BLOCK drops them, the next 16 form a new block (23).
    for (int i = 0; i < 8; ++i) {
        // These 256 bytes are half a block. If the READ_BLOCK did not drop them, the eighth
        // sub-block after it would complete the block and change the flash too early.
        steps.push_back({"dropped sub-block " + std::to_string(i + 1), sub(23, i * 32u, 32),
                         resp::status(0xAC, 0), nullptr});
    }
    steps.push_back(
        {"READ_BLOCK between them", req::readBlock(22), resp::data(0xA7, data), nullptr});
    std::vector<uint8_t> block23;
    for (int i = 0; i < 16; ++i) {
        // Starts in the second half of `data` and wraps: i = 0 takes offset 256, i = 7 takes 480,
        // i = 8 takes 0 and i = 15 takes 224. Block 23 thus differs from `data`, which proves that
        // arrival order decides the layout.
        const size_t from = ((i + 8) % 16) * 32u;
        block23.insert(block23.end(), data.begin() + from, data.begin() + from + 32);
        Step s{"new block, sub-block " + std::to_string(i + 1), sub(23, from, 32),
               resp::status(0xAC, 0), nullptr};
        if (i == 15) {
            s.effect = [&, block23](auto& f) { put(f, 23 * 512, block23); };
        }
        steps.push_back(s);
    }
    // A CRC mismatch collects nothing; skipping the CRC by bit 0 of crc_check works.
    std::vector<uint8_t> bad = sub(24, 0, 256);
    bad[10] ^= 0xFF;
    // Had this been collected, the 256 bytes of the next step would complete a block, and that
    // step expects no change.
    steps.push_back({"sub-block with a bad CRC", bad, resp::status(0xAC, kErrCrcOrRange), nullptr});
    std::vector<uint8_t> skip = req::writeSubBlock(24, slice(data, 0, 256), true);
    skip[1] = 0x03;  // other bits of crc_check are ignored
    steps.push_back({"256 bytes without CRC", skip, resp::status(0xAC, 0), nullptr});
    // 520 data bytes while 256 are collected: the first 256 complete the block, the rest drop.
    steps.push_back({"520 data bytes onto 256 collected", req::writeSubBlock(24, other),
                     resp::status(0xAC, 0), [&](auto& f) {
                         // Sector 12 holds blocks 24 and 25, so the last step can program block 25
                         // without an erase.
                         erase(f, 24 * 512, 1024);
                         put(f, 24 * 512, slice(data, 0, 256));
                         put(f, 24 * 512 + 256, slice(other, 0, 256));
                     }});
    // A failing block write (block 8, boot loader region) drops what was collected.
    steps.push_back({"512 bytes for block 8", req::writeSubBlock(8, data),
                     resp::status(0xAC, kErrCrcOrRange), nullptr});
    // If the failed 512 bytes were still held, this request would not wait for another 256 before
    // block 25 is written.
    steps.push_back(
        {"256 bytes after the failure", sub(25, 0, 256), resp::status(0xAC, 0), nullptr});
    steps.push_back({"256 more complete block 25", sub(25, 256, 256), resp::status(0xAC, 0),
                     [&](auto& f) { put(f, 25 * 512, data); }});
    runSteps(board_, expected, steps);
    expectReadBack(board_, expected);
}

// The block-write path picks the slot to keep from the valid slots' versions when block 16
// is written: new blocks go to slot 2 (block number + 24) while slot 1 holds the image to keep.
TEST_P(Protocol, BlockWritesGoToTheSlotNotKept) {
    const auto v2 = boardtest::appImage("sblapp_spi", 2048);  // version word 2
    const auto v1 = boardtest::appImage("sblapp_spi", 2048, 0, 1);
    const auto v9 = boardtest::appImage("sblapp_spi", 2048, 0, 9);
    auto damaged = v1;
    damaged[0x600] ^= 0x10;
    struct Case {
        const char* what;
        std::vector<uint8_t> slot1;
        std::vector<uint8_t> slot2;
        // True just when slot 1 is valid and slot 2 is either invalid or lower in version. Slot 1
        // has version 2 in the first four cases: against 1 the write goes to slot 2, against 9 to
        // slot 1. An erased slot 2 counts as version 0xFFFFFFFF, the highest possible, so slot 1
        // is written there too.
        bool toSlot2;
    } cases[] = {
        {"slot 1 valid, slot 2 erased (version 0xFFFFFFFF)", v2, {}, false},
        {"slot 1 valid, slot 2 valid with a lower version", v2, v1, true},
        {"slot 1 valid, slot 2 with a wrong CRC", v2, damaged, true},
        {"slot 1 valid, slot 2 valid with a higher version", v2, v9, false},
        {"slot 1 with a wrong CRC, slot 2 valid", damaged, v2, false},
    };
    const auto data16 = pattern(512, 0x21);
    const auto data17 = pattern(512, 0x42);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> flash = boardtest::flashWith(GetParam(), c.slot1);
        // Slot 2 starts at 0x5000. An empty vector copies nothing and leaves the slot erased.
        std::copy(c.slot2.begin(), c.slot2.end(), flash.begin() + 0x5000);
        HostBoard b(GetParam(), flash);
        b.resetHoldingIrq();  // slot 1 may be valid: keep the boot loader resident
        ASSERT_EQ(b.flash(), flash);
        // 24 blocks are 0x3000 bytes, so a redirected block 16 lands at 0x5000 and block 17 at
        // 0x5200.
        const uint32_t shift = c.toSlot2 ? 24 * 512 : 0;
        std::vector<Step> steps = {
            {"WRITE_BLOCK 16", req::writeBlock(16, data16), resp::status(0xA6, 0),
             [&](auto& f) {
                 erase(f, 0x2000 + shift, 1024);
                 put(f, 0x2000 + shift, data16);
             }},
            {"WRITE_BLOCK 17", req::writeBlock(17, data17), resp::status(0xA6, 0),
             [&](auto& f) { put(f, 0x2200 + shift, data17); }},
        };
        if (c.toSlot2) {
            // 40 + 24 is one past the last block, 63. The refusal also shows that the choice made
            // at block 16 still holds for later blocks.
            steps.push_back({"WRITE_BLOCK 40 becomes 64", req::writeBlock(40, data16),
                             resp::status(0xA6, kErrCrcOrRange), nullptr});
        }
        runSteps(b, flash, steps);
        // Reads stay at the block's own address, so after a redirected write this returns the old
        // slot 1 image, taken here from the model that runSteps updated.
        const auto r = b.exchange(req::readBlock(16), 520);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, resp::data(0xA7, slice(flash, 0x2000, 512))) << "READ_BLOCK: no redirection";
        if (!c.toSlot2) {
            EXPECT_EQ(b.flash(0x5000, 0x3000), slice(flash, 0x5000, 0x3000)) << "slot 2 kept";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, Protocol, ::testing::Values(Bus::Spi, Bus::I2c),
                         [](const auto& info) {
                             return std::string(boardtest::busName(info.param));
                         });

}  // namespace
