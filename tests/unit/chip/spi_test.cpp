// SPI slave against the outside world's SPI master: select/deselect status, RXDAT contents,
// overrun and underrun as the slave's software keeps pace or not, routing and enables.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

constexpr uint32_t S = QVT_SPI0_BASE;
constexpr uint32_t CFG = S + 0x00, STAT = S + 0x08, INTENSET = S + 0x0C, RXDAT = S + 0x14,
                   TXDAT = S + 0x1C, TXCTRL = S + 0x20, INTSTAT = S + 0x28;
constexpr chip::SpiWiring kWire{24, 25, 20, 21};

class Spi : public ::testing::Test {
  public:
    void SetUp() override {
        c.romCall(c.setFroEntry(), 30000, 0);  // 30 MHz: 30 cycles per bit at 1 MHz
        c.write(QVT_SYSCON_BASE + 0x80, 4,
                0x1F | (1u << SYSCON_CLK_SPI0_BIT) | (1u << SYSCON_CLK_SWM_BIT));
        route(24, 25, 20, 21);
        c.write(TXCTRL, 4, 0x07000000);
        c.write(CFG, 4, SPI_CFG_SPI_EN);
    }
    // SPI0 SCK/MOSI/MISO/SSEL0 are functions 15..18: PINASSIGN3 byte 3, PINASSIGN4 bytes 0..2.
    void route(uint8_t sck, uint8_t mosi, uint8_t miso, uint8_t ssel) {
        c.write(QVT_SWM_BASE + 12, 4, 0x00FFFFFFu | uint32_t(sck) << 24);
        c.write(QVT_SWM_BASE + 16, 4, 0xFF000000u | mosi | miso << 8 | ssel << 16);
    }
    // Runs the master transfer; `step` plays the slave's software every `every` cycles.
    chip::SpiResult transfer(std::vector<uint8_t> tx, const std::function<void()>& step = {},
                             uint64_t every = 10) {
        std::optional<chip::SpiResult> r;
        c.spiMasterTransfer(kWire, std::move(tx), 1000000,
                            [&](const chip::SpiResult& x) { r = x; });
        while (!r) {
            c.advance(every);
            if (step)
                step();
        }
        return *r;
    }
    chip::Chip c;
};

TEST_F(Spi, SelectAndDeselectSetWriteOneToClearFlags) {
    c.write(INTENSET, 4, SPI_STAT_SSA | SPI_STAT_SSD);
    bool sawSelect = false;
    transfer({}, [&] {
        if (c.read(STAT, 4) & SPI_STAT_SSA)
            sawSelect = true;
    });
    EXPECT_TRUE(sawSelect);
    const uint32_t stat = c.read(STAT, 4);
    EXPECT_EQ(stat & (SPI_STAT_SSA | SPI_STAT_SSD), SPI_STAT_SSA | SPI_STAT_SSD);
    EXPECT_EQ(stat & SPI_STAT_RXRDY, 0u) << "a bare selection carries no frame";
    EXPECT_EQ(c.read(INTSTAT, 4), SPI_STAT_SSA | SPI_STAT_SSD);
    c.write(STAT, 4, SPI_STAT_SSA | SPI_STAT_RXRDY | SPI_STAT_TXRDY);  // only flags clear
    EXPECT_EQ(c.read(STAT, 4) & 0x3F, SPI_STAT_SSD | SPI_STAT_TXRDY);
    c.write(STAT, 4, SPI_STAT_SSD);
    EXPECT_EQ(c.read(INTSTAT, 4), 0u);
}

TEST_F(Spi, ReceivedFramesCarrySelectStateAndStartOfTransfer) {
    std::vector<uint32_t> frames;
    uint32_t atSelect = 0;
    transfer({0xA5, 0x3C, 0x00}, [&] {
        const uint32_t st = c.read(STAT, 4);
        if (st & SPI_STAT_SSA) {
            c.write(STAT, 4, SPI_STAT_SSA);
            atSelect = c.read(RXDAT, 4);  // no frame yet: the current select state
        }
        if (st & SPI_STAT_RXRDY)
            frames.push_back(c.read(RXDAT, 4));
    });
    EXPECT_EQ(atSelect & 0xF0000u, 0xE0000u) << "SSEL0 asserted reads 0 in bit 16";
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], 0x1E00A5u) << "SOT, SSEL1..3 high, SSEL0 low, data";
    EXPECT_EQ(frames[1], 0x0E003Cu);
    EXPECT_EQ(frames[2], 0x0E0000u);
    EXPECT_EQ(c.counters().spiOverruns[0], 0u);
    // After the de-selection, RXDAT without a new frame shows every select released.
    EXPECT_EQ(c.read(RXDAT, 4) & 0xF0000u, 0xF0000u);
}

// The select decoding: a selection through SSEL1 shows as bit 17 at 0.
TEST_F(Spi, SecondSelectLineDecodesAsSsel1) {
    // PINASSIGN4: MOSI P0_25, MISO P0_20, SSEL0 P0_22, SSEL1 P0_21 (the wiring's select).
    c.write(QVT_SWM_BASE + 16, 4, 0x15161419);
    uint32_t frame = 0;
    transfer({0x42}, [&] {
        if (c.read(STAT, 4) & SPI_STAT_RXRDY)
            frame = c.read(RXDAT, 4);
    });
    EXPECT_EQ(frame, 0x1D0042u) << "SOT, SSEL1 asserted";
}

TEST_F(Spi, FramesArriveEveryEightBitTimes) {
    std::vector<uint64_t> when;
    const uint64_t t0 = c.now();
    transfer(
        {1, 2, 3},
        [&] {
            if (c.read(STAT, 4) & SPI_STAT_RXRDY) {
                c.read(RXDAT, 4);
                when.push_back(c.now() - t0);
            }
        },
        1);
    ASSERT_EQ(when.size(), 3u);
    // Lead time 2 us (60 cycles), then 8 bits of 30 cycles per frame; polled every cycle.
    EXPECT_NEAR(static_cast<double>(when[0]), 60 + 240, 2);
    EXPECT_NEAR(static_cast<double>(when[1] - when[0]), 240, 2);
    EXPECT_NEAR(static_cast<double>(when[2] - when[1]), 240, 2);
}

TEST_F(Spi, UnreadFramesOverrunAndAreCounted) {
    EXPECT_EQ(transfer({0x11, 0x22, 0x33}).overruns, 2u);
    EXPECT_NE(c.read(STAT, 4) & SPI_STAT_RXOV, 0u);
    EXPECT_EQ(c.counters().spiOverruns[0], 2u);
    EXPECT_EQ(c.read(RXDAT, 4) & 0xFF, 0x11u) << "the frames after the first were lost";
    c.write(STAT, 4, SPI_STAT_RXOV);
    EXPECT_EQ(c.read(STAT, 4) & SPI_STAT_RXOV, 0u);
}

TEST_F(Spi, TransmitterUnderrunsWhenTxdatIsNotRefilledInTime) {
    c.write(TXDAT, 4, 0x55);  // pre-loaded before the selection
    chip::SpiResult r = transfer({0, 0, 0});
    EXPECT_EQ(r.rx, (std::vector<uint8_t>{0x55, 0xFF, 0xFF}));
    EXPECT_EQ(c.counters().spiUnderruns[0], 2u);
    EXPECT_EQ(r.underruns, 2u);
    EXPECT_NE(c.read(STAT, 4) & SPI_STAT_TXUR, 0u);

    // A slave that writes TXDAT whenever TXRDY rises keeps pace.
    c.resetCounters();
    c.write(STAT, 4, SPI_STAT_TXUR);
    const std::vector<uint8_t> out = {0x55, 0xA0, 0x04, 0x00};
    size_t next = 1;
    c.write(TXDAT, 4, out[0]);
    r = transfer({0, 0, 0, 0}, [&] {
        if (next < out.size() && (c.read(STAT, 4) & SPI_STAT_TXRDY))
            c.write(TXDAT, 4, out[next++]);
    });
    EXPECT_EQ(r.rx, out);
    EXPECT_EQ(c.counters().spiUnderruns[0], 0u);
    EXPECT_EQ(r.underruns, 0u);
}

// A slave set up differently from the master's mode 0 / 8-bit frames is a guest error, reported
// once per selection; TXDATCTL loads data and control in one write.
TEST_F(Spi, ConfigurationMismatchesAreGuestErrors) {
    struct Case {
        const char* name;
        uint32_t cfg, txctrl;
        uint64_t errors;
    } cases[] = {
        {"mode 0, 8 bits", SPI_CFG_SPI_EN, 0x07000000, 0},
        {"CPHA", SPI_CFG_SPI_EN | SPI_CFG_CPHA_SECOND, 0x07000000, 1},
        {"CPOL", SPI_CFG_SPI_EN | SPI_CFG_CPOL_HI, 0x07000000, 1},
        {"16-bit frames", SPI_CFG_SPI_EN, 0x0F000000, 1},
    };
    for (const Case& k : cases) {
        c.resetCounters();
        c.write(CFG, 4, k.cfg);
        c.write(TXCTRL, 4, k.txctrl);
        transfer({1, 2, 3});
        EXPECT_EQ(c.counters().guestErrors, k.errors) << k.name;
    }
    c.write(CFG, 4, 0);                            // empties the unread frames
    c.write(QVT_SPI0_BASE + 0x18, 4, 0x07400033);  // TXDATCTL: RXIGNORE, 8 bits, data 0x33
    EXPECT_EQ(c.read(TXCTRL, 4), 0x07400000u);
    EXPECT_EQ(c.read(TXDAT, 4), 0x33u);
    c.write(CFG, 4, SPI_CFG_SPI_EN);
    c.write(STAT, 4, 0x3F);
    c.resetCounters();
    EXPECT_EQ(transfer({9}).rx, std::vector<uint8_t>{0x33});
    EXPECT_EQ(c.read(STAT, 4) & SPI_STAT_RXRDY, 0u) << "RXIGNORE: nothing received";
    EXPECT_EQ(c.counters().spiOverruns[0], 0u);
}

TEST_F(Spi, DisablingEmptiesTheBuffers) {
    c.write(TXDAT, 4, 0x12);
    EXPECT_EQ(c.read(STAT, 4) & SPI_STAT_TXRDY, 0u);
    c.write(CFG, 4, 0);
    c.write(CFG, 4, SPI_CFG_SPI_EN);
    EXPECT_NE(c.read(STAT, 4) & SPI_STAT_TXRDY, 0u);
}

TEST_F(Spi, LsbFirstSlaveSeesReversedBits) {
    c.write(CFG, 4, SPI_CFG_SPI_EN | SPI_CFG_LSB_FIRST_EN);
    c.write(TXDAT, 4, 0x01);
    uint32_t got = 0;
    chip::SpiResult r = transfer({0x80}, [&] {
        if (c.read(STAT, 4) & SPI_STAT_RXRDY)
            got = c.read(RXDAT, 4) & 0xFF;
    });
    EXPECT_EQ(got, 0x01u);
    EXPECT_EQ(r.rx[0], 0x80);
}

// A slave that is not enabled, not clocked, in master mode or routed to other pins takes no
// part: no select status, no frames, MISO reads the pulled-up line.
TEST_F(Spi, OnlyAnEnabledSlaveOnTheWiredPinsTakesPart) {
    struct Case {
        const char* name;
        std::function<void(Spi&)> setup;
        uint32_t selectFlags;  // a slave whose SSEL pin is wired still sees the selection
    } cases[] = {
        {"disabled", [](Spi& t) { t.c.write(CFG, 4, 0); }, 0},
        {"master mode", [](Spi& t) { t.c.write(CFG, 4, SPI_CFG_SPI_EN | SPI_CFG_MASTER_EN); }, 0},
        {"SSEL on another pin", [](Spi& t) { t.route(24, 25, 20, 22); }, 0},
        {"SCK on another pin", [](Spi& t) { t.route(23, 25, 20, 21); },
         SPI_STAT_SSA | SPI_STAT_SSD},
        {"held in reset", [](Spi& t) { t.c.write(QVT_SYSCON_BASE + 0x88, 4, ~(1u << 11)); }, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.powerOnReset();
        SetUp();
        c.write(TXDAT, 4, 0x42);
        k.setup(*this);
        chip::SpiResult r = transfer({0x99, 0x98});
        EXPECT_EQ(r.rx, (std::vector<uint8_t>{0xFF, 0xFF}));
        c.write(QVT_SYSCON_BASE + 0x88, 4, ~0u);
        c.write(QVT_SYSCON_BASE + 0x80, 4, 0xFFFFFFFF);
        EXPECT_EQ(c.counters().spiOverruns[0] + c.counters().spiUnderruns[0], 0u);
        EXPECT_EQ(c.read(STAT, 4) & (SPI_STAT_SSA | SPI_STAT_SSD | SPI_STAT_RXRDY), k.selectFlags);
    }
}

TEST_F(Spi, MisoRoutedElsewhereLeavesTheLineToItsDriver) {
    route(24, 25, 19, 21);
    c.setDrive(20, chip::Drive::Low);
    c.write(TXDAT, 4, 0x42);
    EXPECT_EQ(transfer({0x00}).rx, std::vector<uint8_t>{0x00});
}

TEST_F(Spi, InterruptLinePendsInTheNvic) {
    c.write(INTENSET, 4, SPI_STAT_RXRDY);
    c.write(QVT_NVIC_BASE, 4, 1u << QVT_SPI0_IRQn);
    EXPECT_FALSE(c.irqPending(QVT_SPI0_IRQn));
    transfer({0x5A});
    EXPECT_TRUE(c.irqPending(QVT_SPI0_IRQn));
    EXPECT_EQ(c.pendingException(), chip::kExcIrq0 + QVT_SPI0_IRQn);
    c.read(RXDAT, 4);                       // the source goes away
    c.write(QVT_NVIC_BASE + 0x180, 4, 1u);  // ICPR
    EXPECT_FALSE(c.irqPending(QVT_SPI0_IRQn));
}

TEST_F(Spi, SelectLineIsVisibleInThePinRecord) {
    c.clearPinRecord();
    transfer({1});
    std::vector<bool> ssel;
    for (const auto& ch : c.pinRecord())
        if (ch.pin == 21)
            ssel.push_back(ch.level);
    EXPECT_EQ(ssel, (std::vector<bool>{false, true}));
}

// Without a chip slave on the wiring, an attached outside device answers.
TEST_F(Spi, OutsideDeviceAnswersWhenNoChipSlaveIsWired) {
    struct Echo : chip::SpiDevice {
        int selects = 0, deselects = 0;
        void select() override { ++selects; }
        uint8_t exchange(uint8_t mosi) override { return static_cast<uint8_t>(mosi + 1); }
        void deselect() override { ++deselects; }
    };
    auto dev = std::make_shared<Echo>();
    c.attachSpiDevice(kWire, dev);
    c.write(CFG, 4, 0);
    EXPECT_EQ(transfer({1, 2, 3}).rx, (std::vector<uint8_t>{2, 3, 4}));
    EXPECT_EQ(dev->selects, 1);
    EXPECT_EQ(dev->deselects, 1);
    c.write(CFG, 4, SPI_CFG_SPI_EN);
    c.write(TXDAT, 4, 0x77);
    EXPECT_EQ(transfer({1}).rx, std::vector<uint8_t>{0x77}) << "the chip slave comes first";
}

TEST_F(Spi, TransfersOnOneWiringQueue) {
    std::vector<int> order;
    c.spiMasterTransfer(kWire, {1, 2}, 1000000,
                        [&](const chip::SpiResult&) { order.push_back(1); });
    c.spiMasterTransfer(kWire, {3}, 1000000, [&](const chip::SpiResult&) { order.push_back(2); });
    EXPECT_TRUE(c.spiBusy(kWire));
    while (c.spiBusy(kWire))
        c.advance(c.nextEventAt() - c.now());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
