// Slot choice of the block-write path: which slot keeps its image when a new image starts at
// block 16 or an upload is resumed at a later slot-1 block after a start, the redirection of
// later blocks, and the refusals while slot 2 is the target.
#include "core_fixture.h"
#include "sbl_state.h"
#include "sl_hostif.h"

namespace coretest {
namespace {

enum class Slot { Erased, Valid, BadCrc, VersionZero };

class SlotTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        eraseAllFlash();
    }
    void place(uint32_t base, Slot s, uint32_t version) {
        if (s == Slot::Erased) {
            return;
        }
        ImageParams params;
        params.size = 0x1000;
        params.version = s == Slot::VersionZero ? 0 : version;
        params.seed = base;
        Bytes img = makeImage(params);
        if (s == Slot::BadCrc) {
            img[0x800] ^= 0x01;
        }
        putFlash(base, img);
    }
    // A new start of the boot loader: its variables as the start-up leaves them.
    void restart() {
        qvt_test::clearBootLoaderState();
        qvt_test::startHostInterface();
    }
    Bytes writeBlock(uint16_t nr, const Bytes& data, bool goodCrc = true) {
        Bytes req = writeRequest(SH_CMD_WRITE_BLOCK, 0, nr, data);
        if (!goodCrc) {
            req[516] ^= 0xFF;
        }
        return exchange(req);
    }
};

Bytes status(uint32_t s) {
    Bytes b{0x55, 0xA6, 4, 0, 0, 0, 0, 0};
    putLe32(b, 4, s);
    return b;
}

TEST_F(SlotTest, ChoiceTable) {
    struct Case {
        const char* what;
        Slot s1;
        uint32_t v1;
        Slot s2;
        uint32_t v2;
        uint8_t before;  // FW_INDEX before the write
        uint8_t after;
    };
    const Case cases[] = {
        {"slot 2 erased counts as valid with version 0xFFFFFFFF", Slot::Valid, 1, Slot::Erased, 0,
         0, 2},
        {"slot 1 newer than slot 2", Slot::Valid, 5, Slot::Valid, 3, 0, 1},
        {"equal versions keep slot 2", Slot::Valid, 3, Slot::Valid, 3, 0, 2},
        {"slot 2 newer", Slot::Valid, 3, Slot::Valid, 5, 0, 2},
        {"slot 2 with a wrong CRC", Slot::Valid, 3, Slot::BadCrc, 9, 0, 1},
        {"slot 2 with version 0", Slot::Valid, 3, Slot::VersionZero, 0, 0, 1},
        {"slot 1 with a wrong CRC", Slot::BadCrc, 9, Slot::Valid, 3, 1, 2},
        {"slot 1 with version 0", Slot::VersionZero, 0, Slot::Valid, 3, 0, 2},
        {"neither valid keeps 0", Slot::BadCrc, 1, Slot::VersionZero, 0, 0, 0},
        {"neither valid keeps 1", Slot::VersionZero, 0, Slot::BadCrc, 1, 1, 1},
        {"neither valid keeps 2", Slot::BadCrc, 1, Slot::BadCrc, 1, 2, 2},
        {"both erased", Slot::Erased, 0, Slot::Erased, 0, 0, 2},
    };
    const Bytes data = pattern(512, 17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eraseAllFlash();
        place(SL_BOOTAPP_ADDR1, c.s1, c.v1);
        place(SL_BOOTAPP_ADDR2, c.s2, c.v2);
        FW_INDEX = c.before;
        const Bytes slot1Before = flashBytes(0x2000, 0x3000);
        const Bytes slot2Before = flashBytes(0x5000, 0x3000);
        EXPECT_EQ(writeBlock(16, data), status(0));
        EXPECT_EQ(FW_INDEX, c.after);
        if (c.after == 1) {
            EXPECT_EQ(flashBytes(0x2000, 0x3000), slot1Before) << "slot 1 kept";
            EXPECT_EQ(flashBytes(40 * 512, 512), data);
        } else {
            EXPECT_EQ(flashBytes(0x5000, 0x3000), slot2Before) << "slot 2 kept";
            EXPECT_EQ(flashBytes(16 * 512, 512), data);
        }
    }
}

TEST_F(SlotTest, RedirectionToSlot2AppliesToEveryLaterBlock) {
    place(SL_BOOTAPP_ADDR1, Slot::Valid, 5);
    place(SL_BOOTAPP_ADDR2, Slot::Valid, 3);
    const Bytes slot1 = flashBytes(0x2000, 0x3000);
    const Bytes data = pattern(512, 1);
    EXPECT_EQ(writeBlock(16, data), status(0));
    ASSERT_EQ(FW_INDEX, SL_FW_INDEX_SLOT1);
    for (uint16_t nr = 17; nr < 40; ++nr) {
        SCOPED_TRACE(nr);
        const Bytes d = pattern(512, nr);
        EXPECT_EQ(writeBlock(nr, d), status(0));
        EXPECT_EQ(flashBytes((nr + 24) * 512u, 512), d);
    }
    EXPECT_EQ(flashBytes(0x2000, 0x3000), slot1);
    // Block 40 is shifted to 64, beyond the flash.
    EXPECT_EQ(writeBlock(40, data), status(SL_ERR_CRC_OR_RANGE));
    // Blocks below slot 1 would be shifted into slot 1, over the kept image: refused.
    for (uint16_t nr : {0, 8, 15}) {
        EXPECT_EQ(writeBlock(nr, data), status(SL_ERR_CRC_OR_RANGE)) << nr;
    }
    EXPECT_EQ(flashBytes(0x2000, 0x3000), slot1);
    EXPECT_EQ(FW_INDEX, SL_FW_INDEX_SLOT1);
}

TEST_F(SlotTest, ChoiceIsMadeEvenWhenTheRequestCrcIsWrong) {
    place(SL_BOOTAPP_ADDR1, Slot::Valid, 5);
    place(SL_BOOTAPP_ADDR2, Slot::Valid, 3);
    const Bytes before = flashBytes(0, SL_FLASH_END);
    EXPECT_EQ(writeBlock(16, pattern(512, 2), false), status(SL_ERR_CRC_OR_RANGE));
    EXPECT_EQ(FW_INDEX, SL_FW_INDEX_SLOT1);
    EXPECT_EQ(flashBytes(0, SL_FLASH_END), before);
}

// Once decided, the choice stands for the later blocks (here one that a new choice would send
// to slot 2).
TEST_F(SlotTest, ADecidedChoiceStandsAndFwIndex2DoesNotShift) {
    place(SL_BOOTAPP_ADDR1, Slot::Valid, 5);
    place(SL_BOOTAPP_ADDR2, Slot::Valid, 3);
    FW_INDEX = SL_FW_INDEX_SLOT2;
    const Bytes data = pattern(512, 3);
    EXPECT_EQ(writeBlock(18, data), status(0));
    EXPECT_EQ(FW_INDEX, SL_FW_INDEX_SLOT2);
    EXPECT_EQ(flashBytes(18 * 512, 512), data);
    // With no decision yet, nothing shifts either.
    FW_INDEX = SL_FW_INDEX_NONE;
    EXPECT_EQ(writeBlock(44, data), status(0));
    EXPECT_EQ(flashBytes(44 * 512, 512), data);
}

// Right after a start FW_INDEX is 0: the first WRITE_BLOCK of a slot-1 block (16..39) makes
// the choice of block 16 before its redirection, as for a host that resumes an interrupted
// upload. Blocks outside slot 1 make none.
TEST_F(SlotTest, FirstSlot1BlockAfterAStartDecides) {
    struct Case {
        const char* what;
        Slot s1;
        uint32_t v1;
        Slot s2;
        uint32_t v2;
        uint16_t block;
        bool goodCrc;
        uint8_t after;     // FW_INDEX after the write
        uint32_t status;   // status word of the answer
        uint16_t written;  // block written on success
    };
    const Case cases[] = {
        {"slot 2 lower version: to slot 2", Slot::Valid, 5, Slot::Valid, 3, 18, true, 1, 0, 42},
        {"slot 2 with a wrong CRC: to slot 2", Slot::Valid, 3, Slot::BadCrc, 9, 39, true, 1, 0, 63},
        {"slot 2 erased: to slot 1", Slot::Valid, 1, Slot::Erased, 0, 25, true, 2, 0, 25},
        {"slot 2 newer: to slot 1", Slot::Valid, 3, Slot::Valid, 5, 30, true, 2, 0, 30},
        {"slot 1 with a wrong CRC: to slot 1", Slot::BadCrc, 9, Slot::Valid, 3, 22, true, 2, 0, 22},
        {"neither valid: stays 0", Slot::BadCrc, 1, Slot::VersionZero, 0, 26, true, 0, 0, 26},
        {"a wrong request CRC still decides", Slot::Valid, 5, Slot::Valid, 3, 17, false, 1,
         SL_ERR_CRC_OR_RANGE, 0},
        {"block 40 is no slot-1 block", Slot::Valid, 5, Slot::Valid, 3, 40, true, 0, 0, 40},
        {"block 15 is no slot-1 block", Slot::Valid, 5, Slot::Valid, 3, 15, true, 0,
         SL_ERR_CRC_OR_RANGE, 0},
    };
    const Bytes data = pattern(512, 19);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        eraseAllFlash();
        place(SL_BOOTAPP_ADDR1, c.s1, c.v1);
        place(SL_BOOTAPP_ADDR2, c.s2, c.v2);
        Bytes expected = flashBytes(0, SL_FLASH_END);
        if (c.status == 0) {
            const uint32_t at = c.written * 512u;
            if (at % 1024 == 0) {
                std::fill_n(expected.begin() + at, 1024, 0xFF);
            }
            std::copy(data.begin(), data.end(), expected.begin() + at);
        }
        EXPECT_EQ(writeBlock(c.block, data, c.goodCrc), status(c.status));
        EXPECT_EQ(FW_INDEX, c.after);
        EXPECT_EQ(flashBytes(0, SL_FLASH_END), expected);
    }
}

// The choice runs once per start: later slot-1 blocks keep it, even one with neither slot
// valid, until block 16 decides anew or the boot loader starts again.
TEST_F(SlotTest, ChoiceIsMadeOncePerStartAndAnewByBlock16) {
    place(SL_BOOTAPP_ADDR1, Slot::BadCrc, 1);
    place(SL_BOOTAPP_ADDR2, Slot::VersionZero, 0);
    EXPECT_EQ(writeBlock(26, pattern(512, 26)), status(0));
    EXPECT_EQ(FW_INDEX, SL_FW_INDEX_NONE);
    // The slots change (as when the image being written becomes valid): no new choice.
    place(SL_BOOTAPP_ADDR1, Slot::Valid, 5);
    place(SL_BOOTAPP_ADDR2, Slot::Valid, 3);
    EXPECT_EQ(writeBlock(28, pattern(512, 28)), status(0));
    EXPECT_EQ(FW_INDEX, SL_FW_INDEX_NONE);
    EXPECT_EQ(flashBytes(28 * 512, 512), pattern(512, 28));
    // Block 16 decides anew: slot 1 is kept, the block goes to 40.
    const Bytes slot1 = flashBytes(0x2000, 0x3000);
    EXPECT_EQ(writeBlock(16, pattern(512, 16)), status(0));
    EXPECT_EQ(FW_INDEX, SL_FW_INDEX_SLOT1);
    EXPECT_EQ(flashBytes(40 * 512, 512), pattern(512, 16));
    // After a new start (slot 2 no longer valid) the first slot-1 block decides again.
    restart();
    ASSERT_EQ(FW_INDEX, SL_FW_INDEX_NONE);
    EXPECT_EQ(writeBlock(30, pattern(512, 30)), status(0));
    EXPECT_EQ(FW_INDEX, SL_FW_INDEX_SLOT1);
    EXPECT_EQ(flashBytes(54 * 512, 512), pattern(512, 30));
    EXPECT_EQ(flashBytes(0x2000, 0x3000), slot1);
}

}  // namespace
}  // namespace coretest
