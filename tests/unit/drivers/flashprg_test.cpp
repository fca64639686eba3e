/*
 * Runs the flash programming routines against the simulated chip's flash. Each operation is a
 * chain of ROM calls through the shared IAP block: prepare the sectors, then erase or copy,
 * stopping at the first failure. The block keeps the last command, its parameters and its status,
 * so the tests read it to see how far a chain got, and check the flash contents and operation log
 * for the effect. Each fixture test starts from a fully programmed 32 KB image with an empty log.
 */
#include "FlashPrg.h"

#include <algorithm>
#include <array>
#include <vector>

#include "driver_fixture.h"

namespace {

// 32 sectors of 0x400 bytes, or 512 pages of 64 bytes.
constexpr uint32_t kFlashSize = 0x8000;
constexpr uint8_t kOld = 0x00;  // programmed-flash pattern, distinct from erased 0xFF
constexpr uint32_t kSentinel = 0xA5A5A5A5;

class DrvFlashPrgTest : public DrvTest {
  protected:
    void SetUp() override {
        DrvTest::SetUp();
        // Starting from programmed flash makes an erase visible: bytes must change from 0x00 to
        // 0xFF.
        std::vector<uint8_t> image(kFlashSize, kOld);
        chip().loadFlash(image);
        chip().clearFlashLog();
        // par[3] is never written by the module: a value put there must survive every call.
        IAP.par[3] = kSentinel;
        // Neighbouring bytes differ, so data copied from a shifted source address would not
        // compare equal.
        for (size_t i = 0; i < buf_.size(); ++i) {
            buf_[i] = static_cast<uint8_t>(i * 7 + 1);
        }
    }
    void TearDown() override {
        // Runs after each test of the fixture, so each one also checks that par[3] was left alone.
        EXPECT_EQ(IAP.par[3], kSentinel);
        DrvTest::TearDown();
    }

    // True when flash [begin, end) holds `value` in every byte.
    bool flashIs(uint32_t begin, uint32_t end, uint8_t value) {
        auto f = chip().flash();
        return std::all_of(f.begin() + begin, f.begin() + end,
                           [value](uint8_t b) { return b == value; });
    }
    // Sees just the latest command: a successful erase has already replaced the prepare that came
    // before it.
    void expectCommand(uint32_t cmd, uint32_t p0, uint32_t p1) {
        EXPECT_EQ(IAP.cmd, cmd);
        EXPECT_EQ(IAP.par[0], p0);
        EXPECT_EQ(IAP.par[1], p1);
    }

    // The ROM copy command needs a word-aligned source in RAM.
    alignas(4) std::array<uint8_t, 512> buf_{};
};

TEST(DrvGetSecNum, IsTheAddressOverOneKilobyte) {
    struct Case {
        // Includes both sides of a sector boundary and addresses past the flash end: the function
        // only divides and does not check the range. 0x7FFF gives 31, the last real sector, and
        // 0x8000 gives 32.
        uint32_t adr, sector;
    } const cases[] = {{0, 0},      {0x3FF, 0},   {0x400, 1},   {0x1FFF, 7},
                       {0x2000, 8}, {0x7FFF, 31}, {0x8000, 32}, {0xFFFFFFFF, 0x3FFFFF}};
    for (const auto& c : cases) {
        EXPECT_EQ(GetSecNum(c.adr), c.sector) << std::hex << c.adr;
    }
}

TEST_F(DrvFlashPrgTest, EraseSectorPreparesAndErasesTheSectorOfTheAddress) {
    // An address inside the sector is enough: 0x2345 / 0x400 is 8, so 0x2000 to 0x23FF is erased.
    EXPECT_EQ(EraseSector(0x2345), 0u);
    expectCommand(IAP_ERASE, 8, 8);
    EXPECT_TRUE(flashIs(0x2000, 0x2400, 0xFF));
    EXPECT_TRUE(flashIs(0x0000, 0x2000, kOld));
    EXPECT_TRUE(flashIs(0x2400, kFlashSize, kOld));
    ASSERT_EQ(chip().flashLog().size(), 1u);
    EXPECT_EQ(chip().flashLog()[0].kind, chip::FlashOpKind::EraseSectors);
    EXPECT_EQ(chip().flashLog()[0].addr, 0x2000u);
    EXPECT_EQ(chip().flashLog()[0].bytes, 1024u);
}

TEST_F(DrvFlashPrgTest, ProgramCopiesFromRamIntoErasedFlash) {
    struct Case {
        uint32_t adr, sz;
    } const cases[] = {{0x2400, 512}, {0x2600, 512}, {0x7FC0, 64}, {0x2000, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.adr);
        // Programming needs erased flash. The second case lies in the same sector as the first, so
        // this erase also removes what the first one wrote.
        ASSERT_EQ(EraseSector(c.adr), 0u);
        // Drops the erase entry, so that the single entry expected below is the copy.
        chip().clearFlashLog();
        // Taken after the erase, so differences found later come from the programming alone.
        const std::vector<uint8_t> before(chip().flash().begin(), chip().flash().end());

        EXPECT_EQ(Program(c.adr, c.sz, buf_.data()), 0u);

        EXPECT_EQ(IAP.cmd, IAP_COPY_RAM2FLASH);
        EXPECT_EQ(IAP.par[0], c.adr);
        EXPECT_EQ(IAP.par[1], hal_busAddr(buf_.data()));
        EXPECT_EQ(IAP.par[2], c.sz);
        EXPECT_TRUE(std::equal(buf_.begin(), buf_.begin() + c.sz, chip().flash().begin() + c.adr));
        // Nothing outside the destination moved.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + c.adr, chip().flash().begin()));
        EXPECT_TRUE(std::equal(before.begin() + c.adr + c.sz, before.end(),
                               chip().flash().begin() + c.adr + c.sz));
        ASSERT_EQ(chip().flashLog().size(), 1u);
        EXPECT_EQ(chip().flashLog()[0].kind, chip::FlashOpKind::Program);
    }
}

TEST_F(DrvFlashPrgTest, ProgramTakesItsSourceFromTheChipRam) {
    // Gives a host pointer to the chip's RAM at that bus address; the module has to turn it back
    // into 0x10000200 for the ROM.
    uint8_t* ram = QVT_ADDR(uint8_t, 0x10000200);
    std::copy(buf_.begin(), buf_.begin() + 64, ram);
    ASSERT_EQ(EraseSector(0x3000), 0u);
    EXPECT_EQ(Program(0x3040, 64, ram), 0u);
    EXPECT_EQ(IAP.par[1], 0x10000200u);
    EXPECT_TRUE(std::equal(buf_.begin(), buf_.begin() + 64, chip().flash().begin() + 0x3040));
}

TEST_F(DrvFlashPrgTest, ErasePagesPreparesEverySectorTouchedAndErasesThePageRange) {
    // Both addresses name pages, and the last page is erased too. 0x23C0 / 64 is 143 and 0x2440 /
    // 64 is 145, so three pages go, from 0x23C0 up to 0x2480. They lie in two sectors, and both
    // must be prepared.
    struct Case {
        uint32_t adr0, adr1;
        uint32_t firstPage, lastPage;
    } const cases[] = {
        {0x2000, 0x2000, 128, 128},  // one page
        {0x23C0, 0x2440, 143, 145},  // across sectors 8 and 9
        {0x7FC0, 0x7FC0, 511, 511},  // the last page of the flash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.adr0 << ".." << c.adr1);
        // Restores the programmed pattern, as the pages erased by the previous case would break
        // the checks around the range.
        std::vector<uint8_t> image(kFlashSize, kOld);
        chip().loadFlash(image);

        EXPECT_EQ(ErasePages(c.adr0, c.adr1), 0u);

        expectCommand(IAP_ERASE_PAGE, c.firstPage, c.lastPage);
        const uint32_t begin = c.firstPage * 64, end = (c.lastPage + 1) * 64;
        EXPECT_TRUE(flashIs(begin, end, 0xFF));
        EXPECT_TRUE(flashIs(0, begin, kOld));
        EXPECT_TRUE(flashIs(end, kFlashSize, kOld));
    }
}

TEST_F(DrvFlashPrgTest, FailedPrepareStopsTheSequence) {
    // Each call reaches sector 32, one past the end, so the prepare is refused. ErasePages starts
    // in valid sector 31 and must still fail as a whole.
    struct Case {
        const char* name;
        uint32_t (*call)(uint8_t*);
        uint32_t firstSector, lastSector;
    } const cases[] = {
        {"EraseSector", [](uint8_t*) { return EraseSector(0x8000); }, 32, 32},
        {"Program", [](uint8_t* b) { return Program(0x8200, 512, b); }, 32, 32},
        {"ErasePages", [](uint8_t*) { return ErasePages(0x7FC0, 0x8000); }, 31, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chip().clearFlashLog();
        const uint32_t st = c.call(buf_.data());
        EXPECT_NE(st, 0u);
        EXPECT_EQ(st, IAP.stat);
        // The prepare is still the last command in the block, which shows that no erase or copy
        // followed.
        expectCommand(IAP_PREPARE, c.firstSector, c.lastSector);
        EXPECT_TRUE(chip().flashLog().empty());
        EXPECT_TRUE(flashIs(0, kFlashSize, kOld));
    }
}

TEST_F(DrvFlashPrgTest, CopyStatusIsPassedOnUnchanged) {
    // Destination not aligned to the byte count: the prepare succeeds, the copy is refused.
    ASSERT_EQ(EraseSector(0x2000), 0u);
    // 0x2010 is in the prepared sector 8 but leaves a remainder of 16 when divided by 64.
    const uint32_t st = Program(0x2010, 64, buf_.data());
    EXPECT_EQ(IAP.cmd, IAP_COPY_RAM2FLASH);
    EXPECT_NE(st, 0u);
    EXPECT_EQ(st, IAP.stat);
    EXPECT_TRUE(flashIs(0x2000, 0x2400, 0xFF));
}

TEST(DrvIapEntry, IsTheStandardRomEntryByDefault) {
    EXPECT_EQ(iapEntryAddress, IAP_ENTRY_LOCATION);
    // The low bit is set because the entry is Thumb code.
    EXPECT_EQ(IAP_ENTRY_LOCATION, 0x0F001FF1u);
}

}  // namespace
