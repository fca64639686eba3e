// The hardware layer's skip of repeated polls, as the transport fuzzer uses it: the SPI
// transport's waits on STAT, run with and without the skip on fresh models, must end at the same
// cycle with the same bytes received and answered, in fewer register accesses.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/chip.h"
#include "qvt_hal.h"
#include "sbl_state.h"
#include "sl_hostif.h"
#include "sl_hostif_spi.h"
#include "sl_main.h"
#include "system.h"
#include "transport_bringup.h"

// The command processor's re-arm word and the boot flow's entry, which the transport library
// needs; no packet is processed here.
void (*const g_hostIfRearm)(void) = startHostIfSPI;
[[noreturn]] void doCleanBoot(uint32_t appBootAddr) {
    throw hal::AppStarted{0, appBootAddr};
}

namespace {

constexpr uint32_t kSpi0Stat = QVT_SPI0_BASE + 0x08;
constexpr uint32_t kSpi1Stat = QVT_SPI1_BASE + 0x08;
constexpr uint32_t kNoSkip = 0;
constexpr uint64_t kLimit = 20'000'000;

struct Case {
    uint32_t hz;
    uint32_t cyclesPerAccess;
    size_t bytes;
    bool read;  // a response read (the transmit loop) rather than a write (the receive loop)
};

struct Outcome {
    uint64_t pollEnd = 0;  // the clock when the poll step returned
    uint64_t transferEnd = 0;
    std::vector<uint8_t> received;  // what the transport stored
    std::vector<uint8_t> answered;  // what the master read on MISO
    uint32_t overruns = 0, underruns = 0;
    uint64_t accesses = 0;
    bool budgetHit = false;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
    }
    return v;
}

// One selection through the SPI image's poll step on a fresh model, skipping repeated reads of
// `skipReg` (kNoSkip: none). Without a transfer the step waits until the cycle budget ends it.
Outcome runSelection(const Case& k, uint32_t skipReg, bool withTransfer = true) {
    chip::Chip c;
    hal::attach(&c);
    hal::setCyclesPerAccess(k.cyclesPerAccess);
    SystemInit();
    qvt_test::clearBootLoaderState();
    slIfConfig.hostIrqPortPin = {0, SL_PORTPIN_NONE};
    qvt_test::bringUpSpiTransport();
    if (k.read) {
        for (uint32_t i = 0; i < SL_HOSTIFBUFFSIZE; ++i) {
            sendBuff.buffer[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        g_spiTxPending = 1;
    }
    startHostIfSPI();
    if (skipReg != kNoSkip) {
        hal::skipRepeatedPolls(&skipReg, 1);
    }
    Outcome r;
    bool done = false;
    if (withTransfer) {
        c.spiMasterTransfer(qvt_test::kSpiTransportWiring, pattern(k.bytes, 0x31), k.hz,
                            [&](const chip::SpiResult& res) {
                                r.answered = res.rx;
                                r.overruns = res.overruns;
                                r.underruns = res.underruns;
                                r.transferEnd = c.now();
                                done = true;
                            });
    }
    c.resetCounters();
    hal::setCycleBudget(c.now() + kLimit);
    try {
        loopHostIfSPIOnEvent(0);
    } catch (const hal::BudgetExhausted&) {
        r.budgetHit = true;
    }
    r.pollEnd = c.now();
    r.accesses = c.counters().registerAccesses;
    hal::clearCycleBudget();
    while (!done && c.nextEventAt() != UINT64_MAX) {
        c.advanceTo(c.nextEventAt());
    }
    const uint32_t n = recvBuff.bytes < SL_HOSTIFBUFFSIZE ? recvBuff.bytes : SL_HOSTIFBUFFSIZE;
    r.received.assign(recvBuff.buffer, recvBuff.buffer + n);
    hal::setCyclesPerAccess(4);
    hal::attach(nullptr);
    return r;
}

TEST(PollSkip, SelectionsEndAtTheSameCycleWithTheSameBytes) {
    // Bit rates from slow to as fast as the loops keep up with, access costs that divide the
    // frame time and ones that do not, writes and reads, one byte to past the buffer's end.
    const Case cases[] = {
        {500000, 4, 1, false},   {500000, 4, 300, false},   {1000000, 3, 64, false},
        {2000000, 7, 72, false}, {4000000, 4, 1100, false}, {500000, 4, 40, true},
        {1000000, 5, 520, true}, {2000000, 4, 1100, true},  {4000000, 3, 16, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.bytes << (k.read ? "-byte read at " : "-byte write at ") << k.hz
                     << " Hz, " << k.cyclesPerAccess << " cycles per access");
        const Outcome plain = runSelection(k, kNoSkip);
        const Outcome skipped = runSelection(k, kSpi0Stat);
        ASSERT_FALSE(plain.budgetHit);
        ASSERT_FALSE(skipped.budgetHit);
        ASSERT_EQ(plain.answered.size(), k.bytes) << "the transfer did not complete";
        EXPECT_EQ(skipped.pollEnd, plain.pollEnd);
        EXPECT_EQ(skipped.transferEnd, plain.transferEnd);
        EXPECT_EQ(skipped.received, plain.received);
        EXPECT_EQ(skipped.answered, plain.answered);
        EXPECT_EQ(skipped.overruns, plain.overruns);
        EXPECT_EQ(skipped.underruns, plain.underruns);
        // At the slowest rate a frame is well over a hundred polls; the skip leaves a few.
        if (k.hz == 500000 && k.bytes > 1) {
            EXPECT_LT(skipped.accesses * 10, plain.accesses)
                << skipped.accesses << " accesses against " << plain.accesses;
        }
    }
}

TEST(PollSkip, OnlyTheNamedRegisterIsSkipped) {
    const Case k{500000, 4, 200, false};
    const Outcome plain = runSelection(k, kNoSkip);
    const Outcome other = runSelection(k, kSpi1Stat);
    EXPECT_EQ(other.accesses, plain.accesses);
    EXPECT_EQ(other.pollEnd, plain.pollEnd);
}

TEST(PollSkip, AWaitWithoutEventsEndsAtTheBudgetAsWithoutTheSkip) {
    for (uint32_t perAccess : {3u, 4u, 7u}) {
        SCOPED_TRACE(testing::Message() << perAccess << " cycles per access");
        const Case k{500000, perAccess, 0, false};
        const Outcome plain = runSelection(k, kNoSkip, false);
        const Outcome skipped = runSelection(k, kSpi0Stat, false);
        ASSERT_TRUE(plain.budgetHit);
        ASSERT_TRUE(skipped.budgetHit);
        EXPECT_EQ(skipped.pollEnd, plain.pollEnd);
        EXPECT_LT(skipped.accesses * 100, plain.accesses);
    }
}

}  // namespace
