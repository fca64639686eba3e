// Buffer and slot CRCs on the CRC engine, against the software CRC-32.
#include <cstring>

#include "core_fixture.h"
#include "sl_crc_check.h"

namespace coretest {
namespace {

class CrcCheckTest : public CoreTest {};

TEST_F(CrcCheckTest, BufferCrcEqualsSoftwareCrcOverWholeWords) {
    const Bytes data = pattern(600, 3);
    alignas(4) uint8_t buf[600];
    std::memcpy(buf, data.data(), sizeof buf);
    const uint32_t* words = reinterpret_cast<const uint32_t*>(buf);
    for (uint32_t len : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 68u, 516u, 600u}) {
        const uint32_t whole = len & ~3u;
        EXPECT_EQ(computeCrc32(words, len), refCrc32({data.data(), whole})) << "len " << len;
    }
    // Known value: the standard check string padded to 12 bytes covers "12345678" for len 9.
    alignas(4) const char text[12] = "123456789";
    EXPECT_EQ(computeCrc32(reinterpret_cast<const uint32_t*>(text), 8),
              refCrc32({reinterpret_cast<const uint8_t*>(text), 8}));
}

TEST_F(CrcCheckTest, EngineClockIsOffAfterEveryCalculation) {
    alignas(4) uint32_t words[4] = {1, 2, 3, 4};
    computeCrc32(words, sizeof words);
    EXPECT_EQ(chip.read(kSysAhbClkCtrl0, 4) & kClkCrcBit, 0u);
    putFlash(SL_BOOTAPP_ADDR1, makeImage({}));
    checkAppCRC(1);
    EXPECT_EQ(chip.read(kSysAhbClkCtrl0, 4) & kClkCrcBit, 0u);
}

struct SlotCase {
    const char* what;
    uint32_t app;       // 1 or 2 (any other value is slot 2)
    uint32_t crcLen;    // written into the header
    bool storeMatch;    // crc_value = the reference CRC (or, when not computed, crc_len)
    uint32_t crcValue;  // crc_value otherwise
    bool computed;      // the engine runs; else computeAppCRC returns crc_len
};

TEST_F(CrcCheckTest, SlotCrcCases) {
    const SlotCase cases[] = {
        {"slot 1, len 0, any value", 1, 0, false, 0x12345678, false},
        {"slot 1, len 5 covers two words", 1, 5, true, 0, true},
        {"slot 1, len 5 mismatch", 1, 5, false, 0xDEADBEEF, true},
        {"slot 1, len 0x110 stops before crc_value", 1, 0x110, true, 0, true},
        {"slot 1, len 0x111 ends on the crc_value word", 1, 0x111, true, 0, true},
        {"slot 1, len 0x115 covers the version word", 1, 0x115, true, 0, true},
        {"slot 1, len 0x800", 1, 0x800, true, 0, true},
        {"slot 1, len 0x6000 is computed", 1, 0x6000, true, 0, true},
        {"slot 1, len 0x6001 is out of range", 1, 0x6001, false, 0x1234, false},
        {"slot 1, len 0x6001 equal to crc_value", 1, 0x6001, true, 0, false},
        {"slot 2, len 0x3000 is computed", 2, 0x3000, true, 0, true},
        {"slot 2, len 0x3001 is out of range", 2, 0x3001, false, 7, false},
        {"app number 9 is slot 2", 9, 0x200, true, 0, true},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.what);
        eraseAllFlash();
        const uint32_t base = c.app == 1 ? SL_BOOTAPP_ADDR1 : SL_BOOTAPP_ADDR2;
        putFlash(base, pattern(SL_FLASH_END - base, c.crcLen));
        putFlashWord(base + 0x10C, c.crcLen);
        const uint32_t ref = c.computed ? refSlotCrc(chip.flash(), base, c.crcLen) : 0;
        const uint32_t expectedCompute = c.computed ? ref : c.crcLen;
        uint32_t stored = c.crcValue;
        if (c.storeMatch) {
            stored = c.computed ? ref : c.crcLen;
        }
        putFlashWord(base + 0x110, stored);
        // The stored value does not take part in the check's computation.
        if (c.computed) {
            EXPECT_EQ(refSlotCrc(chip.flash(), base, c.crcLen), ref);
        }
        // Called on its own (pValCRC 0) computeAppCRC skips nothing: ceil(len / 4) words.
        const uint32_t whole = (c.crcLen + 3) & ~3u;
        EXPECT_EQ(computeAppCRC(c.app), c.computed ? refCrc32(flashBytes(base, whole)) : c.crcLen);
        const uint32_t check = checkAppCRC(c.app);
        EXPECT_EQ(check, stored == expectedCompute ? 0u : expectedCompute);
        EXPECT_EQ(pValCRC, 0u);
    }
}

TEST_F(CrcCheckTest, ComputeAppCrcLeavesOutOnlyTheWordNamedByPValCrc) {
    putFlash(SL_BOOTAPP_ADDR1, makeImage({}));
    const uint32_t len = 0x800;
    // Outside checkAppCRC nothing is skipped: the crc_value word is covered.
    const Bytes all = flashBytes(SL_BOOTAPP_ADDR1, len);
    EXPECT_EQ(computeAppCRC(1), refCrc32(all));
    // checkAppCRC skips it, so a stamped image matches.
    EXPECT_EQ(checkAppCRC(1), 0u);
}

TEST_F(CrcCheckTest, PValCrcLeavesOutTheWordItNamesWhereverItIs) {
    eraseAllFlash();
    const uint32_t len = 0x102;  // 65 words, the last one partial
    putFlash(SL_BOOTAPP_ADDR2, pattern(SL_FLASH_END - SL_BOOTAPP_ADDR2, 11));
    putFlashWord(SL_BOOTAPP_ADDR2 + 0x10C, len);
    const uint32_t base = SL_BOOTAPP_ADDR2;
    const Bytes covered = flashBytes(base, 0x104);
    // Reference with the word at byte offset `ofs` of the slot left out.
    auto without = [&](uint32_t ofs) {
        Bytes b(covered.begin(), covered.begin() + ofs);
        b.insert(b.end(), covered.begin() + ofs + 4, covered.end());
        return refCrc32(b);
    };
    const struct {
        const char* what;
        uint32_t pVal;
        uint32_t expected;
    } cases[] = {
        {"first word", base, without(0)},
        {"a middle word", base + 0x48, without(0x48)},
        {"the partial last word", base + 0x100, without(0x100)},
        {"the word after the last", base + 0x104, refCrc32(covered)},
        {"not a word address", base + 0x49, refCrc32(covered)},
        {"below the slot", base - 4, refCrc32(covered)},
        {"slot 1's crc_value", SL_BOOTAPP_ADDR1 + 0x110, refCrc32(covered)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pValCRC = c.pVal;
        EXPECT_EQ(computeAppCRC(2), c.expected);
    }
    pValCRC = 0;
}

TEST_F(CrcCheckTest, ErasedSlotChecksAsMatching) {
    eraseAllFlash();
    EXPECT_EQ(checkAppCRC(1), 0u);
    EXPECT_EQ(checkAppCRC(2), 0u);
    EXPECT_EQ(computeAppCRC(1), 0xFFFFFFFFu);
}

TEST_F(CrcCheckTest, ChangedImageByteIsReported) {
    putFlash(SL_BOOTAPP_ADDR1, makeImage({}));
    putFlash(SL_BOOTAPP_ADDR1 + 0x400, {static_cast<uint8_t>(~flashBytes(0x2400, 1)[0])});
    const uint32_t ref = refSlotCrc(chip.flash(), SL_BOOTAPP_ADDR1, 0x800);
    EXPECT_EQ(checkAppCRC(1), ref);
    EXPECT_NE(ref, 0u);
}

}  // namespace
}  // namespace coretest
