// The sub-block accumulator of WRITE_SUBBLOCK: collection, the write when 512 bytes are
// reached, what drops a partly collected block, and the refused record shapes.
#include <cstring>

#include "core_fixture.h"
#include "sl_hostif.h"

namespace coretest {
namespace {

const Bytes kOk = {0x55, 0xAC, 4, 0, 0, 0, 0, 0};

Bytes failed(uint32_t status) {
    Bytes b{0x55, 0xAC, 4, 0, 0, 0, 0, 0};
    putLe32(b, 4, status);
    return b;
}

class SubBlockTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        eraseAllFlash();
        // Program some old content into slot 1 so that a write shows.
        putFlash(0x2000, pattern(0x3000, 11));
        original = flashBytes(0, SL_FLASH_END);
    }
    Bytes sub(uint16_t block, const Bytes& data, uint8_t crcCheck = 0) {
        return writeRequest(SH_CMD_WRITE_SUBBLOCK, crcCheck, block, data);
    }
    void fillWithStale() { std::memset(sendBuff.buffer, 0xEE, sizeof sendBuff.buffer); }
    Bytes original;
};

TEST_F(SubBlockTest, SixteenRequestsOf32BytesWriteTheBlockNamedByTheLast) {
    const Bytes block = pattern(512, 3);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // The first 15 requests name another block; only the 16th decides.
        const uint16_t nr = i == 15 ? 18 : 30;
        const Bytes part(block.begin() + 32 * i, block.begin() + 32 * (i + 1));
        EXPECT_EQ(exchange(sub(nr, part)), kOk);
        EXPECT_EQ(g_SubBlockWrOffset, i == 15 ? 0 : 32 * (i + 1));
        if (i < 15) {
            EXPECT_EQ(flashBytes(0, SL_FLASH_END), original);
        }
    }
    EXPECT_EQ(flashBytes(18 * 512, 512), block);
    EXPECT_EQ(flashBytes(30 * 512, 512),
              Bytes(original.begin() + 30 * 512, original.begin() + 31 * 512));
    // Block 18 is even: its sector was erased, so block 19 is now blank.
    EXPECT_EQ(flashBytes(19 * 512, 512), Bytes(512, 0xFF));
}

TEST_F(SubBlockTest, AnotherAcceptedCommandDropsTheCollectedBytes) {
    const Bytes first = pattern(512, 1);
    const Bytes second = pattern(512, 2);
    for (int i = 0; i < 8; ++i) {
        exchange(sub(24, Bytes(first.begin() + 32 * i, first.begin() + 32 * (i + 1))));
    }
    EXPECT_EQ(g_SubBlockWrOffset, 256);
    exchange(shortRequest(SH_CMD_READ_BLOCK, 0, 16));
    EXPECT_EQ(g_SubBlockWrOffset, 0);
    // Requests 9-16 of the first block now form the first half of a new block.
    for (int i = 8; i < 16; ++i) {
        exchange(sub(24, Bytes(first.begin() + 32 * i, first.begin() + 32 * (i + 1))));
    }
    EXPECT_EQ(flashBytes(0, SL_FLASH_END), original);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(exchange(sub(24, Bytes(second.begin() + 32 * i, second.begin() + 32 * (i + 1)))),
                  kOk);
    }
    const Bytes expect =
        Bytes(first.begin() + 256, first.end()) + Bytes(second.begin(), second.begin() + 256);
    EXPECT_EQ(flashBytes(24 * 512, 512), expect);
}

TEST_F(SubBlockTest, WhatLeavesTheCollectedBytesAlone) {
    const Bytes data = pattern(256, 4);
    exchange(sub(24, data));
    ASSERT_EQ(g_SubBlockWrOffset, 256);
    Bytes bad = sub(24, pattern(64, 9));
    bad[bad.size() - 1] ^= 1;
    struct Case {
        const char* what;
        Bytes request;
        bool answered;
    };
    const Case cases[] = {
        {"CRC mismatch", bad, true},
        {"crc_check bit 0 with CRC not 0",
         writeRequestWithCrc(SH_CMD_WRITE_SUBBLOCK, 1, 24, pattern(64, 9), 3), true},
        {"data length not a multiple of 4", sub(24, pattern(62, 9)), true},
        {"shorter than header and CRC", {SH_CMD_WRITE_SUBBLOCK, 0, 24, 0, 0, 0, 0}, true},
        {"unaccepted request", {0xAE}, false},
        {"wrong-length READ_BLOCK", {SH_CMD_READ_BLOCK, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes r = exchange(c.request);
        if (c.answered) {
            EXPECT_EQ(r, failed(SL_ERR_CRC_OR_RANGE));
        } else {
            EXPECT_TRUE(r.empty());
        }
        EXPECT_EQ(g_SubBlockWrOffset, 256);
    }
    EXPECT_EQ(Bytes(g_SubBlockWrData, g_SubBlockWrData + 256), data);
    // The collection goes on where it was.
    const Bytes rest = pattern(256, 6);
    EXPECT_EQ(exchange(sub(26, rest)), kOk);
    EXPECT_EQ(flashBytes(26 * 512, 512), data + rest);
}

TEST_F(SubBlockTest, OversizedDataFillsTheBlockAndTheRestIsDropped) {
    const Bytes head = pattern(256, 21);
    exchange(sub(24, head));
    const Bytes big = pattern(520, 22);
    EXPECT_EQ(exchange(sub(28, big)), kOk);
    EXPECT_EQ(g_SubBlockWrOffset, 0);
    EXPECT_EQ(flashBytes(28 * 512, 512), head + Bytes(big.begin(), big.begin() + 256));
    // The dropped 264 bytes do not start a new block.
    EXPECT_EQ(Bytes(g_SubBlockWrData, g_SubBlockWrData + 512),
              head + Bytes(big.begin(), big.begin() + 256));
}

TEST_F(SubBlockTest, LargestRequestIntoAnEmptyAccumulator) {
    // 536 data bytes, the most a 544-byte buffer holds: 512 are written, 24 dropped.
    const Bytes big = pattern(SL_HOSTIFBUFFSIZE - 8, 23);
    EXPECT_EQ(exchange(sub(32, big)), kOk);
    EXPECT_EQ(flashBytes(32 * 512, 512), Bytes(big.begin(), big.begin() + 512));
}

TEST_F(SubBlockTest, CrcSwitchedOffByBitZero) {
    const Bytes data = pattern(512, 30);
    // crc_check 3 has bit 0 set: no CRC, the field must be 0. crc_check 2: checked.
    EXPECT_EQ(exchange(writeRequestWithCrc(SH_CMD_WRITE_SUBBLOCK, 3, 34, data, 0)), kOk);
    EXPECT_EQ(flashBytes(34 * 512, 512), data);
    EXPECT_EQ(exchange(writeRequestWithCrc(SH_CMD_WRITE_SUBBLOCK, 2, 36, data, 0)),
              failed(SL_ERR_CRC_OR_RANGE));
    EXPECT_EQ(exchange(writeRequest(SH_CMD_WRITE_SUBBLOCK, 2, 36, data)), kOk);
    EXPECT_EQ(flashBytes(36 * 512, 512), data);
}

TEST_F(SubBlockTest, BlockNumberUsesBits12To0WithoutRedirection) {
    FW_INDEX = SL_FW_INDEX_SLOT1;
    const Bytes data = pattern(512, 31);
    // 0x2000 | 20: bit 13 is dropped, giving block 20 (no shift to slot 2).
    EXPECT_EQ(exchange(sub(0x2000 | 20, data)), kOk);
    EXPECT_EQ(flashBytes(20 * 512, 512), data);
}

TEST_F(SubBlockTest, FailedWriteDropsTheBlockAndAnswersTheStatus) {
    const Bytes data = pattern(512, 40);
    fillWithStale();
    EXPECT_EQ(exchange(sub(10, data)), failed(SL_ERR_CRC_OR_RANGE));
    EXPECT_EQ(sendBufferPrefix(12), failed(SL_ERR_CRC_OR_RANGE) + Bytes(4, 0xEE));
    EXPECT_EQ(g_SubBlockWrOffset, 0);
    EXPECT_EQ(exchange(sub(64, data)), failed(SL_ERR_CRC_OR_RANGE));
    EXPECT_EQ(flashBytes(0, SL_FLASH_END), original);
    // A success clears bytes 8-11.
    fillWithStale();
    exchange(sub(24, pattern(32, 1)));
    EXPECT_EQ(sendBufferPrefix(12), kOk + Bytes(4, 0));
}

TEST_F(SubBlockTest, StartOfANewBlockFillsTheAccumulatorWithFF) {
    std::memset(g_SubBlockWrData, 0x00, sizeof g_SubBlockWrData);
    exchange(sub(24, pattern(32, 50)));
    EXPECT_EQ(Bytes(g_SubBlockWrData + 32, g_SubBlockWrData + 512), Bytes(480, 0xFF));
}

TEST_F(SubBlockTest, AccumulatorNeverWrittenPastItsEnd) {
    // A broken offset (not reachable through the protocol) starts a new block instead of
    // writing behind the accumulator.
    for (uint16_t off : {512, 600, 0xFFFF}) {
        SCOPED_TRACE(off);
        g_SubBlockWrOffset = off;
        const Bytes data = pattern(64, off);
        EXPECT_EQ(exchange(sub(24, data)), kOk);
        EXPECT_EQ(g_SubBlockWrOffset, 64);
        EXPECT_EQ(Bytes(g_SubBlockWrData, g_SubBlockWrData + 64), data);
    }
}

}  // namespace
}  // namespace coretest
