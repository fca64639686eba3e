// The SPI transport driven through the chip model's SPI master on the transport's fixed pins.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gpio.h"
#include "qvt_hal.h"
#include "qvt_regs.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "sl_hostif_spi.h"
#include "transport_fixture.h"

namespace transport_test {
namespace {

// Clocks SPI selections into the transport and checks the bytes in both directions, the state left
// in spiSlaveXfer and the buffers, the IRQ line and the model's overrun and underrun counters. A
// selection is received as a command write unless g_spiTxPending is set when it begins; then
// sendBuff goes out and the flag is cleared at the end. startHostIfSPI rewinds the transport
// between packets, and several tests leave it out on purpose to see what happens. Later tests run
// the plain and the event-waiting poll step over the same exchange, and the last one calls the
// entry points before any set-up.
constexpr uint32_t kSpi2MHz = 2000000;
constexpr uint32_t kSpi0Stat = QVT_SPI0_BASE + 0x08;
constexpr uint32_t kSpi0Cfg = QVT_SPI0_BASE + 0x00;
constexpr uint32_t kSysAhbClkCtrl0 = QVT_SYSCON_BASE + 0x080;
constexpr uint32_t kPinAssign4 = QVT_SWM_BASE + 0x010;
// The register of port 1 follows four bytes later.
constexpr uint32_t kGpioSet = QVT_GPIO_BASE + 0x2200;  // reads the output latches of port 0

class SpiTransportTest : public TransportTest {
  protected:
    void SetUp() override {
        TransportTest::SetUp();
        bringUpSpi();
    }

    // Starts no re-arm of its own: a test that wants the packet at the start of recvBuff calls
    // startHostIfSPI first, unless SetUp or an earlier re-arm is still unused.
    SpiRun transfer(const std::vector<uint8_t>& tx, uint32_t hz = kSpiNominalHz) {
        return spiTransfer(tx, hz, [] { loopHostIfSPI(0); });
    }

    // What the command processor does once a response is in sendBuff.
    void armResponse() {
        // The response has to be in sendBuff already, since startHostIfSPI loads its first byte
        // for sending. The IRQ line goes last, so the host is not called before the read can be
        // served.
        g_spiTxPending = 1;
        startHostIfSPI();
        Hostif_AssertIRQ();
    }

    std::vector<uint8_t> received() const {
        // The count may exceed the buffer, as after a 600-byte packet, so it is cut to 544 before
        // it is used as a length.
        const size_t n = std::min<size_t>(recvBuff.bytes, SL_HOSTIFBUFFSIZE);
        return {recvBuff.buffer, recvBuff.buffer + n};
    }
};

TEST_F(SpiTransportTest, CommandWriteIsStoredWithItsLength) {
    struct Case {
        size_t bytes;
        uint32_t hz;
    };
    const Case cases[] = {
        {1, kSpiNominalHz}, {4, kSpiNominalHz}, {8, kSpiNominalHz},
        {72, kSpi2MHz},     {520, kSpi2MHz},    {SL_HOSTIFBUFFSIZE, kSpi2MHz},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes at " << c.hz << " Hz");
        // Moves the receive position back to the start of the buffer. Without it, the packet would
        // be stored behind the one of the previous case.
        startHostIfSPI();
        buffXferPending = 0;
        // The overrun counter adds up over selections, so it is cleared to speak for this case
        // alone.
        chip.resetCounters();
        const std::vector<uint8_t> packet = pattern(c.bytes, static_cast<uint8_t>(c.bytes));

        transfer(packet, c.hz);

        EXPECT_EQ(recvBuff.bytes, c.bytes);
        EXPECT_EQ(received(), packet);
        EXPECT_EQ(buffXferPending, 1);
        EXPECT_EQ(g_spiTxPending, 0u);
        EXPECT_EQ(chip.counters().spiOverruns[0], 0u) << "a frame was lost";
    }
}

TEST_F(SpiTransportTest, ResponseReadReturnsHeaderDataAndStaleTail) {
    struct Case {
        uint8_t cmd;
        std::vector<uint8_t> data;
        std::vector<uint8_t> expectedHead;  // empty: compare with sendBuff only
    };
    const Case cases[] = {
        {0xA0, {}, {0x55, 0xA0, 0x00, 0x00}},
        {0xA1, {0x00, 0x03}, {0x55, 0xA1, 0x02, 0x00, 0x00, 0x03}},
        {0xA7, pattern(516, 9), {0x55, 0xA7, 0x04, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int{c.cmd});
        // Bytes behind the response are left from earlier ones; the host may clock them too.
        std::memset(sendBuff.buffer, 0xC3, sizeof sendBuff.buffer);
        prepareResponse(c.cmd, c.data);
        armResponse();
        buffXferPending = 0;
        chip.resetCounters();
        // Reads four bytes past the response. The largest case has 4 + 516 = 520 response bytes,
        // so 524 are read, which is still inside the 544-byte buffer; the last four are the 0xC3
        // painted above.
        const size_t readLen = sendBuff.bytes + 4;

        const SpiRun run = transfer(std::vector<uint8_t>(readLen, 0), kSpi2MHz);

        ASSERT_EQ(run.result.rx.size(), readLen);
        EXPECT_TRUE(
            std::equal(c.expectedHead.begin(), c.expectedHead.end(), run.result.rx.begin()));
        // Covers the stale tail too, so the transport must go on sending buffer content behind the
        // response count, unlike the I2C side with its filler.
        EXPECT_TRUE(std::equal(run.result.rx.begin(), run.result.rx.end(), sendBuff.buffer));
        EXPECT_EQ(g_spiTxPending, 0u);
        EXPECT_EQ(buffXferPending, 1);
        EXPECT_EQ(chip.counters().spiUnderruns[0], 0u) << "TXDAT was loaded too late";
    }
}

TEST_F(SpiTransportTest, IrqLineRisesAtReadAssertionNotAtItsEnd) {
    prepareResponse(0xA4, {1, 2, 3, 4});
    armResponse();
    ASSERT_FALSE(chip.pinLevel(kSpiIrqPin)) << "IRQ line not asserted before the read";
    // Forgets the falling edge and anything before it, leaving only what the read does to the
    // line.
    chip.clearPinRecord();

    const SpiRun run = transfer(std::vector<uint8_t>(8, 0));

    const std::optional<uint64_t> rise = firstRise(kSpiIrqPin, run.startCycle);
    ASSERT_TRUE(rise.has_value());
    // Selection seen within the select-to-clock lead time plus the first frame.
    EXPECT_LE(*rise, run.startCycle + chip.nsToCycles(chip::SpiTiming{}.leadNs) +
                         spiFrameCycles(kSpiNominalHz));
    // Eight frames are clocked, so seven frame times before the end is about where the first frame
    // finishes; a release at deselection would come far too late.
    EXPECT_LT(*rise, run.doneCycle - spiFrameCycles(kSpiNominalHz, 7));
    EXPECT_TRUE(chip.pinLevel(kSpiIrqPin));
}

TEST_F(SpiTransportTest, SelectionReleasesTheConfiguredIrqPinOnly) {
    struct Case {
        SL_PORTPIN_T irq;  // slIfConfig.hostIrqPortPin during the read
        std::optional<chip::PortPin> rises;
    };
    const Case cases[] = {
        {{0, 14}, kSpiIrqPin},
        {{1, 15}, chip::portPin(1, 15)},
        {{0, SL_PORTPIN_NONE}, std::nullopt},  // no IRQ line: nothing moves
        {{2, 3}, std::nullopt},                // no such port
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << int{c.irq.port} << " pin " << int{c.irq.pin});
        GPIOSetDir(1, 15, 1);  // a second candidate line; P0_14 is set up already
        // Pulls both candidate lines low by switching the configured pin between the two calls. A
        // release of the wrong line can then be seen as a rise.
        slIfConfig.hostIrqPortPin = {0, 14};
        Hostif_AssertIRQ();
        slIfConfig.hostIrqPortPin = {1, 15};
        Hostif_AssertIRQ();
        prepareResponse(0xA0, {});
        g_spiTxPending = 1;
        startHostIfSPI();
        // Changed only after both lines are low and the response is armed, so this setting acts on
        // the release during the read and not on the preparation.
        slIfConfig.hostIrqPortPin = c.irq;
        // Taken before the read for both ports, so that a bit set anywhere else in the latches is
        // noticed, not just on the two candidate pins.
        const uint32_t latches[2] = {reg(kGpioSet), reg(kGpioSet + 4)};
        const uint64_t guestErrors = chip.counters().guestErrors;

        transfer(std::vector<uint8_t>(4, 0));

        for (chip::PortPin pin : {kSpiIrqPin, chip::portPin(1, 15)}) {
            // An empty optional equals no pin, so in the last two cases both lines have to stay
            // low.
            EXPECT_EQ(chip.pinLevel(pin), c.rises == pin) << "pin " << int{pin};
        }
        for (uint32_t port = 0; port < 2; ++port) {
            // Splits the pin number into port and bit. For P1_15 the mask is 1 << 15 on port 1 and
            // 0 on port 0; for P0_14 it is 1 << 14 on port 0.
            const uint32_t set = c.rises && *c.rises / 32 == port ? 1u << (*c.rises % 32) : 0;
            EXPECT_EQ(reg(kGpioSet + 4 * port), latches[port] | set) << "output latches";
        }
        // A port that does not exist must be ignored without an access that the model counts as an
        // error.
        EXPECT_EQ(chip.counters().guestErrors, guestErrors);
    }
}

TEST_F(SpiTransportTest, OversizeWriteIsReadButNotStoredBeyondBuffer) {
    const std::vector<uint8_t> packet = pattern(600, 3);
    // Paints the send buffer, so that a store running on from recvBuff into it would be seen.
    std::memset(sendBuff.buffer, 0x5A, sizeof sendBuff.buffer);

    transfer(packet, kSpi2MHz);

    // The count tells the command processor the packet was longer than any request.
    EXPECT_EQ(recvBuff.bytes, 600u);
    EXPECT_TRUE(std::equal(recvBuff.buffer, recvBuff.buffer + SL_HOSTIFBUFFSIZE, packet.begin()));
    // Count and pointer part here: the count runs on to 600 while the pointer stops at the end of
    // the buffer.
    EXPECT_EQ(spiSlaveXfer.pRXData8, recvBuff.buffer + SL_HOSTIFBUFFSIZE);
    EXPECT_TRUE(std::all_of(sendBuff.buffer, sendBuff.buffer + SL_HOSTIFBUFFSIZE,
                            [](uint8_t b) { return b == 0x5A; }));
    EXPECT_EQ(chip.counters().spiOverruns[0], 0u) << "frames beyond the buffer must be read";
    EXPECT_EQ(buffXferPending, 1);
}

TEST_F(SpiTransportTest, WriteSelectionShowsPreloadedFirstByte) {
    struct Case {
        uint8_t firstSendByte;  // sendBuff.buffer[0] at the re-arm
    };
    const Case cases[] = {{0x00}, {0x55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sendBuff[0] = " << int{c.firstSendByte});
        // Must be written before the re-arm, which takes the byte for the first frame. SPI clocks
        // both directions at once, so the host gets this byte while it sends its command.
        sendBuff.buffer[0] = c.firstSendByte;
        startHostIfSPI();

        const SpiRun run = transfer({0xA0});

        ASSERT_EQ(run.result.rx.size(), 1u);
        EXPECT_EQ(run.result.rx[0], c.firstSendByte);
        EXPECT_EQ(recvBuff.bytes, 1u);
        EXPECT_EQ(recvBuff.buffer[0], 0xA0);
    }
}

// Without a re-arm, the count starts anew with each selection but the store position does not. For
// 5 then 4 bytes, the second packet lies at offsets 5 to 8, the count is 4 and the pointer ends at
// offset 9.
TEST_F(SpiTransportTest, PacketAfterPassedOverPacketLandsBehindIt) {
    struct Case {
        size_t first;
        size_t second;
        bool repeat;  // the host sends the passed-over packet again
    };
    const Case cases[] = {
        {5, 4, false},     {8, 1, false},
        {520, 520, false},  // only 24 bytes of the second packet fit
        {520, 520, true},   // the repeat is processed as sent
        {544, 3, false},    // nothing of the second packet fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        startHostIfSPI();
        const std::vector<uint8_t> p1 = pattern(c.first, 1);
        const std::vector<uint8_t> p2 = c.repeat ? p1 : pattern(c.second, 100);

        transfer(p1, kSpi2MHz);
        transfer(p2, kSpi2MHz);  // no re-arm in between

        // For 520 then 520 bytes, 544 - 520 = 24 are stored although the count says 520. The
        // subtraction is unsigned, so a first packet must not be longer than the buffer.
        const size_t fits = std::min(c.second, SL_HOSTIFBUFFSIZE - c.first);
        EXPECT_EQ(recvBuff.bytes, c.second);
        EXPECT_TRUE(std::equal(p1.begin(), p1.end(), recvBuff.buffer));
        EXPECT_TRUE(std::equal(p2.begin(), p2.begin() + fits, recvBuff.buffer + c.first));
        EXPECT_EQ(spiSlaveXfer.pRXData8, recvBuff.buffer + c.first + fits);
        // The repeat has the same bytes and length as the first packet, which still lies at the
        // start, so buffer and count together again describe the packet sent.
        if (c.repeat) {
            EXPECT_TRUE(std::equal(p2.begin(), p2.end(), recvBuff.buffer));
        }
    }
}

TEST_F(SpiTransportTest, FirstFrameArrivedBeforeThePollIsKept) {
    const std::vector<uint8_t> packet = {0xA7, 0x00, 0x10, 0x00};
    bool done = false;
    // Only starts the transfer, leaving the test to decide when to poll. The callback refers to
    // local variables, so the test must not go on past the loop below before it has run.
    chip.spiMasterTransfer(kSpiWiring, packet, kSpiNominalHz, [&](const chip::SpiResult& r) {
        qvt_test::noteSelection(verdict, r);
        done = true;
    });
    // The poll comes late: the selection's first frame is already waiting in RXDAT.
    chip.advance(chip.nsToCycles(chip::SpiTiming{}.leadNs) + spiFrameCycles(kSpiNominalHz) +
                 spiFrameCycles(kSpiNominalHz) / 4);
    // Confirms the starting point: a quarter into the second frame, the first one is complete and
    // waiting, and no later one has run into it yet.
    ASSERT_NE(reg(kSpi0Stat) & SPI_STAT_RXRDY, 0u);

    // The limit is a point on the chip's cycle count, hence the addition to now(). It is lifted
    // again once the loop is done.
    hal::setCycleBudget(chip.now() + 3000000);
    while (!done) {
        loopHostIfSPI(0);
    }
    // The master may report its end before the poll step has seen the deselection, so one more
    // call lets the packet be completed.
    loopHostIfSPI(0);
    hal::clearCycleBudget();

    EXPECT_EQ(recvBuff.bytes, packet.size());
    EXPECT_EQ(received(), packet);
    EXPECT_EQ(chip.counters().spiOverruns[0], 0u);
}

TEST_F(SpiTransportTest, SelectionWithoutFramesIsAnEmptyWrite) {
    // A selection has to set the count to 0 even when no frame follows; otherwise the old 77 would
    // pass as the length of a packet.
    recvBuff.bytes = 77;

    transfer({});

    EXPECT_EQ(recvBuff.bytes, 0u);
    EXPECT_EQ(buffXferPending, 1);
    EXPECT_EQ(spiSlaveXfer.pRXData8, recvBuff.buffer);
}

// A response can be read once. The end of the read clears g_spiTxPending, so the next selection is
// a write even though nothing was armed again.
TEST_F(SpiTransportTest, SecondReadSelectionIsReceivedAsCommandWrite) {
    prepareResponse(0xA1, {0x00, 0x03});
    armResponse();
    const SpiRun first = transfer(std::vector<uint8_t>(6, 0));
    ASSERT_EQ(first.result.rx, (std::vector<uint8_t>{0x55, 0xA1, 0x02, 0x00, 0x00, 0x03}));
    ASSERT_EQ(g_spiTxPending, 0u);
    buffXferPending = 0;

    const std::vector<uint8_t> mosi = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    transfer(mosi);

    EXPECT_EQ(recvBuff.bytes, mosi.size());
    // The bytes are found from offset 0, which also shows that the six frames clocked in during
    // the read did not move the receive position.
    EXPECT_EQ(received(), mosi);
    EXPECT_EQ(buffXferPending, 1);
}

TEST_F(SpiTransportTest, ReadPastSendBufferSendsFillerWithoutUnderrun) {
    // Distinct from the transport's filler, so a late TXDAT cannot pass for it.
    chip.config().spiUnderrunFiller = 0xEE;
    const std::vector<uint8_t> content = pattern(SL_HOSTIFBUFFSIZE, 7);
    std::memcpy(sendBuff.buffer, content.data(), content.size());
    // Sets the count to the whole buffer by hand, as the content was copied in without
    // prepareResponse.
    sendBuff.bytes = SL_HOSTIFBUFFSIZE;
    armResponse();
    chip.resetCounters();

    const SpiRun run = transfer(std::vector<uint8_t>(600, 0), kSpi2MHz);

    // Of 600 frames, 544 carry the buffer and the remaining 56 must carry the transport's own
    // filler.
    ASSERT_EQ(run.result.rx.size(), 600u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), run.result.rx.begin()));
    EXPECT_TRUE(std::all_of(run.result.rx.begin() + SL_HOSTIFBUFFSIZE, run.result.rx.end(),
                            [](uint8_t b) { return b == SL_SPI_TX_FILLER; }));
    // The pointer stops at the end of the buffer, so the extra frames do not read memory behind
    // it.
    EXPECT_EQ(spiSlaveXfer.pTXData8, sendBuff.buffer + SL_HOSTIFBUFFSIZE);
    EXPECT_EQ(chip.counters().spiUnderruns[0], 0u);
}

TEST_F(SpiTransportTest, ReadLeavesNoStaleFrameForTheNextWrite) {
    prepareResponse(0xA0, {});
    armResponse();
    // The host sends nonzero bytes during the read. One left in the receiver would become the
    // first byte of the next packet and make its count 2.
    transfer({0xDE, 0xAD, 0xBE, 0xEF});
    startHostIfSPI();

    transfer({0xA1});

    EXPECT_EQ(recvBuff.bytes, 1u);
    EXPECT_EQ(recvBuff.buffer[0], 0xA1);
    EXPECT_EQ(chip.counters().spiOverruns[0], 0u);
}

TEST_F(SpiTransportTest, SetUpAndShutdownRegisterEffects) {
    EXPECT_EQ(reg(kSpi0Cfg), SPI_CFG_SPI_EN) << "enabled slave, mode 0, MSB first, SSEL low";
    EXPECT_EQ(reg(QVT_SPI0_BASE + 0x20), SL_SPI_TXCTRL_8BIT);
    EXPECT_EQ(reg(QVT_SPI0_BASE + 0x0C) & SL_SPI_INTEN_HOSTIF, SL_SPI_INTEN_HOSTIF);
    EXPECT_EQ(savedPort, QVT_SPI0);
    EXPECT_EQ(spiSlaveXfer.pCB, &spiSlaveCallbacks);

    // Sets a second bit, because after set-up the register holds the enable bit alone and clearing
    // everything would look the same as clearing just that bit.
    chip.write(kSpi0Cfg, 4, SPI_CFG_SPI_EN | SPI_CFG_LSB_FIRST_EN);
    const uint32_t routing = reg(kPinAssign4);
    shutdownInterfaceSPI(0);

    EXPECT_EQ(reg(kSysAhbClkCtrl0) & (1u << 11), 0u) << "SPI0 clock still on";
    // The configuration register is read with the SPI0 clock running again, so the clock goes on
    // after its own check and before the next one.
    chip.write(kSysAhbClkCtrl0, 4, reg(kSysAhbClkCtrl0) | (1u << 11));
    EXPECT_EQ(reg(kSpi0Cfg), SPI_CFG_LSB_FIRST_EN) << "only the enable bit is cleared";
    EXPECT_EQ(reg(kPinAssign4), routing);
}

TEST_F(SpiTransportTest, PollStepClearsAndReportsErrorFlags) {
    // Frames arrive while nobody polls: the receiver overruns.
    verdict.allow("spi0Overruns", "frames arrive while nobody polls the receiver");
    // Overruns are what this test provokes, so they are allowed for the run beforehand; done then
    // ends the wait once the master has finished.
    bool done = false;
    chip.spiMasterTransfer(kSpiWiring, {1, 2, 3}, kSpiNominalHz, [&](const chip::SpiResult& r) {
        qvt_test::noteSelection(verdict, r);
        done = true;
    });
    while (!done) {
        chip.advance(100);
    }
    ASSERT_NE(reg(kSpi0Stat) & SPI_STAT_RXOV, 0u);

    // Called directly because its return value is needed: it carries the error flags as they were
    // before the call cleared them in the register.
    const uint32_t staterr = SPI_Slave_Handler(QVT_SPI0, &spiSlaveXfer);

    EXPECT_NE(staterr & SPI_STAT_RXOV, 0u);
    EXPECT_EQ(reg(kSpi0Stat) & (SPI_STAT_RXOV | SPI_STAT_TXUR | SPI_STAT_SSA | SPI_STAT_SSD), 0u);
    // One call has to take in the selection, the waiting frame and the deselection, since all of
    // them happened before it.
    EXPECT_EQ(buffXferPending, 1) << "the ended selection is still reported";
}

// The image's poll step, as the service loop would call it: once a selection's end has been
// reported it is not called again, since it would wait for ever on the quiet bus.
void pollOnEvent() {
    if (buffXferPending == 0) {
        loopHostIfSPIOnEvent(0);
    }
}

void pollPlain() {
    loopHostIfSPI(0);
}

// What a command write and an over-long response read leave behind.
struct ExchangeOutcome {
    std::vector<uint8_t> received;
    uint16_t receivedBytes;
    uint8_t writeSsel;
    std::vector<uint8_t> rx;
    uint16_t sentFrames;
    // Kept as an offset into sendBuff.buffer, so the value says directly how far the transport
    // got: it stops at 544 however long the read is.
    ptrdiff_t txOffset;
    bool irqHigh;
    uint32_t txPending;
    uint64_t overruns;   // during the write
    uint64_t underruns;  // during the read

    bool operator==(const ExchangeOutcome&) const = default;
};

TEST_F(SpiTransportTest, EventWaitingPollStepLeavesWhatThePlainOneLeaves) {
    const std::vector<uint8_t> packet = pattern(520, 11);
    // Performs one write and one read with the given poll step, starting with the same re-arm,
    // flags and buffer paint each time, so that the two outcomes can be compared whole.
    const auto exchange = [&](void (*poll)()) {
        ExchangeOutcome o{};
        startHostIfSPI();
        buffXferPending = 0;
        chip.resetCounters();
        spiTransfer(packet, kSpi2MHz, poll);
        EXPECT_EQ(buffXferPending, 1);
        o.received = received();
        o.receivedBytes = recvBuff.bytes;
        o.writeSsel = spiSlaveXfer.sselNum;
        // MISO carries nothing during a write, so only its overruns count.
        o.overruns = chip.counters().spiOverruns[0];
        // Cleared between the halves, so that the underruns collected at the end belong to the
        // read alone.
        chip.resetCounters();

        std::memset(sendBuff.buffer, 0xC3, sizeof sendBuff.buffer);
        prepareResponse(0xA7, pattern(516, 5));
        armResponse();
        // A value the read selection has to replace. If it stayed, the comparison with the number
        // seen during the write would fail.
        spiSlaveXfer.sselNum = 0x7E;
        buffXferPending = 0;
        // Beyond the end of sendBuff.buffer: the fillers count too.
        o.rx = spiTransfer(std::vector<uint8_t>(600, 0), kSpi2MHz, poll).result.rx;
        EXPECT_EQ(buffXferPending, 1);
        EXPECT_EQ(spiSlaveXfer.sselNum, o.writeSsel) << "select number of the read";
        o.sentFrames = spiSlaveXfer.dataTXferred;
        o.txOffset = spiSlaveXfer.pTXData8 - sendBuff.buffer;
        o.irqHigh = chip.pinLevel(kSpiIrqPin);
        o.txPending = g_spiTxPending;
        o.underruns = chip.counters().spiUnderruns[0];
        return o;
    };

    const ExchangeOutcome plain = exchange(pollPlain);
    const ExchangeOutcome onEvent = exchange(pollOnEvent);

    EXPECT_EQ(plain.received, packet);
    ASSERT_EQ(plain.rx.size(), 600u);
    // sendBuff now holds what the second exchange prepared, which is the same as for the first:
    // 520 response bytes and 24 bytes of 0xC3. Comparing the first result with it is therefore
    // valid.
    EXPECT_TRUE(
        std::equal(plain.rx.begin(), plain.rx.begin() + SL_HOSTIFBUFFSIZE, sendBuff.buffer));
    EXPECT_TRUE(std::all_of(plain.rx.begin() + SL_HOSTIFBUFFSIZE, plain.rx.end(),
                            [](uint8_t b) { return b == SL_SPI_TX_FILLER; }));
    EXPECT_TRUE(plain.irqHigh);
    EXPECT_EQ(plain.txPending, 0u);
    EXPECT_EQ(plain.overruns, 0u);
    EXPECT_EQ(plain.underruns, 0u);
    // Comes after the checks on the plain outcome, so equality here also means that the waiting
    // step meets those fixed values.
    EXPECT_TRUE(onEvent == plain) << "the waiting poll step differs from loopHostIfSPI";
}

// A select callback of another user may change what the selection is: the response flag is
// looked at after it has run, by both poll steps.
TEST_F(SpiTransportTest, ForeignSelectCallbackRunsBeforeTheResponseFlagIsRead) {
    // Only the select callback is foreign; the other three are the transport's own. The table is
    // static because spiSlaveXfer keeps a pointer to it.
    static const SPIS_CALLBACKS_T turnsIntoRead = {[](SPIS_XFER_T*) { g_spiTxPending = 1; },
                                                   SPISlaveSendData, SPISlaveRecvData,
                                                   SPISlaveDeAssert};
    for (void (*poll)() : {pollPlain, pollOnEvent}) {
        SCOPED_TRACE(poll == pollPlain ? "loopHostIfSPI" : "loopHostIfSPIOnEvent");
        prepareResponse(0xA0, {});
        startHostIfSPI();
        // Cleared after the re-arm, so the callback alone can turn the selection into a read. If
        // the flag were looked at before the callback, the four 0x99 would be received as a
        // command.
        g_spiTxPending = 0;
        buffXferPending = 0;
        spiSlaveXfer.pCB = &turnsIntoRead;

        const SpiRun run = spiTransfer(std::vector<uint8_t>(4, 0x99), kSpi2MHz, poll);

        // The pointer survives the pass, so the transport's own table is put back before the next
        // poll step is tried.
        spiSlaveXfer.pCB = &spiSlaveCallbacks;
        EXPECT_EQ(run.result.rx, (std::vector<uint8_t>{0x55, 0xA0, 0x00, 0x00}));
        EXPECT_EQ(g_spiTxPending, 0u) << "sent as a response";
        EXPECT_EQ(buffXferPending, 1);
    }
}

using TransportBeforeSetUpTest = TransportTest;

// Uses the base fixture, which brings up neither SPI nor I2C. Each entry point must return at
// once; the event-waiting ones in particular must not begin to wait for a bus that was never
// started.
TEST_F(TransportBeforeSetUpTest, ReArmAndPollStepsWaitForTheirSetUp) {
    struct Case {
        const char* what;
        void (*op)();
    };
    const Case cases[] = {
        {"startHostIfSPI", [] { startHostIfSPI(); }},
        {"loopHostIfSPI", [] { loopHostIfSPI(0); }},
        {"loopHostIfSPIOnEvent", [] { loopHostIfSPIOnEvent(0); }},
        {"loopHostIfI2C", [] { loopHostIfI2C(0); }},
        {"loopHostIfI2COnEvent", [] { loopHostIfI2COnEvent(0); }},
        {"I2C1_IRQHandler", [] { I2C1_IRQHandler(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chip.resetCounters();

        c.op();

        // Zero accesses proves that the entry point decides from its own state in memory and turns
        // back before it touches the peripheral.
        EXPECT_EQ(chip.counters().registerAccesses, 0u);
        EXPECT_EQ(buffXferPending, 0);
    }
}

}  // namespace
}  // namespace transport_test
