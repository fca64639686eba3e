// I2C slave against the outside world's I2C master: address match, clock stretching while an
// event is pending, ACK/NACK through SLVCTL, reads, repeated start, stop and de-selection, and
// transactions the master gives up.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

constexpr uint32_t I = QVT_I2C0_BASE;
constexpr uint32_t CFG = I + 0x00, STAT = I + 0x04, INTENSET = I + 0x08, INTSTAT = I + 0x18,
                   SLVCTL = I + 0x40, SLVDAT = I + 0x44, SLVADR0 = I + 0x48, SLVQUAL0 = I + 0x58;
constexpr chip::I2cWiring kWire{14, 7};

// The slave's software, played by the test: answers every pending event.
struct SlaveSoftware {
    std::vector<uint8_t> received;
    std::vector<uint8_t> response;
    size_t sent = 0;
    int nackRxAt = -1;  // NACK the received byte with this index
    bool nackAddress = false;
    std::string events;  // A(idx) R T D in order
    uint64_t delay = 0;  // cycles to wait before answering a pending event
    uint64_t pendingSince = UINT64_MAX;

    void step(chip::Chip& c) {
        const uint32_t st = c.read(STAT, 4);
        if (st & I2C_STAT_SLVDESEL) {
            c.write(STAT, 4, I2C_STAT_SLVDESEL);
            events += 'D';
            c.write(SLVCTL, 4, I2C_SLVCTL_SLVCONTINUE);  // ignored: nothing is pending
            return;
        }
        if (!(st & I2C_STAT_SLVPENDING))
            return;
        if (pendingSince == UINT64_MAX)
            pendingSince = c.now();
        if (c.now() - pendingSince < delay)
            return;
        pendingSince = UINT64_MAX;
        switch ((st & I2C_STAT_SLVSTATE) >> I2C_STAT_SLVSTATE_SHIFT) {
            case I2C_STAT_SLVCODE_ADDR:
                events += "A" + std::to_string((st & I2C_STAT_SLVIDX) >> I2C_STAT_SLVIDX_SHIFT);
                sent = 0;
                c.write(SLVCTL, 4, nackAddress ? I2C_SLVCTL_SLVNACK : I2C_SLVCTL_SLVCONTINUE);
                return;
            case I2C_STAT_SLVCODE_RX: {
                events += 'R';
                received.push_back(static_cast<uint8_t>(c.read(SLVDAT, 4)));
                const bool nack = static_cast<int>(received.size()) - 1 == nackRxAt;
                c.write(SLVCTL, 4, nack ? I2C_SLVCTL_SLVNACK : I2C_SLVCTL_SLVCONTINUE);
                return;
            }
            case I2C_STAT_SLVCODE_TX:
                events += 'T';
                if (sent < response.size()) {
                    c.write(SLVDAT, 4, response[sent++]);
                    c.write(SLVCTL, 4, I2C_SLVCTL_SLVCONTINUE);
                } else {
                    c.write(SLVDAT, 4, 0x55);
                    c.write(SLVCTL, 4, I2C_SLVCTL_SLVNACK);
                }
                return;
        }
    }
};

class I2c : public ::testing::Test {
  public:
    void SetUp() override {
        c.romCall(c.setFroEntry(), 30000, 0);
        c.write(QVT_SYSCON_BASE + 0x80, 4,
                0x1F | (1u << SYSCON_CLK_I2C0_BIT) | (1u << SYSCON_CLK_SWM_BIT));
        c.write(QVT_SWM_BASE + 20, 4, 0xFFFF0E07);  // I2C0_SDA P0_7, I2C0_SCL P0_14
        c.write(SLVADR0 + 0, 4, 0x30);              // 0x18
        c.write(SLVADR0 + 4, 4, 0x80);              // 0x40
        c.write(SLVADR0 + 8, 4, 0x60);              // 0x30
        c.write(CFG, 4, I2C_CFG_SLVEN);
    }
    chip::I2cResult run(uint8_t addr, std::vector<uint8_t> tx, size_t rxLen,
                        chip::I2cOptions opt = {}, bool withSoftware = true) {
        std::optional<chip::I2cResult> r;
        c.i2cMasterTransfer(kWire, addr, std::move(tx), rxLen, opt, 400000,
                            [&](const chip::I2cResult& x) { r = x; });
        while (!r) {
            c.advance(20);
            if (withSoftware)
                sw.step(c);
        }
        // Let the software see the final de-selection.
        for (int i = 0; withSoftware && i < 10; ++i)
            sw.step(c);
        return *r;
    }
    chip::Chip c;
    SlaveSoftware sw;
};

TEST_F(I2c, AddressMatchOnTheEnabledSlaveAddresses) {
    struct Case {
        uint8_t addr;
        bool acked;
        const char* events;
    } cases[] = {
        {0x18, true, "A0RRRD"}, {0x40, true, "A1RRRD"}, {0x30, true, "A2RRRD"},
        {0x1C, false, ""},      {0x38, false, ""},      {0x00, false, ""},
    };
    for (const Case& k : cases) {
        sw = SlaveSoftware{};
        chip::I2cResult r = run(k.addr, {1, 2, 3}, 0);
        EXPECT_EQ(r.status, k.acked ? chip::I2cStatus::Ok : chip::I2cStatus::AddrNack)
            << std::hex << int(k.addr);
        EXPECT_EQ(sw.events, k.events) << std::hex << int(k.addr);
        EXPECT_EQ(sw.received, k.acked ? std::vector<uint8_t>({1, 2, 3}) : std::vector<uint8_t>{});
    }
}

TEST_F(I2c, DisabledAddressAndQualifierMaskAndRange) {
    c.write(SLVADR0, 4, 0x30 | I2C_SLVADR_SADISABLE);
    EXPECT_EQ(run(0x18, {1}, 0).status, chip::I2cStatus::AddrNack);
    // Mask mode: bits set in SLVQUAL0 are ignored (0x18 with bit 2 ignored: 0x18 and 0x1C).
    c.write(SLVADR0, 4, 0x30);
    c.write(SLVQUAL0, 4, 0x04 << 1);
    EXPECT_EQ(run(0x1C, {1}, 0).status, chip::I2cStatus::Ok);
    EXPECT_EQ(run(0x19, {1}, 0).status, chip::I2cStatus::AddrNack);
    // Range mode: SLVADR0 .. SLVQUAL0.
    c.write(SLVQUAL0, 4, (0x1A << 1) | I2C_SLVQUAL_QUALMODE0);
    EXPECT_EQ(run(0x19, {1}, 0).status, chip::I2cStatus::Ok);
    EXPECT_EQ(run(0x1B, {1}, 0).status, chip::I2cStatus::AddrNack);
}

// The master waits while the slave's software has not answered; nothing is lost, the bus time
// grows by the software's latency per event.
TEST_F(I2c, ClockIsStretchedWhileAnEventIsPending) {
    const uint64_t t0 = c.now();
    run(0x18, {9, 8}, 0);
    const uint64_t fast = c.now() - t0;
    sw = SlaveSoftware{};
    sw.delay = 10000;
    const uint64_t t1 = c.now();
    chip::I2cResult r = run(0x18, {9, 8}, 0);
    const uint64_t slow = c.now() - t1;
    EXPECT_EQ(r.status, chip::I2cStatus::Ok);
    EXPECT_EQ(sw.received, (std::vector<uint8_t>{9, 8}));
    EXPECT_GE(slow, fast + 3 * 10000) << "address and two bytes each waited";
    // While an event is pending, STAT says the slave stretches.
    std::optional<chip::I2cResult> res;
    c.i2cMasterTransfer(kWire, 0x18, {1}, 0, {}, 400000,
                        [&](const chip::I2cResult& x) { res = x; });
    c.advance(5000);
    const uint32_t st = c.read(STAT, 4);
    EXPECT_NE(st & I2C_STAT_SLVPENDING, 0u);
    EXPECT_EQ(st & I2C_STAT_SLVNOTSTR, 0u);
    EXPECT_NE(st & I2C_STAT_SLVSEL, 0u);
    EXPECT_FALSE(res);
    while (!res) {
        c.advance(20);
        sw.step(c);
    }
}

TEST_F(I2c, NackOfAddressOrData) {
    sw.nackAddress = true;
    chip::I2cResult r = run(0x18, {1, 2}, 0);
    EXPECT_EQ(r.status, chip::I2cStatus::AddrNack);
    EXPECT_FALSE(r.readPhase);
    sw = SlaveSoftware{};
    sw.nackRxAt = 1;
    r = run(0x18, {1, 2, 3, 4}, 0);
    EXPECT_EQ(r.status, chip::I2cStatus::DataNack);
    EXPECT_EQ(r.nackAtByte, 1u);
    EXPECT_EQ(sw.received, (std::vector<uint8_t>{1, 2})) << "bytes after the NACK are not sent";
    EXPECT_EQ(sw.events, "A0RRD");
}

TEST_F(I2c, ReadEndsWithMasterNackAndDeselects) {
    sw.response = {0x55, 0xA1, 0x00, 0x00};
    chip::I2cResult r = run(0x18, {}, 4);
    EXPECT_EQ(r.status, chip::I2cStatus::Ok);
    EXPECT_EQ(r.rx, sw.response);
    EXPECT_EQ(sw.events, "A0TTTTD");
}

// Asking for more than the slave has: it places 0x55 and answers SLVNACK; that byte still
// reaches the master, which then reads the released line.
TEST_F(I2c, ReadBeyondTheResponse) {
    sw.response = {0x55, 0xA1, 0x00, 0x00};
    chip::I2cResult r = run(0x18, {}, 6);
    EXPECT_EQ(r.rx, (std::vector<uint8_t>{0x55, 0xA1, 0x00, 0x00, 0x55, 0xFF}));
    EXPECT_EQ(sw.events, "A0TTTTTD");
}

TEST_F(I2c, RepeatedStartKeepsTheSlaveSelected) {
    sw.response = {7, 6};
    chip::I2cOptions rs;
    rs.repeatedStart = true;
    chip::I2cResult r = run(0x18, {1}, 2, rs);
    EXPECT_EQ(r.status, chip::I2cStatus::Ok);
    EXPECT_EQ(r.rx, (std::vector<uint8_t>{7, 6}));
    EXPECT_EQ(sw.events, "A0RA0TTD") << "no de-selection between the two parts";
    sw = SlaveSoftware{};
    sw.response = {7, 6};
    r = run(0x18, {1}, 2);  // stop and start instead
    EXPECT_EQ(sw.events, "A0RDA0TTD");
}

TEST_F(I2c, DeadSoftwareTimesOut) {
    c.config().i2cStretchTimeoutCycles = 50000;
    const uint64_t t0 = c.now();
    chip::I2cResult r = run(0x18, {1, 2}, 0, {}, false);
    EXPECT_EQ(r.status, chip::I2cStatus::Timeout);
    EXPECT_GE(c.now() - t0, 50000u);
    const uint32_t st = c.read(STAT, 4);
    EXPECT_EQ(st & I2C_STAT_SLVPENDING, 0u);
    EXPECT_NE(st & I2C_STAT_SLVDESEL, 0u);
    // A late answer changes nothing and the bus works again.
    c.write(SLVCTL, 4, I2C_SLVCTL_SLVCONTINUE);
    c.write(STAT, 4, I2C_STAT_SLVDESEL);
    EXPECT_EQ(run(0x18, {3}, 0).status, chip::I2cStatus::Ok);
}

TEST_F(I2c, OutsideDeviceAnswersWhenNoChipSlaveMatches) {
    struct Hub : chip::I2cDevice {
        std::vector<uint8_t> got;
        int stops = 0;
        bool start(uint8_t a, bool) override { return a == 0x18; }
        bool write(uint8_t b) override {
            got.push_back(b);
            return true;
        }
        uint8_t read(bool) override { return 0x42; }
        void stop() override { ++stops; }
    };
    auto hub = std::make_shared<Hub>();
    c.attachI2cDevice(kWire, hub);
    c.write(CFG, 4, 0);  // the chip's slave is off
    chip::I2cResult r = run(0x18, {5, 6}, 2);
    EXPECT_EQ(r.status, chip::I2cStatus::Ok);
    EXPECT_EQ(hub->got, (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(r.rx, (std::vector<uint8_t>{0x42, 0x42}));
    EXPECT_EQ(hub->stops, 2) << "write part and read part each end with STOP";
    EXPECT_EQ(sw.events, "");
}

TEST_F(I2c, PendingAndDeselectRaiseTheInterruptLine) {
    c.write(INTENSET, 4, I2C_STAT_SLVPENDING | I2C_STAT_SLVDESEL);
    c.write(QVT_NVIC_BASE, 4, 1u << QVT_I2C0_IRQn);
    std::optional<chip::I2cResult> r;
    c.i2cMasterTransfer(kWire, 0x18, {1}, 0, {}, 400000, [&](const chip::I2cResult& x) { r = x; });
    c.advance(2000);
    EXPECT_EQ(c.read(INTSTAT, 4), I2C_STAT_SLVPENDING);
    EXPECT_TRUE(c.irqPending(QVT_I2C0_IRQn));
    while (!r) {
        c.advance(20);
        sw.step(c);
    }
    EXPECT_EQ(sw.events, "A0RD");
}

TEST_F(I2c, SlaveOnOtherPinsSeesNothing) {
    c.write(QVT_SWM_BASE + 20, 4, 0xFFFF0F07);  // SCL on P0_15
    EXPECT_EQ(run(0x18, {1}, 0).status, chip::I2cStatus::AddrNack);
    EXPECT_EQ(sw.events, "");
}

// A transaction given up in progress ends as an aborted master ends it: the byte in flight
// completes (a read byte taken then is NACKed), then STOP; the slave is de-selected, nothing
// is left pending and the next transaction is served. The completion is never called.
TEST_F(I2c, TransferGivenUpInProgressEndsWithStopAfterTheByteInFlight) {
    struct Case {
        const char* name;
        std::vector<uint8_t> tx;
        size_t rxLen;
        bool repeatedStart;
        std::string cancelAfter;  // cancel once the software's log reads this
        bool whileStretched;      // ... and the slave holds the clock for the next one
        const char* events;       // what the slave's software saw, to the de-selection
    } cases[] = {
        {"address in flight", {1, 2}, 0, false, "", false, "A0D"},
        {"write, third byte in flight",
         {1, 2, 3, 4, 5, 6, 7, 8},
         0,
         false,
         "A0RR",
         false,
         "A0RRRD"},
        {"write, stretched on the second byte", {1, 2, 3, 4}, 0, false, "A0R", true, "A0RRD"},
        {"read, address in flight", {}, 100, false, "", false, "A0TD"},
        {"read, second byte in flight", {}, 100, false, "A0TT", false, "A0TTD"},
        {"read, stretched on the second byte", {}, 100, false, "A0T", true, "A0TTD"},
        {"write then read, no read part", {1, 2}, 4, true, "A0R", false, "A0RRD"},
        {"write, stop, no read part", {1}, 4, false, "A0R", false, "A0RD"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sw = SlaveSoftware{};
        sw.response.assign(100, 0x00);  // a slave driving SDA low for every data bit
        sw.delay = k.whileStretched ? 5000 : 0;
        chip::I2cOptions opt;
        opt.repeatedStart = k.repeatedStart;
        bool called = false;
        const uint64_t ticket = c.i2cMasterTransfer(kWire, 0x18, k.tx, k.rxLen, opt, 400000,
                                                    [&](const chip::I2cResult&) { called = true; });
        const auto due = [&] {
            return sw.events == k.cancelAfter &&
                   (!k.whileStretched || (c.read(STAT, 4) & I2C_STAT_SLVPENDING));
        };
        for (int i = 0; i < 100000 && !due(); ++i) {
            c.advance(20);
            sw.step(c);
        }
        ASSERT_TRUE(due());
        EXPECT_TRUE(c.cancelI2cMasterTransfer(kWire, ticket));
        for (int i = 0; i < 100000 && c.i2cBusy(kWire); ++i) {
            c.advance(20);
            sw.step(c);
        }
        for (int i = 0; i < 10; ++i)
            sw.step(c);
        EXPECT_FALSE(c.i2cBusy(kWire)) << "the bus is free again";
        EXPECT_EQ(sw.events, k.events);
        EXPECT_FALSE(called);
        const uint32_t st = c.read(STAT, 4);
        EXPECT_EQ(st & (I2C_STAT_SLVPENDING | I2C_STAT_SLVSEL), 0u) << "slave idle";
        EXPECT_NE(st & I2C_STAT_SLVNOTSTR, 0u);
        EXPECT_FALSE(c.cancelI2cMasterTransfer(kWire, ticket)) << "already over";
        sw = SlaveSoftware{};
        EXPECT_EQ(run(0x18, {0x42}, 0).status, chip::I2cStatus::Ok);
        EXPECT_EQ(sw.events, "A0RD");
    }
}

// A queued transaction given up never reaches the bus; the one before it is unaffected.
TEST_F(I2c, QueuedTransferGivenUpNeverStarts) {
    std::optional<chip::I2cResult> first;
    bool secondCalled = false;
    c.i2cMasterTransfer(kWire, 0x18, {1}, 0, {}, 400000,
                        [&](const chip::I2cResult& x) { first = x; });
    const uint64_t second = c.i2cMasterTransfer(
        kWire, 0x18, {2, 3}, 0, {}, 400000, [&](const chip::I2cResult&) { secondCalled = true; });
    EXPECT_TRUE(c.cancelI2cMasterTransfer(kWire, second));
    for (int i = 0; i < 100000 && c.i2cBusy(kWire); ++i) {
        c.advance(20);
        sw.step(c);
    }
    for (int i = 0; i < 10; ++i)
        sw.step(c);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, chip::I2cStatus::Ok);
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(sw.events, "A0RD");
    EXPECT_EQ(sw.received, std::vector<uint8_t>{1});
    EXPECT_FALSE(c.cancelI2cMasterTransfer(kWire, second));
}

}  // namespace
