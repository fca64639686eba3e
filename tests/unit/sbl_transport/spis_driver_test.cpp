// The SPI slave driver: slave-select decoding and the generic callback-driven transfer step.
#include <algorithm>
#include <array>
#include <vector>

#include "qvt_hal.h"
#include "qvt_regs.h"
#include "spis_qvt.h"
#include "transport_fixture.h"

namespace transport_test {
namespace {

// Whatever else the word holds, the decoder must give one number, so when several selects are
// asserted at once the highest-numbered one is reported.
TEST(SpisFindSselTest, HighestAssertedSelectWins) {
    struct Case {
        uint32_t rxdat;
        uint8_t ssel;
    };
    // The selects sit in bits 19:16 and are active low: 0x9 is 1001, so bits 1 and 2 are clear and
    // the answer is 2. With nothing asserted the answer is 0, the same as for SSEL0 alone, so the
    // return value does not tell those two apart.
    const Case cases[] = {
        {0x000F0000, 0},  // none asserted
        {0x00090000, 2},  // SSEL1 and SSEL2 asserted
        {0x000E0000, 0},  // SSEL0
        {0x000D0000, 1},  // SSEL1
        {0x00070000, 3},  // SSEL3
        {0x00000000, 3},  // all asserted
        {0x001F00A5, 0},  // data and start-of-transfer bits do not count
        {0x001B00A5, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Chip_SPIS_FindSSEL(QVT_SPI0, c.rxdat), c.ssel) << std::hex << c.rxdat;
    }
}

TEST(SpisFindSselTest, EverySelectPatternAgreesWithScan) {
    for (uint32_t bits = 0; bits < 16; ++bits) {
        uint8_t expected = 0;
        // The scan runs upwards and lets each clear bit overwrite the last one, which leaves the
        // highest. For bits = 6 (0110), selects 0 and 3 are asserted and expected ends as 3.
        for (uint8_t n = 0; n < 4; ++n) {
            if ((bits & (1u << n)) == 0) {
                expected = n;
            }
        }
        EXPECT_EQ(Chip_SPIS_FindSSEL(QVT_SPI0, (bits << 16) | 0xFFFF), expected) << bits;
    }
}

// Records the callbacks of one generic transfer; `refill` supplies more receive room.
struct Recorder {
    int asserts = 0;
    int deasserts = 0;
    int sends = 0;
    int recvs = 0;
    // Null means the receive callback gives no room.
    uint8_t* refill = nullptr;
    uint16_t refillCount = 0;
};
// The driver's callbacks are plain functions that get only the transfer, so they reach the running
// test's recorder through this pointer. It is valid only between SetUp and TearDown.
Recorder* g_rec = nullptr;

void onAssert(SPIS_XFER_T*) {
    ++g_rec->asserts;
}
void onDeassert(SPIS_XFER_T*) {
    ++g_rec->deasserts;
}
void onSend(SPIS_XFER_T*) {
    ++g_rec->sends;
}
// Hands over the extra buffer once. Clearing refill keeps a later call from pointing the transfer
// back at the start of the same buffer and overwriting what was stored there.
void onRecv(SPIS_XFER_T* x) {
    ++g_rec->recvs;
    if (g_rec->refill != nullptr) {
        x->pRXData8 = g_rec->refill;
        x->rxCount = g_rec->refillCount;
        g_rec->refill = nullptr;
    }
}
// The initialiser is positional and the four functions share one signature, so swapping two of
// them would still compile and would count the wrong events.
const SPIS_CALLBACKS_T kRecordingCallbacks = {onAssert, onSend, onRecv, onDeassert};

class SpisGenericTest : public TransportTest {
  protected:
    // The base set-up must come first, because it attaches and powers the chip that bringUpSpi
    // configures. Passing false leaves out startHostIfSPI, so the tests step the generic driver
    // themselves.
    void SetUp() override {
        TransportTest::SetUp();
        bringUpSpi(false);
        g_rec = &rec;
    }
    void TearDown() override {
        g_rec = nullptr;
        TransportTest::TearDown();
    }

    // Runs one master transfer in which the first poll makes the whole blocking driver call. If
    // the cycle budget runs out inside that call, the exception skips the assignment and
    // lastResult keeps its old value. A test that calls this more than once must clear stopped
    // first, or the driver is not run again.
    SpiRun blockingTransfer(const std::vector<uint8_t>& tx) {
        return spiTransfer(tx, kSpiNominalHz, [this] {
            if (!stopped) {
                lastResult = Chip_SPIS_XferBlocking(QVT_SPI0, &xfer);
                stopped = true;
            } else {
                chip.advance(100);  // let the master finish without the firmware
            }
        });
    }

    Recorder rec;
    SPIS_XFER_T xfer{&kRecordingCallbacks, {nullptr}, {nullptr}, 0, 0, 0, 0, 0};
    // Starts at a value other than the 0 expected on success, so a call that never returned cannot
    // pass for a good one.
    uint32_t lastResult = 0xFFFFFFFF;
    bool stopped = false;
};

TEST_F(SpisGenericTest, BlockingTransferMovesItemsBothWays) {
    std::array<uint8_t, 8> rx{};
    const std::array<uint8_t, 8> tx = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    xfer.pRXData8 = rx.data();
    xfer.rxCount = rx.size();
    xfer.pTXData8 = const_cast<uint8_t*>(tx.data());
    xfer.txCount = tx.size();
    const std::vector<uint8_t> mosi = pattern(8, 40);

    const SpiRun run = blockingTransfer(mosi);

    EXPECT_EQ(lastResult, 0u);
    EXPECT_TRUE(std::equal(rx.begin(), rx.end(), mosi.begin()));
    EXPECT_TRUE(std::equal(tx.begin(), tx.end(), run.result.rx.begin()));
    EXPECT_EQ(xfer.dataRXferred, 8);
    EXPECT_EQ(xfer.dataTXferred, 8);
    EXPECT_EQ(xfer.rxCount, 0);
    EXPECT_EQ(xfer.txCount, 0);
    EXPECT_EQ(xfer.sselNum, 0);
    EXPECT_EQ(rec.asserts, 1);
    EXPECT_EQ(rec.deasserts, 1);
    // Room and frames are both eight, so the driver never has to ask for more room.
    EXPECT_EQ(rec.recvs, 0);
}

TEST_F(SpisGenericTest, ItemWidthFollowsTheFrameLength) {
    struct Case {
        uint32_t txctrl;  // frame length - 1 in bits 27:24
        bool wide;        // 16-bit items
    };
    // The field holds the length minus one: 7 means 8 bits, 8 means 9 bits, the shortest frame
    // that needs a 16-bit item, and 0xF means 16 bits.
    const Case cases[] = {{0x07000000, false}, {0x08000000, true}, {0x0F000000, true}};
    verdict.allow("guestErrors", "frames of 9 and 16 bits, which the bridge's master never sends");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.txctrl);
        chip.write(QVT_SPI0_BASE + 0x20, 4, c.txctrl);
        std::array<uint16_t, 4> rx;
        rx.fill(0xEEEE);
        const std::array<uint16_t, 4> tx = {0x0111, 0x0122, 0x0133, 0x0144};
        // All cases share one fixture object, so counters, transfer and stopped flag are put back
        // before each run.
        rec = Recorder{};
        xfer = SPIS_XFER_T{&kRecordingCallbacks, {nullptr}, {nullptr}, 2, 2, 0, 0, 0};
        xfer.pRXData16 = rx.data();
        xfer.pTXData16 = const_cast<uint16_t*>(tx.data());
        stopped = false;

        blockingTransfer({0x5A, 0xA5});

        // Two items either way; 8-bit items fill only the low half of each 16-bit slot pair.
        EXPECT_EQ(xfer.dataRXferred, 2);
        EXPECT_EQ(xfer.dataTXferred, 2);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(rx.data());
        if (c.wide) {
            // Only the low byte is compared, because the master sends 8-bit frames even when the
            // slave is set for wider ones.
            EXPECT_EQ(rx[0] & 0xFF, 0x5A);
            EXPECT_EQ(rx[1] & 0xFF, 0xA5);
            EXPECT_EQ(rx[2], 0xEEEE);
        } else {
            EXPECT_EQ(bytes[0], 0x5A);
            EXPECT_EQ(bytes[1], 0xA5);
            // Both bytes went into rx[0], so the second slot must still hold the fill value.
            EXPECT_EQ(rx[1], 0xEEEE);
        }
    }
}

TEST_F(SpisGenericTest, ReceiveRoomFromCallbackOrFramesDropped) {
    struct Case {
        bool refill;
        size_t storedInFirst;
        size_t storedInSecond;
    };
    // Six frames meet room for four. With a refill the last two go to the second buffer and the
    // total is 6; without one they are dropped and the total stays 4.
    const Case cases[] = {{true, 4, 2}, {false, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refill ? "callback gives room" : "callback gives none");
        std::array<uint8_t, 8> first;
        std::array<uint8_t, 8> second;
        first.fill(0xEE);
        second.fill(0xEE);
        rec = Recorder{};
        rec.refill = c.refill ? second.data() : nullptr;
        rec.refillCount = 4;
        xfer = SPIS_XFER_T{&kRecordingCallbacks, {first.data()}, {nullptr}, 4, 0, 0, 0, 0};
        stopped = false;
        const std::vector<uint8_t> mosi = pattern(6, 60);

        blockingTransfer(mosi);

        EXPECT_TRUE(std::equal(first.begin(), first.begin() + 4, mosi.begin()));
        EXPECT_TRUE(std::all_of(first.begin() + 4, first.end(), [](uint8_t b) {
            return b == 0xEE;
        })) << "stored beyond the room given";
        EXPECT_TRUE(
            std::equal(second.begin(), second.begin() + c.storedInSecond, mosi.begin() + 4));
        EXPECT_TRUE(std::all_of(second.begin() + c.storedInSecond, second.end(),
                                [](uint8_t b) { return b == 0xEE; }));
        EXPECT_EQ(xfer.dataRXferred, c.storedInFirst + c.storedInSecond);
        // Only a lower bound: how often the driver asks while it has no room is left open.
        EXPECT_GE(rec.recvs, 1);
    }
}

TEST_F(SpisGenericTest, NullPointersDropFramesAndSendZeros) {
    // The fixture's transfer is used as constructed, with null data pointers and zero counts in
    // both directions.
    const SpiRun run = blockingTransfer({1, 2, 3});

    EXPECT_EQ(xfer.dataRXferred, 0);
    EXPECT_EQ(xfer.dataTXferred, 0);
    EXPECT_EQ(rec.recvs, 0) << "frames without a receive pointer are dropped unasked";
    EXPECT_EQ(run.result.rx, (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(rec.deasserts, 1);
}

TEST_F(SpisGenericTest, ErrorFlagEndsBlockingWaitAndIsReturned) {
    std::array<uint8_t, 8> rx{};
    xfer.pRXData8 = rx.data();
    xfer.rxCount = rx.size();
    verdict.allow("spi0Overruns", "three frames arrive before the driver reads the receiver");
    verdict.allow("spi0Underruns", "the driver returns mid-selection, before the write is seen");
    bool done = false;
    // Started directly rather than through blockingTransfer, because frames must arrive before the
    // driver's first step.
    chip.spiMasterTransfer(kSpiWiring, {1, 2, 3, 4, 5}, kSpiNominalHz,
                           [&](const chip::SpiResult& r) {
                               qvt_test::noteSelection(verdict, r);
                               done = true;
                           });
    // Let three frames arrive unread, so the receiver overruns before the first step.
    chip.advance(chip.nsToCycles(chip::SpiTiming{}.leadNs) + spiFrameCycles(kSpiNominalHz, 3));
    // Five frames are sent and about three have passed, so the selection must still be active
    // here.
    ASSERT_FALSE(done);

    // Bounds the blocking call, which would otherwise have no limit here if the error did not end
    // it; 3000000 cycles are 100 ms at 30 MHz.
    hal::setCycleBudget(chip.now() + 3000000);
    const uint32_t result = Chip_SPIS_XferBlocking(QVT_SPI0, &xfer);
    hal::clearCycleBudget();

    EXPECT_NE(result & SPI_STAT_RXOV, 0u);
    EXPECT_EQ(rec.deasserts, 0) << "returned on the error, before the selection ended";
    EXPECT_EQ(chip.read(QVT_SPI0_BASE + 0x08, 4) & SPI_STAT_RXOV, 0u) << "flag not cleared";
}

}  // namespace
}  // namespace transport_test
