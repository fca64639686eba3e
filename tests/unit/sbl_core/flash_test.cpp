// Flash access, upper level: guards, erase-before-program of even blocks, interrupt masking and
// boot ROM statuses, observed in the model's flash and its log of flash operations.
#include <cstring>

#include "core_fixture.h"
#include "sl_flash.h"

namespace coretest {
namespace {

class FlashTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Everything programmed with a known pattern, so erases and AND-programming show.
        putFlash(0, pattern(SL_FLASH_END, 99));
        original = flashBytes(0, SL_FLASH_END);
        chip.clearFlashLog();
    }

    // Flash equals the original except in [addr, addr+n), which must equal `expect`.
    void expectOnlyChanged(uint32_t addr, const Bytes& expect) {
        const Bytes now = flashBytes(0, SL_FLASH_END);
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + addr, original.begin()))
            << "flash changed below " << std::hex << addr;
        EXPECT_TRUE(std::equal(now.begin() + addr + expect.size(), now.end(),
                               original.begin() + addr + expect.size()))
            << "flash changed above " << std::hex << addr + expect.size();
        EXPECT_EQ(Bytes(now.begin() + addr, now.begin() + addr + expect.size()), expect);
    }
    void expectUnchanged() {
        EXPECT_EQ(flashBytes(0, SL_FLASH_END), original);
        EXPECT_TRUE(chip.flashLog().empty());
    }
    Bytes anded(uint32_t addr, const Bytes& data) {
        Bytes r = data;
        for (size_t i = 0; i < r.size(); ++i) {
            r[i] &= original[addr + i];
        }
        return r;
    }

    Bytes original;
};

struct OpExpect {
    chip::FlashOpKind kind;
    uint32_t addr;
    uint32_t bytes;
};

void expectLog(const std::vector<chip::FlashOp>& log, std::initializer_list<OpExpect> want) {
    ASSERT_EQ(log.size(), want.size());
    size_t i = 0;
    for (const OpExpect& w : want) {
        EXPECT_EQ(log[i].kind, w.kind) << "op " << i;
        EXPECT_EQ(log[i].addr, w.addr) << "op " << i;
        EXPECT_EQ(log[i].bytes, w.bytes) << "op " << i;
        EXPECT_TRUE(log[i].completed) << "op " << i;
        ++i;
    }
}

TEST_F(FlashTest, ReadRanges) {
    struct Case {
        bool block;
        uint32_t nr;
        uint32_t status;
    };
    const Case cases[] = {
        {true, 0, 0},
        {true, 63, 0},
        {true, 64, SL_ERR_CRC_OR_RANGE},
        // Numbers whose address would wrap to the start of the flash are still out of range.
        {true, 0x00800000, SL_ERR_CRC_OR_RANGE},
        {true, 0xFFFFFFFF, SL_ERR_CRC_OR_RANGE},
        {false, 0, 0},
        {false, 511, 0},
        {false, 512, SL_ERR_CRC_OR_RANGE},
        {false, 0x04000000, SL_ERR_CRC_OR_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.block ? "block " : "page ") << c.nr);
        const uint32_t size = c.block ? SL_FLASH_BLOCK_SZ : SL_FLASH_PAGE_SZ;
        alignas(4) uint8_t dest[SL_FLASH_BLOCK_SZ];
        std::memset(dest, 0xA5, sizeof dest);
        uint32_t* d = reinterpret_cast<uint32_t*>(dest);
        const uint32_t r = c.block ? flashReadBlock(d, c.nr) : flashReadPage(d, c.nr);
        EXPECT_EQ(r, c.status);
        if (c.status == 0) {
            EXPECT_EQ(Bytes(dest, dest + size), flashBytes(c.nr * size, size));
        } else {
            EXPECT_EQ(Bytes(dest, dest + size), Bytes(size, 0xA5)) << "dest written on failure";
        }
        // Nothing beyond the unit is written.
        EXPECT_EQ(Bytes(dest + size, dest + sizeof dest), Bytes(sizeof dest - size, 0xA5));
    }
    expectUnchanged();
}

TEST_F(FlashTest, WriteBlockRefusesTheBootLoaderRegionAndBeyondFlash) {
    alignas(4) uint8_t src[SL_FLASH_BLOCK_SZ] = {};
    for (uint32_t nr : {0u, 15u, 64u, 0x00800000u + 16u, 0xFFFFFFFFu}) {
        EXPECT_EQ(flashWriteBlock(reinterpret_cast<uint32_t*>(src), nr), SL_ERR_CRC_OR_RANGE)
            << "block " << nr;
    }
    expectUnchanged();
}

TEST_F(FlashTest, EvenBlockErasesItsSectorOddBlockOnlyPrograms) {
    const Bytes data = pattern(SL_FLASH_BLOCK_SZ, 5);
    alignas(4) uint8_t src[SL_FLASH_BLOCK_SZ];
    std::memcpy(src, data.data(), sizeof src);
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src);
    verdict.allow("guestErrors", "block 17 written alone, over programmed flash");

    // Block 17 alone over programmed flash: no erase, the bits only clear.
    EXPECT_EQ(flashWriteBlock(s, 17), 0u);
    expectLog(chip.flashLog(), {{chip::FlashOpKind::Program, 0x2200, 512}});
    expectOnlyChanged(0x2200, anded(0x2200, data));

    // Block 16: sector 8 erased (0x2000-0x23FF), then 0x2000-0x21FF programmed.
    chip.clearFlashLog();
    EXPECT_EQ(flashWriteBlock(s, 16), 0u);
    expectLog(chip.flashLog(), {{chip::FlashOpKind::EraseSectors, 0x2000, 1024},
                                {chip::FlashOpKind::Program, 0x2000, 512}});
    Bytes sector = data;
    sector.resize(1024, 0xFF);
    expectOnlyChanged(0x2000, sector);

    // Now block 17 lands on erased flash exactly.
    chip.clearFlashLog();
    EXPECT_EQ(flashWriteBlock(s, 17), 0u);
    expectLog(chip.flashLog(), {{chip::FlashOpKind::Program, 0x2200, 512}});
    Bytes both = data;
    both.insert(both.end(), data.begin(), data.end());
    expectOnlyChanged(0x2000, both);

    // The last block of the flash.
    EXPECT_EQ(flashWriteBlock(s, 62), 0u);
    EXPECT_EQ(flashBytes(0x7C00, 512), data);
    EXPECT_EQ(flashBytes(0x7E00, 512), Bytes(512, 0xFF));
    EXPECT_EQ(flashWriteBlock(s, 63), 0u);
    EXPECT_EQ(flashBytes(0x7E00, 512), data);
}

TEST_F(FlashTest, WritePageGuardsAndProgramsWithoutErase) {
    const Bytes data = pattern(SL_FLASH_PAGE_SZ, 8);
    alignas(4) uint8_t src[SL_FLASH_PAGE_SZ];
    std::memcpy(src, data.data(), sizeof src);
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src);
    verdict.allow("guestErrors", "the page is programmed over programmed flash, without erase");
    EXPECT_EQ(flashWritePage(0x1FC0, s), ERR_ISP_INVALID_SECTOR);
    EXPECT_EQ(flashWritePage(0x0000, s), ERR_ISP_INVALID_SECTOR);
    EXPECT_EQ(flashWritePage(0x2010, s), SL_ERR_NOT_PAGE_ALIGNED);
    EXPECT_EQ(flashWritePage(0x2001, s), SL_ERR_NOT_PAGE_ALIGNED);
    expectUnchanged();

    EXPECT_EQ(flashWritePage(0x2000, s), 0u);
    expectLog(chip.flashLog(), {{chip::FlashOpKind::Program, 0x2000, 64}});
    expectOnlyChanged(0x2000, anded(0x2000, data));

    // Beyond the flash the boot ROM refuses the sector; its status comes back unchanged.
    chip.clearFlashLog();
    EXPECT_EQ(flashWritePage(SL_FLASH_END, s), uint32_t{chip::INVALID_SECTOR});
    EXPECT_TRUE(chip.flashLog().empty());
}

TEST_F(FlashTest, ErasePageGuardsAndRange) {
    struct Case {
        uint32_t start, end, status;
    };
    const Case refused[] = {
        {0x1FC0, 0x2000, ERR_ISP_INVALID_SECTOR},  {0x2000, 0x1FC0, ERR_ISP_INVALID_SECTOR},
        {0x0000, 0x0000, ERR_ISP_INVALID_SECTOR},  {0x2001, 0x2040, SL_ERR_NOT_PAGE_ALIGNED},
        {0x2000, 0x2041, SL_ERR_NOT_PAGE_ALIGNED},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(flashErasePage(c.start, c.end), c.status) << std::hex << c.start << " " << c.end;
    }
    expectUnchanged();

    EXPECT_EQ(flashErasePage(0x2000, 0x2000), 0u);
    expectLog(chip.flashLog(), {{chip::FlashOpKind::ErasePages, 0x2000, 64}});
    expectOnlyChanged(0x2000, Bytes(64, 0xFF));

    chip.clearFlashLog();
    EXPECT_EQ(flashErasePage(0x2440, 0x24C0), 0u);
    expectLog(chip.flashLog(), {{chip::FlashOpKind::ErasePages, 0x2440, 192}});
    EXPECT_EQ(flashBytes(0x2440, 192), Bytes(192, 0xFF));
    EXPECT_EQ(flashBytes(0x2500, 64), Bytes(original.begin() + 0x2500, original.begin() + 0x2540));

    chip.clearFlashLog();
    EXPECT_EQ(flashErasePage(0x8000, 0x8000), uint32_t{chip::INVALID_SECTOR});
    EXPECT_TRUE(chip.flashLog().empty());
}

TEST_F(FlashTest, EraseSectorGuardsAndErasesTheStartSectorOnly) {
    struct Case {
        uint32_t start, end;
    };
    // Every sector of the boot loader region, a zero end sector, and numbers that would wrap.
    const Case refused[] = {
        {0, 0}, {5, 0}, {0, 9}, {1, 1}, {7, 7}, {8, 0}, {(1u << 22) + 9, 9}, {0xFFFFFFFF, 1}};
    for (const Case& c : refused) {
        EXPECT_EQ(flashEraseSector(c.start, c.end), ERR_ISP_INVALID_SECTOR)
            << c.start << " " << c.end;
    }
    expectUnchanged();

    EXPECT_EQ(flashEraseSector(9, 3), 0u);
    expectLog(chip.flashLog(), {{chip::FlashOpKind::EraseSectors, 9 * 1024, 1024}});
    expectOnlyChanged(9 * 1024, Bytes(1024, 0xFF));

    chip.clearFlashLog();
    EXPECT_EQ(flashEraseSector(8, 31), 0u);
    EXPECT_EQ(flashBytes(8 * 1024, 1024), Bytes(1024, 0xFF));
    EXPECT_EQ(flashBytes(10 * 1024, 1024),
              Bytes(original.begin() + 10 * 1024, original.begin() + 11 * 1024));

    chip.clearFlashLog();
    EXPECT_EQ(flashEraseSector(32, 32), uint32_t{chip::INVALID_SECTOR});
    EXPECT_TRUE(chip.flashLog().empty());
}

TEST_F(FlashTest, InterruptsMaskedDuringEveryRomCallAndOpenAfterwards) {
    // The flash trace is written while the ROM performs the operation.
    std::vector<bool> maskedDuringOp;
    chip.setTraceSink([&](chip::TraceKind k, std::string_view) {
        if (k == chip::TraceKind::Flash) {
            maskedDuringOp.push_back(chip.primask());
        }
    });
    alignas(4) uint8_t src[SL_FLASH_BLOCK_SZ] = {};
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src);
    // The page write programs only erased flash, as the part requires.
    putFlash(0x3000, Bytes(SL_FLASH_PAGE_SZ, 0xFF));
    struct Step {
        const char* what;
        uint32_t (*run)(const uint32_t*);
    };
    const Step steps[] = {
        {"block 16", [](const uint32_t* p) { return flashWriteBlock(p, 16); }},
        {"block 17", [](const uint32_t* p) { return flashWriteBlock(p, 17); }},
        {"page", [](const uint32_t* p) { return flashWritePage(0x3000, p); }},
        {"erase pages", [](const uint32_t*) { return flashErasePage(0x3400, 0x3440); }},
        {"erase sector", [](const uint32_t*) { return flashEraseSector(12, 12); }},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        maskedDuringOp.clear();
        // The mask is cleared afterwards even when it was set before.
        chip.setPrimask(true);
        EXPECT_EQ(st.run(s), 0u);
        EXPECT_FALSE(chip.primask());
        ASSERT_FALSE(maskedDuringOp.empty());
        for (bool m : maskedDuringOp) {
            EXPECT_TRUE(m);
        }
    }
    chip.setTraceSink(nullptr);
}

}  // namespace
}  // namespace coretest

namespace coretest {
namespace {

TEST_F(FlashTest, RomStatusesComeBackUnchanged) {
    // A source that is not word-aligned is refused by the boot ROM's copy with its own status.
    alignas(4) uint8_t raw[SL_FLASH_BLOCK_SZ + 4] = {};
    const uint32_t* odd = reinterpret_cast<const uint32_t*>(raw + 2);
    EXPECT_EQ(flashWritePage(0x3000, odd), uint32_t{chip::SRC_ADDR_ERROR});
    EXPECT_TRUE(chip.flashLog().empty());
    // The even block's erase is done; the failed copy after it returns the ROM's status.
    EXPECT_EQ(flashWriteBlock(odd, 18), uint32_t{chip::SRC_ADDR_ERROR});
    expectLog(chip.flashLog(), {{chip::FlashOpKind::EraseSectors, 0x2400, 1024}});
    expectOnlyChanged(0x2400, Bytes(1024, 0xFF));
}

}  // namespace
}  // namespace coretest
