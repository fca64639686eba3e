// Flash through the boot ROM's IAP entry: the chip's rules (prepare before each erase or copy,
// AND programming, alignment and range statuses), timing, and power cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

// Tests the flash commands as firmware issues them: command words and source data go into RAM, a
// ROM call runs the command, and the status comes back in RAM. Erase and copy need a prepare
// command (50) first, and each one uses that preparation up, so the tests repeat it before every
// attempt meant to succeed. Flash starts at address 0 with 1024-byte sectors and 64-byte pages, so
// sector 8 and page 128 both begin at 0x2000. Later tests cut the power and look at what the flash
// kept.
constexpr uint32_t kCmd = QVT_RAM_BASE + 0x100;  // command words
constexpr uint32_t kRes = QVT_RAM_BASE + 0x120;  // result words
constexpr uint32_t kSrc = QVT_RAM_BASE + 0x400;  // source buffer

class Iap : public ::testing::Test {
  protected:
    // Writes the command and its parameters, calls the ROM and returns the first result word, the
    // status. Further result words stay at kRes + 4 onward for the caller to read.
    uint32_t iap(uint32_t cmd, uint32_t p0 = 0, uint32_t p1 = 0, uint32_t p2 = 0,
                 uint32_t entry = chip::kIapEntry) {
        const uint32_t words[5] = {cmd, p0, p1, p2, 0};
        for (int i = 0; i < 5; ++i)
            c.write(kCmd + 4 * i, 4, words[i]);
        // Overwrites the status of the call before, so a command that stores no result cannot pass
        // with an old value.
        c.write(kRes, 4, 0xDEADBEEF);
        EXPECT_TRUE(c.romCall(entry, kCmd, kRes));
        return c.read(kRes, 4);
    }
    // Fills the RAM directly, not over the bus. The pattern repeats after 256 bytes; with start 0,
    // offsets 0, 256 and 512 all hold 0.
    void fillSource(uint8_t start, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            c.ram()[kSrc - QVT_RAM_BASE + i] = uint8_t(start + i);
    }
    bool all(uint32_t addr, uint32_t n, uint8_t v) {
        return std::all_of(&c.flash()[addr], &c.flash()[addr] + n,
                           [v](uint8_t b) { return b == v; });
    }
    chip::Chip c;
};

TEST_F(Iap, PrepareIsNeededBeforeEachEraseAndCopy) {
    fillSource(0, 512);
    // Without a preparation both commands must return the error and leave the flash erased, which
    // the check on 0x2000 confirms.
    EXPECT_EQ(iap(52, 8, 8), chip::SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION);
    EXPECT_EQ(iap(51, 0x2000, kSrc, 512), chip::SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION);
    EXPECT_TRUE(all(0x2000, 512, 0xFF));
    EXPECT_EQ(iap(50, 8, 8), chip::CMD_SUCCESS);
    EXPECT_EQ(iap(51, 0x2000, kSrc, 512), chip::CMD_SUCCESS);
    EXPECT_EQ(c.flash()[0x2001], 1);
    // The copy consumed the preparation.
    EXPECT_EQ(iap(51, 0x2200, kSrc, 512), chip::SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION);
    EXPECT_EQ(iap(52, 8, 8), chip::SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION);
    EXPECT_EQ(iap(50, 8, 8), chip::CMD_SUCCESS);
    EXPECT_EQ(iap(52, 8, 8), chip::CMD_SUCCESS);
    EXPECT_TRUE(all(0x2000, 1024, 0xFF));
    // The sector erase above used the preparation up, so a page erase in the same sector is
    // refused as well.
    EXPECT_EQ(iap(59, 128, 128), chip::SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION);
    // Preparing another sector does not unlock this one.
    EXPECT_EQ(iap(50, 9, 9), chip::CMD_SUCCESS);
    EXPECT_EQ(iap(51, 0x2000, kSrc, 64), chip::SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION);
}

TEST_F(Iap, ProgrammingCanOnlyClearBits) {
    c.ram()[kSrc - QVT_RAM_BASE] = 0xF0;
    // The other 63 bytes are 0xFF, which programs nothing, so byte 0 is the one byte the second
    // copy finds already written.
    std::fill(&c.ram()[kSrc - QVT_RAM_BASE + 1], &c.ram()[kSrc - QVT_RAM_BASE + 64], 0xFF);
    iap(50, 10, 10);
    ASSERT_EQ(iap(51, 0x2800, kSrc, 64), chip::CMD_SUCCESS);
    c.ram()[kSrc - QVT_RAM_BASE] = 0x3C;
    iap(50, 10, 10);
    ASSERT_EQ(iap(51, 0x2800, kSrc, 64), chip::CMD_SUCCESS);
    EXPECT_EQ(c.flash()[0x2800], 0x30) << "0xF0 & 0x3C";
    EXPECT_EQ(c.counters().guestErrors, 1u) << "the second copy programmed written bytes";
}

// The part programs only erased bytes: a copy onto any byte that is not 0xFF is a guest error,
// even one whose data would leave the flash as it is.
TEST_F(Iap, ProgrammingWrittenBytesIsAGuestError) {
    enum Op { Copy, EraseSector, ErasePage };
    struct Step {
        Op op;
        uint32_t offset;  // in the case's sector
        uint32_t count = 64;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        uint64_t guestErrors;
    } cases[] = {
        {"erased page", {{Copy, 0}}, 0},
        {"neighbouring pages", {{Copy, 0}, {Copy, 0x40}}, 0},
        {"same page twice", {{Copy, 0}, {Copy, 0}}, 1},
        {"after erasing its sector", {{Copy, 0}, {EraseSector, 0}, {Copy, 0}}, 0},
        {"after erasing its page", {{Copy, 0}, {ErasePage, 0}, {Copy, 0}}, 0},
        {"after erasing another page", {{Copy, 0}, {ErasePage, 0x40}, {Copy, 0}}, 1},
        {"a block over one written page", {{Copy, 0x1C0}, {Copy, 0, 512}}, 1},
    };
    fillSource(0, 512);
    // Each case gets a fresh sector, starting at 10, so no bytes written by one case are found by
    // the next.
    uint32_t sector = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The counter runs on through the cases, so each is judged by its increase. An offending
        // copy adds one error however many written bytes it meets, and still returns success.
        const uint64_t before = c.counters().guestErrors;
        const uint32_t base = sector * 1024;
        for (const Step& s : k.steps) {
            ASSERT_EQ(iap(50, sector, sector), chip::CMD_SUCCESS);
            const uint32_t addr = base + s.offset;
            // Page numbers count from the start of the flash, not of the sector: in sector 14 the
            // base is 0x3800, and 0x3800 / 64 is page 224.
            const uint32_t st = s.op == Copy          ? iap(51, addr, kSrc, s.count)
                                : s.op == EraseSector ? iap(52, sector, sector)
                                                      : iap(59, addr / 64, addr / 64);
            ASSERT_EQ(st, chip::CMD_SUCCESS);
        }
        EXPECT_EQ(c.counters().guestErrors - before, k.guestErrors);
        ++sector;
    }
}

TEST_F(Iap, CopyArgumentChecks) {
    fillSource(0, 1024);
    struct Case {
        const char* what;
        uint32_t dst, src, count, status;
    } cases[] = {
        {"64 bytes", 0x2040, kSrc, 64, chip::CMD_SUCCESS},
        {"256 bytes", 0x2100, kSrc, 256, chip::CMD_SUCCESS},
        {"512 bytes", 0x2200, kSrc, 512, chip::CMD_SUCCESS},
        {"1024 bytes", 0x2400, kSrc, 1024, chip::CMD_SUCCESS},
        {"count not offered", 0x2000, kSrc, 128, chip::COUNT_ERROR},
        {"count 0", 0x2000, kSrc, 0, chip::COUNT_ERROR},
        {"destination not aligned to 512", 0x2040, kSrc, 512, chip::DST_ADDR_ERROR},
        {"destination not aligned to 64", 0x2020, kSrc, 64, chip::DST_ADDR_ERROR},
        {"destination beyond the flash", 0x8000, kSrc, 64, chip::DST_ADDR_NOT_MAPPED},
        {"source not word-aligned", 0x2000, kSrc + 2, 64, chip::SRC_ADDR_ERROR},
        {"source in flash", 0x2000, 0x1000, 64, chip::SRC_ADDR_NOT_MAPPED},
        {"source runs past the RAM", 0x2000, QVT_RAM_BASE + 0x1FC0 + 4, 64,
         chip::SRC_ADDR_NOT_MAPPED},
    };
    for (const Case& k : cases) {
        // All 32 sectors are prepared again for each row, because a successful copy uses the
        // preparation up. That way the arguments alone decide the status.
        iap(50, 0, 31);
        EXPECT_EQ(iap(51, k.dst, k.src, k.count), k.status) << k.what;
    }
}

// The limits follow from the geometry: 32 sectors of 1024 bytes make 512 pages of 64, so sector 31
// and page 511 are the last ones accepted. A range whose first number is above its last is refused
// too.
TEST_F(Iap, SectorAndPageNumbersOutsideTheFlashAreRefused) {
    struct Case {
        uint32_t cmd, first, last, status;
    } cases[] = {
        {50, 0, 31, chip::CMD_SUCCESS},       {50, 31, 32, chip::INVALID_SECTOR},
        {50, 5, 4, chip::INVALID_SECTOR},     {52, 32, 32, chip::INVALID_SECTOR},
        {59, 511, 511, chip::CMD_SUCCESS},    {59, 512, 512, chip::INVALID_SECTOR},
        {59, 130, 129, chip::INVALID_SECTOR}, {53, 40, 40, chip::INVALID_SECTOR},
    };
    for (const Case& k : cases) {
        iap(50, 0, 31);
        EXPECT_EQ(iap(k.cmd, k.first, k.last), k.status)
            << k.cmd << " " << k.first << ".." << k.last;
    }
}

TEST_F(Iap, ErasePagesErasesOnlyThePageRange) {
    std::fill(c.flash().begin(), c.flash().end(), 0x00);
    iap(50, 9, 9);
    // Both ends of the range are included: 145 * 64 = 0x2440 and 148 * 64 = 0x2500, so three pages
    // are erased and the bytes on either side keep their 0x00.
    ASSERT_EQ(iap(59, 145, 147), chip::CMD_SUCCESS);  // 0x2440..0x24FF
    EXPECT_TRUE(all(0x2440, 192, 0xFF));
    EXPECT_EQ(c.flash()[0x243F], 0x00);
    EXPECT_EQ(c.flash()[0x2500], 0x00);
}

TEST_F(Iap, OtherCommands) {
    EXPECT_EQ(iap(53, 8, 8), chip::CMD_SUCCESS) << "erased flash is blank";
    c.flash()[0x2010] = 0x7F;
    EXPECT_EQ(iap(53, 8, 8), chip::SECTOR_NOT_BLANK);
    // The blank check's second result word is the address of the byte that is not blank, not its
    // offset in the sector.
    EXPECT_EQ(c.read(kRes + 4, 4), 0x2010u);
    EXPECT_EQ(iap(54), chip::CMD_SUCCESS);
    EXPECT_NE(c.read(kRes + 4, 4), 0u);
    fillSource(0, 64);
    std::memcpy(&c.flash()[0x3000], &c.ram()[kSrc - QVT_RAM_BASE], 64);
    EXPECT_EQ(iap(56, 0x3000, kSrc, 64), chip::CMD_SUCCESS);
    c.flash()[0x3008] ^= 1;
    EXPECT_EQ(iap(56, 0x3000, kSrc, 64), chip::COMPARE_ERROR);
    // A compare, in contrast, reports the offset from the start of the compared range: 0x3008 -
    // 0x3000 = 8.
    EXPECT_EQ(c.read(kRes + 4, 4), 8u);
    EXPECT_EQ(iap(99), chip::INVALID_COMMAND);
    EXPECT_EQ(iap(57), chip::INVALID_COMMAND);
}

TEST_F(Iap, BothRomEntriesWork) {
    EXPECT_EQ(iap(50, 8, 8, 0, chip::kIapEntry6x), chip::CMD_SUCCESS);
    EXPECT_EQ(iap(52, 8, 8, 0, chip::kIapEntry6x), chip::CMD_SUCCESS);
}

TEST_F(Iap, OperationsTakeTheirTimeAndAreLoggedAndReported) {
    // Round durations make the sums exact: two sectors erased take 2 * 1000 cycles, and one
    // 512-byte copy takes 300 whatever the bus accesses around it.
    c.config().sectorEraseCycles = 1000;
    c.config().programCycles = 300;
    std::vector<std::pair<uint32_t, uint32_t>> changed;
    c.setFlashChangedListener([&](uint32_t b, uint32_t e) { changed.push_back({b, e}); });
    iap(50, 8, 9);
    uint64_t t = c.now();
    ASSERT_EQ(iap(52, 8, 9), chip::CMD_SUCCESS);
    EXPECT_EQ(c.now() - t, 2000u);
    iap(50, 8, 8);
    t = c.now();
    fillSource(0, 512);
    ASSERT_EQ(iap(51, 0x2200, kSrc, 512), chip::CMD_SUCCESS);
    EXPECT_EQ(c.now() - t, 300u);
    // The two prepare commands do not appear in the log or the operation count.
    ASSERT_EQ(c.flashLog().size(), 2u);
    EXPECT_EQ(c.flashLog()[0].kind, chip::FlashOpKind::EraseSectors);
    EXPECT_EQ(c.flashLog()[0].addr, 0x2000u);
    EXPECT_EQ(c.flashLog()[0].bytes, 2048u);
    EXPECT_EQ(c.flashLog()[1].kind, chip::FlashOpKind::Program);
    EXPECT_TRUE(c.flashLog()[1].completed);
    EXPECT_EQ(c.flashOpCount(), 2u);
    // The listener gets half-open ranges: two sectors from 0x2000 end at 0x2800, and 512 bytes
    // from 0x2200 end at 0x2400.
    EXPECT_EQ(changed,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x2000, 0x2800}, {0x2200, 0x2400}}));
}

TEST_F(Iap, PowerCutAfterTheNthOperation) {
    // The erase counts as the first operation and the copy as the second, so the power goes once
    // the copy is complete.
    c.failPowerAfterFlashOps(2);
    fillSource(1, 512);
    iap(50, 8, 8);
    EXPECT_EQ(iap(52, 8, 8), chip::CMD_SUCCESS);
    EXPECT_FALSE(c.powerLost()) << "prepare is no flash operation; one erase so far";
    iap(50, 8, 8);
    // The power is already gone when the status is read, and a dead bus reads as 0, which equals
    // CMD_SUCCESS. That the copy was completed is shown by the flash check after power-on.
    EXPECT_EQ(iap(51, 0x2000, kSrc, 512), chip::CMD_SUCCESS);
    EXPECT_TRUE(c.powerLost());
    // Dead: the bus does nothing, ROM calls change nothing.
    EXPECT_EQ(c.read(kRes, 4), 0u);
    c.write(QVT_RAM_BASE, 4, 1);
    c.powerOn(chip::RamInit::Zero);
    EXPECT_FALSE(c.powerLost());
    EXPECT_EQ(c.flash()[0x2000], 1) << "the completed program stays";
    EXPECT_EQ(c.read(QVT_RAM_BASE, 4), 0u);
}

TEST_F(Iap, PowerCutInTheMiddleOfAnOperation) {
    struct Case {
        uint32_t cmd;
        uint32_t bytesDone;
    } cases[] = {{51, 100}, {51, 0}, {52, 300}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cmd);
        // Brings the chip back after the previous case's cut. It also clears the RAM, so the
        // source has to be filled after this line.
        c.powerOn(chip::RamInit::Zero);
        std::fill(c.flash().begin(), c.flash().end(), 0xFF);
        // An erase needs programmed bytes to work on, otherwise the erased part could not be told
        // from the rest.
        if (k.cmd == 52)
            std::fill(&c.flash()[0x2000], &c.flash()[0x2400], 0x00);
        fillSource(0, 512);
        c.clearFlashLog();
        // Arms the cut for the next flash operation; the prepare that follows is not one, so the
        // copy or erase is hit.
        c.failPowerDuringFlashOp(1, k.bytesDone);
        iap(50, 8, 8);
        // The words are written by hand instead of through iap(), since there is no status to read
        // once the power has failed.
        c.write(kCmd, 4, k.cmd);
        c.write(kCmd + 4, 4, k.cmd == 51 ? 0x2000 : 8);
        c.write(kCmd + 8, 4, k.cmd == 51 ? kSrc : 8);
        c.write(kCmd + 12, 4, 512);
        EXPECT_TRUE(c.romCall(chip::kIapEntry, kCmd, kRes));
        ASSERT_TRUE(c.powerLost());
        c.powerOn(chip::RamInit::Zero);
        ASSERT_EQ(c.flashLog().size(), 1u);
        EXPECT_FALSE(c.flashLog()[0].completed);
        if (k.cmd == 51) {
            // A cut copy keeps its first bytes in order: with 100 done, offsets 0 to 99 hold the
            // pattern and the rest stay 0xFF. With 0 done nothing changes, yet the operation is
            // still logged as not completed.
            for (uint32_t i = 0; i < 512; ++i)
                ASSERT_EQ(c.flash()[0x2000 + i], i < k.bytesDone ? uint8_t(i) : 0xFF) << i;
        } else {
            // A cut erase works upward as well: 300 bytes read 0xFF and the remaining 724 are
            // still 0x00.
            EXPECT_TRUE(all(0x2000, k.bytesDone, 0xFF));
            EXPECT_TRUE(all(0x2000 + k.bytesDone, 1024 - k.bytesDone, 0x00));
        }
    }
}

TEST_F(Iap, CommandWordsOutsideRamAreAGuestError) {
    // The first call points at flash, the second at a RAM address that is not word-aligned. Both
    // are handled as ROM calls and each adds one guest error.
    EXPECT_TRUE(c.romCall(chip::kIapEntry, 0x2000, kRes));
    EXPECT_EQ(c.counters().guestErrors, 1u);
    EXPECT_TRUE(c.romCall(chip::kIapEntry, kCmd + 2, kRes));
    EXPECT_EQ(c.counters().guestErrors, 2u);
}

}  // namespace
