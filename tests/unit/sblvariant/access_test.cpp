// Requests refused before their handler, over every block, page and sub-block number a read
// can name: a read is refused exactly when a key is present (installed or damaged) and the
// bytes it would return overlap 0x200-0x2FF; PAGE_WRITE whenever a key is present; WRITE_BLOCK
// and the erases only with a damaged key; nothing without a key.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sl_protocol.h"
#include "vl_access.h"

namespace {

std::vector<uint8_t> request(uint8_t code, uint8_t b1, uint16_t nr, size_t bytes = 4) {
    std::vector<uint8_t> r(bytes, 0);
    r[0] = code;
    r[1] = b1;
    r[2] = static_cast<uint8_t>(nr);
    r[3] = static_cast<uint8_t>(nr >> 8);
    return r;
}

bool refused(const std::vector<uint8_t>& r, VL_KEY_STATE_T key) {
    return vlRequestRefused(r.data(), static_cast<uint32_t>(r.size()), key);
}

bool overlapsKey(uint32_t start, uint32_t size) {
    return start < 0x300 && start + size > 0x200;
}

const VL_KEY_STATE_T kKeyStates[] = {VL_KEY_NONE, VL_KEY_INSTALLED, VL_KEY_DAMAGED};

TEST(VariantAccess, BlockAndPageReadsAreRefusedExactlyOverTheKeyArea) {
    for (VL_KEY_STATE_T key : kKeyStates) {
        for (uint32_t nr = 0; nr < 0x10000; ++nr) {
            const bool keyPresent = key != VL_KEY_NONE;
            EXPECT_EQ(refused(request(SH_CMD_READ_BLOCK, 0, nr), key), keyPresent && nr == 1)
                << "block " << nr << " key " << int(key);
            EXPECT_EQ(refused(request(SH_CMD_PAGE_READ, 0, nr), key),
                      keyPresent && nr >= 8 && nr <= 11)
                << "page " << nr << " key " << int(key);
        }
    }
}

TEST(VariantAccess, SubBlockReadsAreRefusedWhenTheirOwnRangeOverlaps) {
    size_t refusals = 0;
    for (uint32_t block = 0; block < 4; ++block) {
        for (uint32_t sub = 0; sub < 256; ++sub) {
            const uint32_t size = 32u << (sub >> 6);
            const uint32_t offset = ((sub >> 1) & 0x1F) * size;
            // Sub-blocks beyond their block are refused by the handler itself, not here.
            const bool expected = offset + size <= 512 && overlapsKey(block * 512 + offset, size);
            const auto r = request(SH_CMD_READ_SUBBLOCK, static_cast<uint8_t>(sub), block);
            EXPECT_EQ(refused(r, VL_KEY_INSTALLED), expected)
                << "block " << block << " sub " << sub;
            EXPECT_EQ(refused(r, VL_KEY_DAMAGED), expected) << "block " << block << " sub " << sub;
            EXPECT_FALSE(refused(r, VL_KEY_NONE));
            refusals += expected ? 1 : 0;
        }
    }
    EXPECT_GT(refusals, 0u);
}

TEST(VariantAccess, WritesAndErasesByKeyState) {
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
        bool none, installed, damaged;
    };
    const Case cases[] = {
        {"PAGE_WRITE", request(SH_CMD_PAGE_WRITE, 0, 0x80, 72), false, true, true},
        {"WRITE_BLOCK", request(SH_CMD_WRITE_BLOCK, 0, 16, 520), false, false, true},
        {"SECTOR_ERASE", request(SH_CMD_SECTOR_ERASE, 0, 8, 8), false, false, true},
        {"PAGE_ERASE", request(SH_CMD_PAGE_ERASE, 0, 0x80), false, false, true},
        // Collected as usual; the block it completes is refused where it is programmed.
        {"WRITE_SUBBLOCK", request(SH_CMD_WRITE_SUBBLOCK, 0, 16, 136), false, false, false},
        {"PROBE", request(SH_CMD_PROBE, 4, 0x0D08, 8), false, false, false},
        {"READ_BLOCK 16", request(SH_CMD_READ_BLOCK, 0, 16), false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refused(c.request, VL_KEY_NONE), c.none) << c.name;
        EXPECT_EQ(refused(c.request, VL_KEY_INSTALLED), c.installed) << c.name;
        EXPECT_EQ(refused(c.request, VL_KEY_DAMAGED), c.damaged) << c.name;
    }
    for (uint8_t code :
         {SH_CMD_WHO_AM_I, SH_CMD_GET_VERSION, SH_CMD_RESET, SH_CMD_BOOT, SH_CMD_CHECK_IMAGE}) {
        const std::vector<uint8_t> one = {code};
        EXPECT_FALSE(refused(one, VL_KEY_DAMAGED)) << int(code);
    }
}

}  // namespace
