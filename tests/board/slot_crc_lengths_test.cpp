// CHECK_IMAGE on the real images over slot 1 with image CRC lengths around the firmware's
// multi-word feed (passes of twelve words, single words after them, the left-out crc_value word
// at offset 0x110): the check word is the software CRC-32 of the covered words, and a slot
// stamped with that value checks as matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr uint32_t kSlot = 0x2000;
constexpr uint32_t kCrcLenOfs = 0x10C;
constexpr uint32_t kCrcValueOfs = 0x110;
constexpr uint32_t kSlotSize = 0x6000;

std::vector<uint8_t> le32Bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// CRC-32 of ceil(len / 4) words of `slot`, the crc_value word left out.
uint32_t slotCrc(const std::vector<uint8_t>& slot, uint32_t len) {
    const size_t whole = (len + 3) & ~3u;
    std::vector<uint8_t> covered;
    for (size_t i = 0; i < whole; ++i) {
        if (i < kCrcValueOfs || i >= kCrcValueOfs + 4) {
            covered.push_back(slot[i]);
        }
    }
    return boardtest::crc32(covered);
}

class SlotCrcLengths : public ::testing::TestWithParam<Bus> {};

TEST_P(SlotCrcLengths, CheckWordIsTheCrcOfTheCoveredWords) {
    HostBoard board(GetParam(), boardtest::flashWith(GetParam()));
    std::vector<uint8_t> slot(kSlotSize);
    for (size_t i = 0; i < slot.size(); ++i) {
        slot[i] = static_cast<uint8_t>(i * 29 + (i >> 8) * 7 + 3);
    }
    board.ctl().flashWrite(kSlot, slot);
    // Words covered: 1, 2 (partial), 11, 12, 13 (partial), 23, 24, 68 (ends before crc_value),
    // 69 (ends on it, partial), 69, 70, 79, 80, 81, 1024, the whole slot.
    const uint32_t lengths[] = {4,     5,     0x2C,  0x30,  0x31,  0x5C,  0x60,   0x110,
                                0x111, 0x114, 0x118, 0x13C, 0x140, 0x144, 0x1000, kSlotSize};
    for (uint32_t len : lengths) {
        SCOPED_TRACE("crc_len 0x" + [&] {
            char b[16];
            std::snprintf(b, sizeof b, "%X", len);
            return std::string(b);
        }());
        std::vector<uint8_t> header = le32Bytes(len);
        std::copy(header.begin(), header.end(), slot.begin() + kCrcLenOfs);
        const uint32_t crc = slotCrc(slot, len);
        // A stored value that differs from the CRC: the check word is the CRC itself.
        const auto other = le32Bytes(~crc);
        header.insert(header.end(), other.begin(), other.end());
        board.ctl().flashWrite(kSlot + kCrcLenOfs, header);
        auto r = board.exchange(req::code(0xA4), 8);
        ASSERT_TRUE(r.has_value()) << "no IRQ";
        EXPECT_EQ(*r, resp::status(0xA4, crc));
        // Stamped with it, the slot matches.
        board.ctl().flashWrite(kSlot + kCrcValueOfs, le32Bytes(crc));
        r = board.exchange(req::code(0xA4), 8);
        ASSERT_TRUE(r.has_value()) << "no IRQ";
        EXPECT_EQ(*r, resp::status(0xA4, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, SlotCrcLengths, ::testing::Values(Bus::Spi, Bus::I2c),
                         [](const auto& info) {
                             return std::string(boardtest::busName(info.param));
                         });

}  // namespace
