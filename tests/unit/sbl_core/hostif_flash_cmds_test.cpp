// The flash commands through the command processor: data responses with their lengths and
// CRCs, status responses, request CRCs, and the bytes left behind short responses.
#include <cstring>

#include "core_fixture.h"
#include "sl_hostif.h"

namespace coretest {
namespace {

// Sends read, write and erase requests through exchange() and compares three things: the answer,
// the bytes in the send buffer behind it, and the flash. The fixture fills the flash with a
// pattern and keeps a copy in original, so refused writes and erases can be shown to change
// nothing. Tests that change the flash on purpose must take that copy again or put the pattern
// back before they compare. This helper builds the 8-byte answer they expect: 0x55, the command,
// length 4 in little-endian order, then the status word.
Bytes statusResponse(uint8_t cmd, uint32_t status) {
    Bytes b{0x55, cmd, 4, 0, 0, 0, 0, 0};
    putLe32(b, 4, status);
    return b;
}

class FlashCmdTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Patterned content makes a read from a wrong address show up, which blank flash would
        // hide.
        putFlash(0, pattern(SL_FLASH_END, 42));
        original = flashBytes(0, SL_FLASH_END);
    }
    // What an earlier response left in the buffer.
    void fillStale() { std::memset(sendBuff.buffer, 0xEE, sizeof sendBuff.buffer); }
    Bytes stale(size_t n) { return Bytes(n, 0xEE); }
    // Compares the whole flash, so a stray write outside the addressed block or page is caught
    // too.
    bool flashUnchanged() { return flashBytes(0, SL_FLASH_END) == original; }

    Bytes original;
};

// A data response: header with length = whole response, data, CRC over header and data; the
// byte count given to the transport is length + 4.
void expectDataResponse(const Bytes& r, uint8_t cmd, const Bytes& data) {
    // For a 512-byte block the length is 4 + 512 + 4 = 520 and the response has 524 bytes. The CRC
    // sits at offset 516; the last four bytes lie beyond the stated length and are not compared.
    const size_t length = 4 + data.size() + 4;
    // Keeps the indexing below in bounds. A failure here leaves this helper, not the test that
    // called it.
    ASSERT_EQ(r.size(), length + 4);
    EXPECT_EQ(r[0], 0x55);
    EXPECT_EQ(r[1], cmd);
    EXPECT_EQ(le16(r, 2), length);
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 4 + data.size()), data);
    EXPECT_EQ(le32(r, 4 + data.size()), refCrc32({r.data(), 4 + data.size()}));
}

TEST_F(FlashCmdTest, ReadBlock) {
    // The first block, the first block of slot 1 (16 * 512 = 0x2000) and the last block of the
    // flash.
    for (uint16_t nr : {0, 16, 63}) {
        SCOPED_TRACE(nr);
        const Bytes r = exchange(shortRequest(SH_CMD_READ_BLOCK, 0x5A, nr));
        expectDataResponse(r, SH_CMD_READ_BLOCK, flashBytes(nr * 512u, 512));
        // 0x0208 is 520, low byte first.
        EXPECT_EQ(r[2], 0x08);
        EXPECT_EQ(r[3], 0x02);
    }
    // Block 64 would start at 64 * 512 = 0x8000, just past the last byte of the flash.
    EXPECT_EQ(exchange(shortRequest(SH_CMD_READ_BLOCK, 0, 64)),
              statusResponse(SH_CMD_READ_BLOCK, SL_ERR_CRC_OR_RANGE));
    EXPECT_EQ(exchange(shortRequest(SH_CMD_READ_BLOCK, 0, 0xFFFF)),
              statusResponse(SH_CMD_READ_BLOCK, SL_ERR_CRC_OR_RANGE));
}

TEST_F(FlashCmdTest, ReadBlockNeverRedirects) {
    // With this index WRITE_BLOCK shifts slot-1 blocks by 24, so a redirected read would return
    // block 44 instead of 20.
    FW_INDEX = SL_FW_INDEX_SLOT1;
    const Bytes r = exchange(shortRequest(SH_CMD_READ_BLOCK, 0, 20));
    expectDataResponse(r, SH_CMD_READ_BLOCK, flashBytes(20 * 512, 512));
}

TEST_F(FlashCmdTest, PageRead) {
    for (uint16_t nr : {0, 128, 511}) {
        SCOPED_TRACE(nr);
        const Bytes r = exchange(shortRequest(SH_CMD_PAGE_READ, 0, nr));
        expectDataResponse(r, SH_CMD_PAGE_READ, flashBytes(nr * 64u, 64));
        EXPECT_EQ(le16(r, 2), 72);
    }
    EXPECT_EQ(exchange(shortRequest(SH_CMD_PAGE_READ, 0, 512)),
              statusResponse(SH_CMD_PAGE_READ, SL_ERR_CRC_OR_RANGE));
}

TEST_F(FlashCmdTest, ReadSubBlock) {
    // Bits 7-6 of subBlockNr choose the size, 32 << n, and bits 5-1 the index, so offset = index *
    // size. 0x4E has n = 1 and index 7: 64 bytes at 448. 0x50 has index 8, which gives offset 512,
    // the end of the block, and is refused.
    struct Case {
        uint8_t subBlockNr;
        uint32_t size;    // 0: refused
        uint32_t offset;  // within the block
    };
    const Case cases[] = {
        {0x00, 32, 0},
        {0x02, 32, 32},
        {0x1E, 32, 480},
        {0x01, 32, 0},  // bit 0 ignored
        {0x40, 64, 0},
        {0x43, 64, 64},
        {0x4E, 64, 448},
        {0x80, 128, 0},
        {0x86, 128, 384},
        {0xC0, 256, 0},
        {0xC2, 256, 256},
        {0xC3, 256, 256},
        // Sub-blocks reaching beyond the block are refused.
        {0x20, 0, 0},
        {0x3E, 0, 0},
        {0x50, 0, 0},
        {0x88, 0, 0},
        {0xC4, 0, 0},
        {0xFE, 0, 0},
    };
    // A block other than 0 shows that the block number enters the address as well as the sub-block
    // offset.
    const uint16_t block = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sub_block_nr 0x" << std::hex << int{c.subBlockNr});
        const Bytes r = exchange(shortRequest(SH_CMD_READ_SUBBLOCK, c.subBlockNr, block));
        if (c.size == 0) {
            EXPECT_EQ(r, statusResponse(SH_CMD_READ_SUBBLOCK, SL_ERR_CRC_OR_RANGE));
            continue;
        }
        expectDataResponse(r, SH_CMD_READ_SUBBLOCK, flashBytes(block * 512 + c.offset, c.size));
    }
    // The sub-block number is valid here; the block number alone causes the refusal.
    EXPECT_EQ(exchange(shortRequest(SH_CMD_READ_SUBBLOCK, 0xC2, 64)),
              statusResponse(SH_CMD_READ_SUBBLOCK, SL_ERR_CRC_OR_RANGE));
    // 0xC2: the second 256 bytes with length 264.
    const Bytes r = exchange(shortRequest(SH_CMD_READ_SUBBLOCK, 0xC2, 0));
    EXPECT_EQ(le16(r, 2), 264);
}

TEST_F(FlashCmdTest, WriteBlockStatusPaths) {
    eraseAllFlash();
    // The copy from SetUp holds the pattern, so it is taken again after the erase; otherwise
    // flashUnchanged() would fail for every row.
    original = flashBytes(0, SL_FLASH_END);
    const Bytes data = pattern(512, 77);
    const Bytes good = writeRequest(SH_CMD_WRITE_BLOCK, 0, 18, data);
    Bytes badCrc = good;
    // The request is a 4-byte header, 512 data bytes and the CRC, so byte 516 is the first CRC
    // byte.
    badCrc[516] ^= 1;
    Bytes badData = good;
    // Byte 100 is data byte 96; the CRC still belongs to the unchanged data.
    badData[100] ^= 0x80;
    struct Case {
        const char* what;
        Bytes request;
        uint32_t status;
    };
    // With crc_check 1 the CRC field must be 0, so even the true CRC is refused. With crc_check 2
    // the CRC is still compared. Blocks below 16 lie in front of slot 1 and are refused like those
    // past the end.
    const Case cases[] = {
        {"CRC mismatch", badCrc, SL_ERR_CRC_OR_RANGE},
        {"data changed after the CRC", badData, SL_ERR_CRC_OR_RANGE},
        {"crc_check 1 with the true CRC", writeRequestWithCrc(0xA6, 1, 18, data, le32(good, 516)),
         SL_ERR_CRC_OR_RANGE},
        {"crc_check 1 with CRC 1", writeRequestWithCrc(0xA6, 1, 18, data, 1), SL_ERR_CRC_OR_RANGE},
        {"crc_check 2 needs the CRC", writeRequestWithCrc(0xA6, 2, 18, data, 0),
         SL_ERR_CRC_OR_RANGE},
        {"block 15", writeRequest(0xA6, 0, 15, data), SL_ERR_CRC_OR_RANGE},
        {"block 0", writeRequest(0xA6, 0, 0, data), SL_ERR_CRC_OR_RANGE},
        {"block 64", writeRequest(0xA6, 0, 64, data), SL_ERR_CRC_OR_RANGE},
        {"block 0xFFFF", writeRequest(0xA6, 0, 0xFFFF, data), SL_ERR_CRC_OR_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the exchange, because the response is built in this same buffer.
        fillStale();
        EXPECT_EQ(exchange(c.request), statusResponse(SH_CMD_WRITE_BLOCK, c.status));
        EXPECT_EQ(sendBufferPrefix(12), statusResponse(SH_CMD_WRITE_BLOCK, c.status) + stale(4))
            << "a failure leaves bytes 8-11 alone";
        EXPECT_TRUE(flashUnchanged());
    }
    struct Ok {
        const char* what;
        Bytes request;
        uint16_t block;
    };
    // The rows write the same data, so each takes its own block; otherwise a later row could pass
    // on what an earlier one left.
    const Ok oks[] = {
        {"checked CRC", good, 18},
        {"crc_check 1 with CRC 0", writeRequestWithCrc(0xA6, 1, 20, data, 0), 20},
        {"crc_check 2 with the CRC", writeRequest(0xA6, 2, 22, data), 22},
    };
    for (const Ok& c : oks) {
        SCOPED_TRACE(c.what);
        fillStale();
        EXPECT_EQ(exchange(c.request), statusResponse(SH_CMD_WRITE_BLOCK, 0));
        EXPECT_EQ(sendBufferPrefix(12), statusResponse(SH_CMD_WRITE_BLOCK, 0) + Bytes(4, 0))
            << "success also clears bytes 8-11";
        EXPECT_EQ(flashBytes(c.block * 512u, 512), data);
    }
}

TEST_F(FlashCmdTest, PageWrite) {
    eraseAllFlash();
    const Bytes data = pattern(64, 5);
    fillStale();
    // Success is answered with a bare header of length 0, while a failure adds the status word.
    // Page 128 starts at 128 * 64 = 0x2000, the first byte of slot 1.
    EXPECT_EQ(exchange(writeRequest(SH_CMD_PAGE_WRITE, 0, 128, data)), (Bytes{0x55, 0xAA, 0, 0}));
    EXPECT_EQ(sendBufferPrefix(8), (Bytes{0x55, 0xAA, 0, 0, 0, 0, 0, 0}))
        << "the status word 0 stands behind the header";
    EXPECT_EQ(flashBytes(0x2000, 64), data);

    EXPECT_EQ(exchange(writeRequestWithCrc(SH_CMD_PAGE_WRITE, 1, 129, data, 0)),
              (Bytes{0x55, 0xAA, 0, 0}));
    EXPECT_EQ(flashBytes(0x2040, 64), data);

    // Two pages have been programmed by now, so the refusals are compared with this newer state.
    original = flashBytes(0, SL_FLASH_END);
    Bytes bad = writeRequest(SH_CMD_PAGE_WRITE, 0, 130, data);
    // The CRC follows 4 + 64 bytes, so byte 70 is part of the CRC field (68 to 71).
    bad[70] ^= 0x10;
    struct Case {
        const char* what;
        Bytes request;
        uint32_t status;
    };
    // The status tells the refusals apart: a bad CRC gives SL_ERR_CRC_OR_RANGE, a page in front of
    // slot 1 gives ERR_ISP_INVALID_SECTOR.
    const Case cases[] = {
        {"CRC mismatch", bad, SL_ERR_CRC_OR_RANGE},
        {"crc_check 1, CRC not 0", writeRequestWithCrc(0xAA, 1, 130, data, 5), SL_ERR_CRC_OR_RANGE},
        {"page 127", writeRequest(0xAA, 0, 127, data), ERR_ISP_INVALID_SECTOR},
        {"page 0", writeRequest(0xAA, 0, 0, data), ERR_ISP_INVALID_SECTOR},
        // Beyond the flash: no guard of its own, the boot ROM's status comes back.
        {"page 512", writeRequest(0xAA, 0, 512, data), chip::INVALID_SECTOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchange(c.request), statusResponse(SH_CMD_PAGE_WRITE, c.status));
        EXPECT_TRUE(flashUnchanged());
    }
}

TEST_F(FlashCmdTest, PageAndSectorEraseSuccessLeavesStaleStatusBytes) {
    struct Case {
        const char* what;
        Bytes request;
        uint32_t status;  // 0: header only
        uint32_t erased;  // first byte erased on success
        uint32_t bytes;
    };
    // Pages are 64 bytes and sectors 1024, so page 128 and sector 8 both start at 0x2000; anything
    // lower is refused. The 0xFF in the sector 8 row shows that the second request byte does not
    // matter there.
    const Case cases[] = {
        {"page 128", shortRequest(SH_CMD_PAGE_ERASE, 0, 128), 0, 0x2000, 64},
        {"page 511", shortRequest(SH_CMD_PAGE_ERASE, 0, 511), 0, 0x7FC0, 64},
        {"page 127", shortRequest(SH_CMD_PAGE_ERASE, 0, 127), ERR_ISP_INVALID_SECTOR, 0, 0},
        {"page 512", shortRequest(SH_CMD_PAGE_ERASE, 0, 512), chip::INVALID_SECTOR, 0, 0},
        {"sector 8", shortRequest(SH_CMD_SECTOR_ERASE, 0xFF, 8), 0, 0x2000, 1024},
        {"sector 31", shortRequest(SH_CMD_SECTOR_ERASE, 0, 31), 0, 0x7C00, 1024},
        {"sector 0", shortRequest(SH_CMD_SECTOR_ERASE, 0, 0), ERR_ISP_INVALID_SECTOR, 0, 0},
        {"sector 1", shortRequest(SH_CMD_SECTOR_ERASE, 0, 1), ERR_ISP_INVALID_SECTOR, 0, 0},
        {"sector 7", shortRequest(SH_CMD_SECTOR_ERASE, 0, 7), ERR_ISP_INVALID_SECTOR, 0, 0},
        {"sector 32", shortRequest(SH_CMD_SECTOR_ERASE, 0, 32), chip::INVALID_SECTOR, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Page 128 lies inside sector 8, so without this reload the earlier erase would still show
        // when a later row is compared with original.
        putFlash(0, original);
        fillStale();
        const Bytes r = exchange(c.request);
        if (c.status == 0) {
            EXPECT_EQ(r, (Bytes{0x55, c.request[0], 0, 0}));
            // Bytes 4-7 keep their old content, unlike PAGE_WRITE, which puts a zero status word
            // there. A host must not read a status behind a header of length 0.
            EXPECT_EQ(sendBufferPrefix(8), (Bytes{0x55, c.request[0], 0, 0}) + stale(4));
            // The expected flash is the pattern with just the addressed range blank, so erasing
            // too much fails as well as erasing too little.
            Bytes expect = original;
            std::fill(expect.begin() + c.erased, expect.begin() + c.erased + c.bytes, 0xFF);
            EXPECT_EQ(flashBytes(0, SL_FLASH_END), expect);
        } else {
            EXPECT_EQ(r, statusResponse(c.request[0], c.status));
            EXPECT_TRUE(flashUnchanged());
        }
    }
}

}  // namespace
}  // namespace coretest
