// The I2C transport driven through the chip model's I2C master on SCL P0_14 / SDA P0_7.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "qvt_regs.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "transport_fixture.h"

namespace transport_test {
namespace {

// Drives the transport with an I2C master and checks both what the master sees and what is left in
// recvBuff, sendBuff, buffXferPending, slIfConfig and the IRQ line. The fixture brings up bus 0,
// and its helpers hand i2cTransfer a poll step that does the transport's work. The globals outlive
// a loop pass, so passes preset them to values the transfer must change or must leave alone. One
// test compares two poll steps over the same transfers, and the last two call the byte callbacks
// directly, without a bus.
constexpr uint32_t kI2c0Stat = QVT_I2C0_BASE + offsetof(QVT_I2C_T, STAT);

class I2cTransportTest : public TransportTest {
  protected:
    void SetUp() override {
        TransportTest::SetUp();
        bringUpI2c(0);
    }

    // bus only picks the number handed to the poll step and sets nothing up, so a bus other than 0
    // needs setupInterfaceI2C and startHostIfI2C first.
    I2cRun write(uint8_t addr, const std::vector<uint8_t>& tx, int bus = 0) {
        return i2cTransfer(addr, tx, 0, [bus] { loopHostIfI2C(bus); });
    }
    I2cRun read(size_t n, uint8_t addr = SL_I2C_SLAVE_ADDR_0) {
        return i2cTransfer(addr, {}, n, [] { loopHostIfI2C(0); });
    }

    // Multiplies before dividing, in 64 bits, so a bit time that is not a whole number of cycles
    // is rounded down once for the whole span and not once per bit.
    uint64_t i2cBitCycles(uint64_t bits) const { return bits * chip.cpuHz() / kI2cHz; }
};

TEST_F(I2cTransportTest, WriteToEnabledAddressIsStored) {
    const uint8_t addrs[] = {SL_I2C_SLAVE_ADDR_0, SL_I2C_SLAVE_ADDR_2, SL_I2C_SLAVE_ADDR_TARVEN};
    const size_t lengths[] = {1, 8, 520};
    for (uint8_t addr : addrs) {
        for (size_t n : lengths) {
            SCOPED_TRACE(testing::Message() << n << " bytes to 0x" << std::hex << int{addr});
            // Both values are put back for each packet; otherwise the flag and the interface left
            // by the previous packet would satisfy the checks below.
            buffXferPending = 0;
            slIfConfig.ifSel = SL_AUTO;
            const std::vector<uint8_t> packet = pattern(n, static_cast<uint8_t>(n + addr));

            const I2cRun run = write(addr, packet);

            EXPECT_EQ(run.result.status, chip::I2cStatus::Ok);
            EXPECT_EQ(recvBuff.bytes, n);
            EXPECT_TRUE(std::equal(packet.begin(), packet.end(), recvBuff.buffer));
            EXPECT_EQ(buffXferPending, 1);
            EXPECT_EQ(slIfConfig.ifSel, SL_I2C0);
        }
    }
}

TEST_F(I2cTransportTest, OtherAddressesAreNotAcknowledged) {
    const uint8_t addrs[] = {SL_I2C_SLAVE_ADDR_1, SL_I2C_SLAVE_ADDR_3, 0x19, 0x20};
    for (uint8_t addr : addrs) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << int{addr});
        // An address match empties the receive buffer, so a count still at 77 shows that the
        // transport did not take the foreign address for its own.
        recvBuff.bytes = 77;
        buffXferPending = 0;

        const I2cRun run = write(addr, {0xA0});

        EXPECT_EQ(run.result.status, chip::I2cStatus::AddrNack);
        EXPECT_EQ(recvBuff.bytes, 77u);
        EXPECT_EQ(buffXferPending, 0);
    }
}

TEST_F(I2cTransportTest, ResponseReadReleasesIrqAtAddressMatch) {
    // Builds 0x55, the command, the data length low byte first and then the data: two data bytes
    // give 02 00 and six bytes in all.
    prepareResponse(0xA1, {0x00, 0x03});
    Hostif_AssertIRQ();
    ASSERT_FALSE(chip.pinLevel(kI2cIrqPin));
    // Drops the edges recorded so far, so that the rise found below belongs to the read and not to
    // the preparation.
    chip.clearPinRecord();
    buffXferPending = 0;

    const I2cRun run = read(6);

    EXPECT_EQ(run.result.status, chip::I2cStatus::Ok);
    EXPECT_EQ(run.result.rx, (std::vector<uint8_t>{0x55, 0xA1, 0x02, 0x00, 0x00, 0x03}));
    // The rise is compared with a point 54 bit times before the end: six bytes of nine clocks,
    // eight data bits and the acknowledge.
    const std::optional<uint64_t> rise = firstRise(kI2cIrqPin, run.startCycle);
    ASSERT_TRUE(rise.has_value());
    // Before any of the six data bytes has been clocked.
    EXPECT_LT(*rise, run.doneCycle - i2cBitCycles(6 * 9));
    EXPECT_EQ(buffXferPending, 1);
    EXPECT_EQ(recvBuff.bytes, 0u) << "the address match empties the receive buffer";
}

TEST_F(I2cTransportTest, ReadBeyondResponseGivesFiller) {
    struct Case {
        uint32_t bytes;  // sendBuff.bytes
        size_t readLen;
    };
    const Case cases[] = {
        {6, 7},  // one byte more than the response
        {0, 1},  // nothing prepared since reset
        {0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.readLen << " read of " << c.bytes);
        prepareResponse(0xA1, {0x00, 0x03});
        // Overrides the count that belongs to the prepared response while its bytes stay in the
        // buffer. With a count of 0 the master must therefore get filler although 0x55 is still at
        // index 0: the count decides, not the content.
        sendBuff.bytes = c.bytes;

        const I2cRun run = read(c.readLen);

        ASSERT_GE(run.result.rx.size(), 1u);
        EXPECT_TRUE(std::equal(run.result.rx.begin(),
                               run.result.rx.begin() + std::min<size_t>(c.bytes, c.readLen),
                               sendBuff.buffer));
        // rx[c.bytes] is the first byte behind the response: index 6 for the read of 7, and index
        // 0 when nothing is prepared.
        if (c.readLen > c.bytes) {
            EXPECT_EQ(run.result.rx[c.bytes], SL_I2C_TX_FILLER);
        }
    }
}

TEST_F(I2cTransportTest, RepeatedReadStartsAgainAtFirstByte) {
    prepareResponse(0xA4, {0x78, 0x56, 0x34, 0x12});
    // Copied before the first read, so both passes are compared with the response as prepared.
    // Eight bytes are four of header and four of data.
    const std::vector<uint8_t> expected(sendBuff.buffer, sendBuff.buffer + 8);
    // Nothing is prepared again between the passes; the second read has to find the send position
    // back at the start by itself.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "first read" : "repeated read");
        recvBuff.bytes = 33;
        buffXferPending = 0;

        const I2cRun run = read(8);

        EXPECT_EQ(run.result.rx, expected);
        EXPECT_EQ(recvBuff.bytes, 0u);
        EXPECT_EQ(buffXferPending, 1);
    }
}

TEST_F(I2cTransportTest, OversizeWriteIsNackedAfterBuffer) {
    const std::vector<uint8_t> packet = pattern(600, 5);
    // Paints the other buffer, so that a receive running past its own end into sendBuff would show
    // as a changed byte.
    std::memset(sendBuff.buffer, 0x5A, sizeof sendBuff.buffer);

    const I2cRun run = write(SL_I2C_SLAVE_ADDR_0, packet);

    EXPECT_EQ(run.result.status, chip::I2cStatus::DataNack);
    // The index counts from zero: bytes 0 to 543 are stored and number 544 is the first one
    // refused, so index and stored count are the same number.
    EXPECT_EQ(run.result.nackAtByte, SL_HOSTIFBUFFSIZE);
    EXPECT_EQ(recvBuff.bytes, SL_HOSTIFBUFFSIZE);
    EXPECT_TRUE(std::equal(recvBuff.buffer, recvBuff.buffer + SL_HOSTIFBUFFSIZE, packet.begin()));
    EXPECT_TRUE(std::all_of(sendBuff.buffer, sendBuff.buffer + SL_HOSTIFBUFFSIZE,
                            [](uint8_t b) { return b == 0x5A; }));
}

TEST_F(I2cTransportTest, CompletionRecordsTheBusNumber) {
    struct Case {
        int bus;
        std::function<void()> poll;
        uint32_t ifSel;
    };
    const Case cases[] = {
        {0, [] { loopHostIfI2C(0); }, SL_I2C0},
        {0, [] { I2C0_IRQHandler(); }, SL_I2C0},
        {2, [] { loopHostIfI2C(2); }, SL_I2C2},  // bus 2 shares the I2C0 peripheral
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << c.bus);
        // SetUp has brought up bus 0 only, so each case sets up and starts the bus it names before
        // its transfer.
        setupInterfaceI2C(c.bus);
        startHostIfI2C(c.bus);
        // SL_SPI0 is none of the expected results, so a completion that records nothing cannot
        // pass.
        slIfConfig.ifSel = SL_SPI0;
        buffXferPending = 0;

        const I2cRun run = i2cTransfer(SL_I2C_SLAVE_ADDR_0, {0xA0}, 0, c.poll);

        EXPECT_EQ(run.result.status, chip::I2cStatus::Ok);
        EXPECT_EQ(slIfConfig.ifSel, c.ifSel);
        EXPECT_EQ(buffXferPending, 1);
    }
}

// ---- The I2C image's poll step ----------------------------------------------------------

// What one transfer leaves behind, seen from the master and in the transport's state.
struct TransferOutcome {
    chip::I2cStatus status;
    size_t nackAtByte;
    std::vector<uint8_t> rx;
    uint32_t receivedBytes;
    std::vector<uint8_t> received;  // the whole receive buffer
    int sendIndex;
    int xferPending;
    uint32_t ifSel;
    bool irqHigh;
    uint32_t slaveFlags;  // STAT: de-select flag and pending event left

    // Compares member by member, so a member added to the struct takes part without further code.
    bool operator==(const TransferOutcome&) const = default;
};

TEST_F(I2cTransportTest, EventWaitingPollStepLeavesWhatThePlainOneLeaves) {
    struct Case {
        const char* what;
        uint8_t addr;
        size_t writeLen;
        size_t readLen;
        uint32_t sendBytes;  // sendBuff.bytes
        bool repeatedStart;
    };
    const Case cases[] = {
        {"one byte written", SL_I2C_SLAVE_ADDR_0, 1, 0, 6, false},
        {"a block request", SL_I2C_SLAVE_ADDR_0, 520, 0, 6, false},
        {"beyond the buffer: NACK", SL_I2C_SLAVE_ADDR_0, 600, 0, 6, false},
        {"on the third address", SL_I2C_SLAVE_ADDR_TARVEN, 8, 0, 6, false},
        {"address only", SL_I2C_SLAVE_ADDR_2, 0, 0, 6, false},
        {"the whole response", SL_I2C_SLAVE_ADDR_0, 0, 6, 6, false},
        {"beyond the response: filler, NACK", SL_I2C_SLAVE_ADDR_0, 0, 10, 6, false},
        {"nothing to send", SL_I2C_SLAVE_ADDR_0, 0, 3, 0, false},
        {"a count beyond the buffer", SL_I2C_SLAVE_ADDR_0, 0, 600, 600, false},
        {"write and read joined by a repeated START", SL_I2C_SLAVE_ADDR_0, 4, 8, 6, true},
    };
    // Four header bytes and 540 data bytes fill the 544-byte buffer exactly, so the case with a
    // count of 600 has known content up to the last byte.
    const std::vector<uint8_t> response = pattern(SL_HOSTIFBUFFSIZE - 4, 9);
    // The image's poll step as the service loop calls it: once a transfer's end has been
    // reported it is not called again (it would wait for ever on the quiet bus), and the bus
    // goes on by itself until the master's STOP.
    const std::function<void()> onEvent = [this] {
        if (buffXferPending == 0) {
            loopHostIfI2COnEvent(0);
        } else {
            chip.advance(10);
        }
    };
    const std::function<void()> plain = [] { loopHostIfI2C(0); };
    // Runs one case from a fixed starting state. Both poll steps go through here, so a difference
    // in the outcome comes from the step and not from what the run before left.
    const auto run = [&](const Case& c, const std::function<void()>& poll) {
        prepareResponse(0xA7, response);
        // Has to follow prepareResponse, which sets the count for the full response. In the last
        // case 6 bytes are offered and 8 are read, so the final two are beyond the response.
        sendBuff.bytes = c.sendBytes;
        // Makes bytes that were never written recognisable, since the whole buffer is compared and
        // not just the received part.
        std::memset(recvBuff.buffer, 0xE5, sizeof recvBuff.buffer);
        recvBuff.bytes = 77;
        // Starts away from 0, so a step that failed to rewind the send position would differ from
        // one that does.
        buffSendIndex = 5;
        buffXferPending = 0;
        slIfConfig.ifSel = SL_SPI0;
        Hostif_AssertIRQ();
        const I2cRun r = i2cTransfer(c.addr, pattern(c.writeLen, 3), c.readLen, poll,
                                     chip::I2cOptions{c.repeatedStart});
        // The values are assigned by position, so their order must follow the members of
        // TransferOutcome.
        return TransferOutcome{
            r.result.status,
            r.result.nackAtByte,
            r.result.rx,
            recvBuff.bytes,
            std::vector<uint8_t>(recvBuff.buffer, recvBuff.buffer + SL_HOSTIFBUFFSIZE),
            buffSendIndex,
            buffXferPending,
            slIfConfig.ifSel,
            chip.pinLevel(kI2cIrqPin),
            reg(kI2c0Stat) & (I2C_STAT_SLVDESEL | I2C_STAT_SLVPENDING)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);

        const TransferOutcome byStep = run(c, plain);
        const TransferOutcome waiting = run(c, onEvent);

        // The plain step is checked against fixed values first. Without that, two steps failing in
        // the same way would still compare equal.
        EXPECT_EQ(byStep.xferPending, 1);
        EXPECT_TRUE(byStep.irqHigh);
        EXPECT_EQ(byStep.slaveFlags, 0u);
        EXPECT_EQ(waiting.status, byStep.status);
        EXPECT_EQ(waiting.nackAtByte, byStep.nackAtByte);
        EXPECT_EQ(waiting.rx, byStep.rx);
        EXPECT_EQ(waiting.receivedBytes, byStep.receivedBytes);
        EXPECT_TRUE(waiting.received == byStep.received) << "receive buffer";
        EXPECT_EQ(waiting.sendIndex, byStep.sendIndex);
        EXPECT_EQ(waiting.xferPending, byStep.xferPending);
        EXPECT_EQ(waiting.ifSel, byStep.ifSel);
        EXPECT_EQ(waiting.irqHigh, byStep.irqHigh);
        EXPECT_EQ(waiting.slaveFlags, byStep.slaveFlags);
    }
}

// ---- Callbacks on their own --------------------------------------------------------------

TEST_F(I2cTransportTest, SendCallbackStopsAtResponseAndBufferEnd) {
    struct Case {
        uint32_t bytes;  // sendBuff.bytes
        int index;       // buffSendIndex
        bool inside;     // a response byte, acknowledged
    };
    const Case cases[] = {
        {6, 0, true},      {6, 5, true},     {6, 6, false},
        {0, 0, false},     {600, 543, true},  // a count beyond the buffer is bounded by it
        {600, 544, false}, {6, -1, false},    // compared unsigned
    };
    const std::vector<uint8_t> content = pattern(SL_HOSTIFBUFFSIZE, 11);
    std::memcpy(sendBuff.buffer, content.data(), content.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bytes " << c.bytes << " index " << c.index);
        sendBuff.bytes = c.bytes;
        // An index of -1 turns into the largest unsigned value in the comparison, so it is beyond
        // a count of 6 and must not read in front of the buffer.
        buffSendIndex = c.index;
        uint8_t out = 0;

        const uint8_t result = processSlaveTransferSend(&out);

        if (c.inside) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out, content[static_cast<size_t>(c.index)]);
            EXPECT_EQ(buffSendIndex, c.index + 1);
        } else {
            // A refusal gives a nonzero result, still supplies a byte for the bus, and leaves the
            // index where it was, so repeated calls cannot move it further.
            EXPECT_NE(result, 0);
            EXPECT_EQ(out, SL_I2C_TX_FILLER);
            EXPECT_EQ(buffSendIndex, c.index);
        }
    }
}

TEST_F(I2cTransportTest, RecvCallbackRefusesBytesBeyondBuffer) {
    struct Case {
        uint32_t bytes;
        bool stored;
    };
    const Case cases[] = {{0, true}, {543, true}, {544, false}, {1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.bytes);
        recvBuff.bytes = c.bytes;
        // Reads the old byte only where the index is inside the buffer; for 544 and 1000 there is
        // no such element.
        const uint8_t before = c.bytes < SL_HOSTIFBUFFSIZE ? recvBuff.buffer[c.bytes] : 0;

        // One more than the old byte, wrapping from 255 to 0, always differs from it, so the check
        // below proves a store and not a leftover.
        const uint8_t result = processSlaveTransferRecv(static_cast<uint8_t>(before + 1));

        if (c.stored) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(recvBuff.bytes, c.bytes + 1);
            EXPECT_EQ(recvBuff.buffer[c.bytes], static_cast<uint8_t>(before + 1));
        } else {
            EXPECT_NE(result, 0);
            // The count stays put on refusal, so it never goes past the buffer by way of this
            // callback.
            EXPECT_EQ(recvBuff.bytes, c.bytes);
        }
    }
}

}  // namespace
}  // namespace transport_test
