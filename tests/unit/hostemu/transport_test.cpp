// Bus transport: IRQ line reading, raw transfers, the paced boot-loader exchange with its
// drain and time-out, and the sensor-hub SPI framing.
#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"

namespace {

using namespace hostemu_test;
using fake::FakeBridge;

// The fake bridge is one instance for the whole program, so each test starts by clearing what the
// previous one left. TearDown fails a test whose script was not played exactly; a test that stops
// an exchange on purpose must therefore reset the bridge itself before it ends.
class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override { FakeBridge::instance().reset(); }
    void TearDown() override { EXPECT_EQ(problemReport(), ""); }
    FakeBridge& bridge = FakeBridge::instance();
    std::string calls(bool data = false) { return trace(bridge.calls(), data); }
};

TEST_F(TransportTest, ReadIrqPortReportsAFailedReadAndCountsItAsLow) {
    Rig rig(BUS_I2C);
    // The second read fails but still carries all bits set. The expected 0 proves that the value
    // of a failed read is discarded, not passed on as a high line.
    bridge.scriptGpio({{1, 0x12345674}, {-17, 0xFFFFFFFF}});
    EXPECT_EQ(rig.transport.readIrqPort(), 0x12345674u);
    EXPECT_EQ(rig.transport.readIrqPort(), 0u);
    EXPECT_EQ(rig.out.text(), "err -17 \n");
    // A failed read is followed by a toggle of pin 0.8, which the other tests' traces show after
    // each R:E as well.
    EXPECT_EQ(calls(), "R:H R:E TGL0.8");
    const auto reads = bridge.calls("GPIO_ReadPort");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].port, 1);
}

// The result -32 alone leads to a reset, and of the port in use. Other failures, -1 on SPI and -17
// on I2C, are returned with no further call, as is a success.
TEST_F(TransportTest, TransfersResetTheirPortOnlyAfterATimeOut) {
    struct Case {
        int bus;
        int32_t result;
        const char* trace;
    };
    const Case cases[] = {
        {BUS_SPI, 4, "SPI4"},
        {BUS_SPI, -32, "SPI4 SPI_Reset"},
        {BUS_SPI, -1, "SPI4"},
        {BUS_I2C, 4, "I2C:w4r0o1@18"},
        {BUS_I2C, -32, "I2C:w4r0o1@18 I2C_Reset"},
        {BUS_I2C, -17, "I2C:w4r0o1@18"},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(c.bus);
        fake::Step s = fake::unanswered({1, 2, 3, 4});
        // Overrides the outcome of the write while the expected bytes stay the same, so each case
        // differs only in what the bridge returns.
        s.writeResult = c.result;
        bridge.expect(s);
        const uint8_t tx[4] = {1, 2, 3, 4};
        EXPECT_EQ(rig.transport.targetTransfer(tx, 4, nullptr, 0), c.result);
        EXPECT_EQ(calls(), c.trace) << c.result;
        EXPECT_EQ(problemReport(), "");
    }
}

// A null receive buffer makes the call a pure write and a null send buffer a pure read. On I2C
// these appear as w1r0 and w0r4; on SPI, which clocks both directions at once, both are a transfer
// of the given length.
TEST_F(TransportTest, TargetTransferFormsAreOneBridgeCallEach) {
    {
        Rig rig(BUS_I2C);
        bridge.expect(fake::exchange({0xA0}, {0x55, 0xA0, 0, 0}));
        const uint8_t req = 0xA0;
        uint8_t resp[4] = {};
        EXPECT_GT(rig.transport.targetTransfer(&req, 1, nullptr, 0), 0);
        EXPECT_GT(rig.transport.targetTransfer(nullptr, 0, resp, 4), 0);
        EXPECT_EQ(calls(), "I2C:w1r0o1@18 I2C:w0r4o1@18");
        EXPECT_EQ(Bytes(resp, resp + 4), (Bytes{0x55, 0xA0, 0, 0}));
    }
    bridge.reset();
    {
        // An SPI read sends the dummy buffer, which holds what the last write received.
        Rig rig(BUS_SPI);
        fake::Step s = fake::exchange({0xA1}, {0x55, 0xA1, 2, 0, 0, 3});
        // The target shifts out 0xC3 while it receives the command. The byte lands in the dummy
        // buffer, and the following read sends it back out as its first byte.
        s.rxDuringWrite = {0xC3};
        bridge.expect(s);
        EXPECT_EQ(rig.ctx.dummy[0], 0);
        const uint8_t req = 0xA1;
        uint8_t resp[6] = {};
        EXPECT_GT(rig.transport.targetTransfer(&req, 1, nullptr, 0), 0);
        EXPECT_EQ(rig.ctx.dummy[0], 0xC3);
        EXPECT_GT(rig.transport.targetTransfer(nullptr, 0, resp, 6), 0);
        EXPECT_EQ(calls(true), "SPI1[A1] SPI6[C3 00 00 00 00 00]");
        EXPECT_EQ(Bytes(resp, resp + 6), (Bytes{0x55, 0xA1, 2, 0, 0, 3}));
        const auto spi = bridge.calls("SPI_Transfer");
        ASSERT_EQ(spi.size(), 2u);
        EXPECT_EQ(spi[0].options, 0x0F00);
    }
}

TEST_F(TransportTest, SblExchangeOverSpiSelectsThenPollsUntilTheLineFalls) {
    Rig rig(BUS_SPI);
    // The request is 4 bytes plus a 4-byte CRC and the status reply is 4 + 4 bytes, hence SPI8 in
    // both directions.
    fake::Step s = fake::exchange(withCrc({0xA6, 0, 16, 0}), statusReply(0xA6, 0));
    s.irqDelayReads = 3;
    bridge.expect(s);
    const Bytes req = withCrc({0xA6, 0, 16, 0});
    uint8_t resp[8] = {};
    EXPECT_EQ(rig.transport.sblExchange(req.data(), req.size(), resp, 8), 8);
    // In order: the drain check finds the line high, the target is selected, a second check
    // confirms that the line is still high, and the request goes out. Three high polls match
    // irqDelayReads; the low one releases the response read.
    EXPECT_EQ(calls(), "R:H CLR0.15 R:H SPI8 R:H*3 R:L SPI8");
    EXPECT_EQ(Bytes(resp, resp + 8), statusReply(0xA6, 0));
    EXPECT_EQ(rig.out.text(), "");
}

TEST_F(TransportTest, SblExchangeDrainsStaleResponsesBeforeSending) {
    Rig rig(BUS_SPI);
    // Two stale responses in a row, then the real exchange.
    bridge.expect(fake::announce({{0xEE, 0xEE}}, "stale 1"));
    bridge.expect(fake::announce({{0xDD, 0xDD}}, "stale 2"));
    bridge.expect(fake::exchange({0xA0}, {0x55, 0xA0, 0, 0}));
    const uint8_t req = 0xA0;
    uint8_t resp[4] = {};
    EXPECT_GT(rig.transport.sblExchange(&req, 1, resp, 4), 0);
    // Each low reading before the select costs one 4-byte read, though the stale data is 2 bytes
    // long. The select and the request follow once the line reads high. Without the drain, the
    // first stale response would be taken for the answer to the request.
    EXPECT_EQ(calls(), "R:L SPI4 R:L SPI4 R:H CLR0.15 R:H SPI1 R:L SPI4");
    EXPECT_EQ(Bytes(resp, resp + 4), (Bytes{0x55, 0xA0, 0, 0}));
}

TEST_F(TransportTest, SblExchangeDrainsOnceMoreWhenTheLineFallsAfterSelect) {
    Rig rig(BUS_SPI);
    // The script covers the drain check and the check after the select. Later polls take their
    // level from the steps played by the fake.
    bridge.scriptGpio({{1, fake::GPIO_LINE_HIGH}, {1, fake::GPIO_LINE_LOW}});
    bridge.expect(fake::announce({{0xEE}}, "late stale"));
    bridge.expect(fake::exchange({0xA0}, {0x55, 0xA0, 0, 0}));
    const uint8_t req = 0xA0;
    uint8_t resp[4] = {};
    EXPECT_GT(rig.transport.sblExchange(&req, 1, resp, 4), 0);
    // The late response is read out, the select is repeated, and the request is then sent without
    // another look at the line.
    EXPECT_EQ(calls(), "R:H CLR0.15 R:L SPI4 CLR0.15 SPI1 R:L SPI4");
}

// Number of "board does not answer" reports on the error stream.
size_t goneReports(const CapturedOutput& out) {
    size_t n = 0;
    const std::string err = out.errors();
    // The search resumes one character after each hit, so repeated reports are counted one by one
    // and the loop ends at npos.
    for (size_t at = err.find("does not answer"); at != std::string::npos;
         at = err.find("does not answer", at + 1)) {
        ++n;
    }
    return n;
}

// Wherever a bridge call fails for want of an answer, the exchange ends there with that
// result: no further bridge call, no time-out message, the board's loss reported once.
TEST_F(TransportTest, SblExchangeStopsAtItsFirstFailedBridgeCall) {
    constexpr int32_t GONE = QVTBRIDGE_ERR_NODEV;
    struct Case {
        const char* name;
        int bus;
        std::vector<std::pair<int32_t, uint32_t>> gpio;  // scripted port reads
        int32_t selectResult;                            // of GPIO_ClearPin; 0: succeeds
        int32_t writeResult;                             // of the request transfer; 0: succeeds
        int32_t readResult;                              // of the response read; 0: succeeds
        const char* trace;
        int32_t result;
        const char* output;
    };
    // H and E are the scripted port reads: a high line, and a failure with the board gone. A case
    // with an empty list leaves the line level to the fake, which derives it from the step, as the
    // "response read" trace shows.
    const auto H = std::make_pair(1, fake::GPIO_LINE_HIGH);
    const auto E = std::make_pair(GONE, 0u);
    const Case cases[] = {
        {"drain check", BUS_SPI, {E}, 0, 0, 0, "R:E TGL0.8", GONE, "err -17 \n"},
        {"select", BUS_SPI, {H}, GONE, 0, 0, "R:H CLR0.15", GONE, ""},
        {"check after select",
         BUS_SPI,
         {H, E},
         0,
         0,
         0,
         "R:H CLR0.15 R:E TGL0.8",
         GONE,
         "err -17 \n"},
        {"request write", BUS_SPI, {H, H}, 0, GONE, 0, "R:H CLR0.15 R:H SPI1", GONE, ""},
        {"request write times out",
         BUS_SPI,
         {H, H},
         0,
         -32,
         0,
         "R:H CLR0.15 R:H SPI1 SPI_Reset",
         -32,
         ""},
        {"response poll",
         BUS_SPI,
         {H, H, H, E},
         0,
         0,
         0,
         "R:H CLR0.15 R:H SPI1 R:H R:E TGL0.8",
         GONE,
         "err -17 \n"},
        {"response read", BUS_SPI, {}, 0, 0, GONE, "R:H CLR0.15 R:H SPI1 R:L SPI4", GONE, ""},
        {"I2C write times out", BUS_I2C, {}, 0, -32, 0, "I2C:w1r0o1@18 I2C_Reset", -32, ""},
        {"I2C poll", BUS_I2C, {E}, 0, 0, 0, "I2C:w1r0o1@18 R:E TGL0.8", GONE, "err -17 \n"},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(c.bus);
        bridge.scriptGpio(c.gpio);
        // Set after the reset, which every case starts with, so that one case's select failure
        // does not reach the next. Zero means that the pin calls succeed.
        bridge.setGpioCallFailure(c.selectResult);
        fake::Step s = fake::exchange({0xA0}, {0x55, 0xA0, 0, 0});
        s.writeResult = c.writeResult;
        s.readResult = c.readResult;
        bridge.expect(s);
        const uint8_t req = 0xA0;
        uint8_t resp[4] = {};
        EXPECT_EQ(rig.transport.sblExchange(&req, 1, resp, 4), c.result) << c.name;
        EXPECT_EQ(calls(), c.trace) << c.name;
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        // A time-out of -32 means that the target was slow, not that the board was lost, so those
        // cases expect no report. With GONE the count must be exactly 1, which also catches a
        // report repeated by a caller further up.
        EXPECT_EQ(goneReports(rig.out), c.result == GONE ? 1u : 0u) << c.name;
        bridge.reset();  // the step stays unplayed where the exchange stopped
    }
}

// A line that stays low (the host drives it after 'f') ends the stale-response drain after a
// bounded number of reads or the exchange time-out, whichever comes first; the request is not
// sent.
TEST_F(TransportTest, SblExchangeDrainEndsWhenTheLineStaysLow) {
    struct Case {
        int64_t msPerReading;
        int drainReads;
    };
    // At 1 ms per reading the read limit is reached first. At 1000 ms per reading the time-out is
    // reached after a single drained response.
    const Case cases[] = {{1, SBL_STALE_READS_MAX}, {1000, 1}};
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_SPI);
        rig.clock.msPerReading = c.msPerReading;
        // One low reading more than there are drain reads: each read is preceded by a look at the
        // line, and the last look finds it still low and ends the drain.
        bridge.scriptGpio(std::vector<std::pair<int32_t, uint32_t>>(
            static_cast<size_t>(c.drainReads) + 1, {1, fake::GPIO_LINE_LOW}));
        for (int i = 0; i < c.drainReads; ++i) {
            bridge.expect(fake::announce({{1, 2, 3, 4}}));
        }
        const uint8_t req = 0xA0;
        uint8_t resp[4] = {};
        EXPECT_EQ(rig.transport.sblExchange(&req, 1, resp, 4), -32) << c.msPerReading;
        std::string expected;
        // For one drain read this builds "R:L SPI4 R:L": the first check, the read, and the check
        // that gives up. No CLR0.15 may follow.
        for (int i = 0; i <= c.drainReads; ++i) {
            expected += i == 0 ? "R:L" : " SPI4 R:L";
        }
        EXPECT_EQ(calls(), expected) << c.msPerReading;
        EXPECT_EQ(rig.out.text(), "Timeout!\r\n");
        EXPECT_TRUE(bridge.requests().empty()) << "the request is not sent";
        EXPECT_EQ(problemReport(), "") << c.msPerReading;
    }
}

TEST_F(TransportTest, SblExchangeOverI2cNeitherDrainsNorSelects) {
    Rig rig(BUS_I2C);
    fake::Step s = fake::exchange({0xA4}, statusReply(0xA4, 0));
    s.irqDelayReads = 2;
    bridge.expect(s);
    const uint8_t req = 0xA4;
    uint8_t resp[8] = {};
    EXPECT_GT(rig.transport.sblExchange(&req, 1, resp, 8), 0);
    // The first call is already the request: no port read and no select come before it. Two high
    // polls and a low one then lead to the read of all 8 bytes.
    EXPECT_EQ(calls(), "I2C:w1r0o1@18 R:H*2 R:L I2C:w0r8o1@18");
}

// The clock is read in whole seconds, so the real length of a wait depends on where in a second it
// began. The steps run from fine to a full second per reading to cover both rounding and
// overshoot.
TEST_F(TransportTest, SblExchangeTimesOutAfterMoreThanOneAndAtMostTwoSeconds) {
    for (const int64_t step : {1, 7, 333, 1000}) {
        bridge.reset();
        Rig rig(BUS_I2C);
        rig.clock.msPerReading = step;
        rig.clock.ms = 500;
        bridge.expect(fake::unanswered({0xA3}));
        const uint8_t req = 0xA3;
        uint8_t resp[4] = {9, 9, 9, 9};
        EXPECT_EQ(rig.transport.sblExchange(&req, 1, resp, 4), -32);
        // The first reading moves the clock on before returning, so the exchange starts at 500 +
        // step: with step 7 at 507 ms, which reads as second 0.
        const int64_t startMs = 500 + step;
        const int64_t elapsed = rig.clock.ms - startMs;
        EXPECT_GT(elapsed, 1000) << step;
        // The last reading may jump past the limit by up to one step, which the bound allows for.
        EXPECT_LE(elapsed, 2000 + step) << step;
        EXPECT_EQ(rig.out.text(), "Timeout!\r\n");
        EXPECT_EQ(Bytes(resp, resp + 4), (Bytes{9, 9, 9, 9}));  // buffer untouched
        // This -32 comes from waiting for the line and not from a transfer, so the I2C port is not
        // reset.
        EXPECT_TRUE(bridge.calls("I2C_Reset").empty());
        EXPECT_EQ(problemReport(), "");
    }
}

TEST_F(TransportTest, SblExchangeReadsAtOnceWhenAPollFails) {
    Rig rig(BUS_SPI);
    // The third read, the first poll after the request, fails with -1. Unlike the lost-board code,
    // that does not end the exchange: the failed read counts as a low line, so the response is
    // read without another poll.
    bridge.scriptGpio({{1, fake::GPIO_LINE_HIGH}, {1, fake::GPIO_LINE_HIGH}, {-1, 0}});
    bridge.expect(fake::exchange({0xA0}, {0x55, 0xA0, 0, 0}));
    const uint8_t req = 0xA0;
    uint8_t resp[4] = {};
    EXPECT_GT(rig.transport.sblExchange(&req, 1, resp, 4), 0);
    EXPECT_EQ(calls(), "R:H CLR0.15 R:H SPI1 R:E TGL0.8 SPI4");
    EXPECT_EQ(rig.out.text(), "err -1 \n");
}

TEST_F(TransportTest, ShExchangeOverI2cIsOneWriteThenReadCall) {
    Rig rig(BUS_I2C);
    bridge.expect(fake::exchange({0x03}, {0x05, 0x40}));
    bridge.expect(fake::unanswered({0x20, 3, 0xFF}));
    uint8_t word[2] = {};
    const uint8_t cmd = 0x03;
    // The result 3 is the total of one byte written and two bytes read in the same bridge call.
    EXPECT_EQ(rig.transport.shExchange(&cmd, 1, word, 2, 1), 3);
    const uint8_t enable[3] = {0x20, 3, 0xFF};
    EXPECT_GT(rig.transport.shExchange(enable, 3, nullptr, 0, 1), 0);
    EXPECT_EQ(calls(), "I2C:w1r2o1@18 I2C:w3r0o1@18");
    EXPECT_EQ(word[0], 0x05);
    EXPECT_EQ(word[1], 0x40);
}

TEST_F(TransportTest, ShExchangeOnAnUnknownBusDoesNothing) {
    // For any other bus number the rig opens neither port, so a bridge call made here would have
    // no port to work on. The result is 0 and the log stays empty.
    Rig rig(7);
    const uint8_t cmd = 0x05;
    EXPECT_EQ(rig.transport.shExchange(&cmd, 1, nullptr, 0, 1), 0);
    EXPECT_TRUE(bridge.calls().empty());
}

TEST_F(TransportTest, ShSpiExchangeFramesCommandHeaderAndPayload) {
    Rig rig(BUS_SPI);
    fake::Step s = fake::spiHubExchange({0x53}, {1, 2, 3, 4, 5});
    s.irqDelayReads = 2;
    bridge.expect(s);
    const uint8_t cmd = 0x53;
    uint8_t reply[8];
    std::fill(std::begin(reply), std::end(reply), 0xAA);
    EXPECT_EQ(rig.transport.shExchange(&cmd, 1, reply, 8, 1), 5);
    // After the select and the second idle check the command goes out alone. Once the line falls,
    // a 4-byte header is read and then as many bytes as it announces, here 5. Both reads send
    // zeros.
    EXPECT_EQ(calls(true),
              "R:H CLR0.15 R:H SPI1[53] R:H*2 R:L SPI4[00 00 00 00] SPI5[00 00 00 00 00]");
    // The reply buffer was filled with 0xAA, so the last three bytes prove that nothing is written
    // beyond the payload.
    EXPECT_EQ(Bytes(reply, reply + 8), (Bytes{1, 2, 3, 4, 5, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(rig.clock.sleeps, 2);  // one 2 ms pause after each high reading
    // Apart from the clock's own readings (the time-out), time passes only in those pauses.
    EXPECT_EQ(rig.clock.ms, 4 + rig.clock.readings);
}

TEST_F(TransportTest, ShSpiExchangeWaitsForAnIdleLineBeforeSending) {
    Rig rig(BUS_SPI);
    bridge.scriptGpio({{1, fake::GPIO_LINE_LOW},
                       {1, fake::GPIO_LINE_HIGH},
                       {1, fake::GPIO_LINE_LOW},  // fell again just after the select
                       {1, fake::GPIO_LINE_HIGH},
                       {1, fake::GPIO_LINE_HIGH}});
    bridge.expect(fake::spiHubExchange({0x06}, {0}));
    const uint8_t cmd = 0x06;
    EXPECT_GT(rig.transport.shExchange(&cmd, 1, nullptr, 0, 1), 0);
    // The line is checked again after the select. When it has fallen, the wait for idle starts
    // over and the select is repeated. The one-byte payload is still read although the caller
    // passed no reply buffer; left unread, it would be stale data for the next exchange.
    EXPECT_EQ(calls(), "R:L R:H CLR0.15 R:L R:H CLR0.15 R:H SPI1 R:L SPI4 SPI1");
}

TEST_F(TransportTest, ShSpiExchangeClampsTheReplyToItsBuffers) {
    struct Case {
        uint16_t announced;
        uint16_t replyMax;
        size_t payloadXfer;
        size_t copied;
    };
    const Case cases[] = {
        {300, 300, 256, 256},  // more than the 256-byte buffer: clamped, nothing beyond
        {256, 300, 256, 256},
        {40, 8, 40, 8},  // more than the caller wants: only replyMax bytes copied
        {0, 8, 0, 0},    // empty payload: no payload transfer
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_SPI);
        fake::Step s;
        s.request = {0x04};
        // The header carries the payload length in its last two bytes, low byte first: 300 is 00
        // 00 2C 01.
        s.reply = {concat({{0, 0}, le16(c.announced)}), pattern(c.announced, 3)};
        bridge.expect(s);
        if (c.payloadXfer < c.announced) {
            // The target's rest stays unread; nothing more is expected of this step.
            s.reply.back().resize(c.payloadXfer);
        }
        // The 16 bytes beyond replyMax are a guard zone: a copy that goes too far overwrites 0xAA
        // there and fails the byte loop below.
        std::vector<uint8_t> reply(c.replyMax + 16, 0xAA);
        const uint8_t cmd = 0x04;
        const int32_t res = rig.transport.shSpiExchange(&cmd, 1, reply.data(), c.replyMax);
        EXPECT_GT(res, 0);
        const auto spi = bridge.calls("SPI_Transfer");
        // Command and header take two transfers; the third exists only for a payload. Its length
        // follows the announced size up to 256 and not replyMax, so 40 announced bytes are all
        // read even though 8 are copied.
        ASSERT_EQ(spi.size(), c.payloadXfer ? 3u : 2u) << c.announced;
        if (c.payloadXfer) {
            EXPECT_EQ(spi[2].txLength, c.payloadXfer);
        }
        const Bytes expectPayload = pattern(c.announced, 3);
        for (size_t i = 0; i < reply.size(); ++i) {
            const uint8_t want = i < c.copied ? expectPayload[i] : 0xAA;
            ASSERT_EQ(reply[i], want) << "announced " << c.announced << " byte " << i;
        }
        // A clamped payload leaves the step with its rest unread; drop that from the check.
        bridge.reset();
    }
}

TEST_F(TransportTest, ShSpiExchangeReturnsAFailedTransferAtOnce) {
    struct Case {
        int32_t writeResult;
        int32_t readResult;
        const char* trace;
        int32_t result;
    };
    // A failed command write ends the exchange before any poll, a failed header read before the
    // payload. The port is reset for -32 but not for -1.
    const Case cases[] = {
        {-1, 0, "R:H CLR0.15 R:H SPI1", -1},
        {-32, 0, "R:H CLR0.15 R:H SPI1 SPI_Reset", -32},
        {0, -32, "R:H CLR0.15 R:H SPI1 R:L SPI4 SPI_Reset", -32},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_SPI);
        fake::Step s = fake::spiHubExchange({0x05}, {0});
        s.writeResult = c.writeResult;
        s.readResult = c.readResult;
        bridge.expect(s);
        const uint8_t cmd = 0x05;
        uint8_t reply = 0;
        EXPECT_EQ(rig.transport.shSpiExchange(&cmd, 1, &reply, 1), c.result);
        EXPECT_EQ(calls(), c.trace);
        // After a failed header read the payload chunk stays unserved.
        bridge.reset();
    }
}

// Both waits of the sensor-hub SPI exchange end like the boot loader's response wait: for an
// idle line before sending (data announced while capture is off) and for the reply after it.
// busLock is free again afterwards; a failed port read ends either wait at once.
TEST_F(TransportTest, ShSpiExchangeWaitsEndAfterTheExchangeTimeOut) {
    struct Case {
        const char* name;
        bool announced;  // the line is low from the start and nobody takes the data
        std::vector<std::pair<int32_t, uint32_t>> gpio;
        const char* tracePrefix;
        int32_t result;
        const char* output;
        bool sent;
    };
    const auto H = std::make_pair(1, fake::GPIO_LINE_HIGH);
    const auto E = std::make_pair(QVTBRIDGE_ERR_NODEV, 0u);
    const Case cases[] = {
        {"announced data", true, {}, "R:L*", -32, "Timeout!\r\n", false},
        {"no reply", false, {}, "R:H CLR0.15 R:H SPI1 R:H*", -32, "Timeout!\r\n", true},
        {"gone while waiting for idle",
         false,
         {E},
         "R:E TGL0.8",
         QVTBRIDGE_ERR_NODEV,
         "err -17 \n",
         false},
        {"gone while waiting for the reply",
         false,
         {H, H, H, E},
         "R:H CLR0.15 R:H SPI1 R:H R:E TGL0.8",
         QVTBRIDGE_ERR_NODEV,
         "err -17 \n",
         true},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_SPI);
        bridge.scriptGpio(c.gpio);
        if (c.announced) {
            // The announced header promises 2 bytes, but this exchange must not read them while it
            // waits for an idle line. The line therefore stays low until the time-out.
            bridge.expect(fake::announce({{0, 0, 2, 0}, {7, 7}}));
        } else {
            bridge.expect(fake::unanswered({0x05}));
        }
        const uint8_t cmd = 0x05;
        uint8_t reply = 0;
        const int64_t startMs = rig.clock.ms;
        EXPECT_EQ(rig.transport.shSpiExchange(&cmd, 1, &reply, 1), c.result) << c.name;
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        const std::string t = calls();
        // Only the start of the trace is compared, because the number of polls before a time-out
        // depends on how often the clock is read. "R:L*" thus accepts any repeat count.
        EXPECT_EQ(t.substr(0, std::string(c.tracePrefix).size()), c.tracePrefix) << t;
        EXPECT_EQ(bridge.requests().size(), c.sent ? 1u : 0u) << c.name;
        if (c.result == -32) {
            // The allowance above two seconds covers the clock steps and pauses around the wait.
            EXPECT_LE(rig.clock.ms - startMs, 3000) << c.name;  // at most two seconds of waiting
            EXPECT_GT(rig.clock.ms - startMs, 1000) << c.name;
        }
        bool lockFree = false;
        // The lock is tried from a second thread because the calling thread could not tell: trying
        // a plain mutex that it still held would be undefined, and a recursive one would succeed.
        // The join comes before lockFree is read, so the two threads do not race on it.
        std::thread([&] {
            lockFree = rig.ctx.busLock.try_lock();
            if (lockFree) {
                rig.ctx.busLock.unlock();
            }
        }).join();
        EXPECT_TRUE(lockFree) << c.name;
        bridge.reset();  // unread announcements and unanswered requests stay in the script
    }
}

TEST_F(TransportTest, ShSpiExchangeRefusesACommandBeyondItsBuffer) {
    Rig rig(BUS_SPI);
    std::vector<uint8_t> cmd(257, 1);
    // One byte more than the 256-byte buffer holds. The command is refused before the first port
    // read, so the empty log also proves that the target was not selected.
    EXPECT_EQ(rig.transport.shSpiExchange(cmd.data(), 257, nullptr, 0), QVTBRIDGE_ERR_FAIL);
    EXPECT_TRUE(bridge.calls().empty());
}

}  // namespace
