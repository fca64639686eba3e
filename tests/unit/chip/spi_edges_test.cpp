// The SPI master's clock and data edges as a pin-interrupt channel sees them: while a channel
// watches SCK or MOSI, every edge of a frame happens at its own cycle at the bit rate; while
// none does, a frame stays two events and its timing is the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "chip/chip.h"
#include "qvt_regs.h"

namespace {

constexpr chip::SpiWiring kWire{24, 25, 20, 21};  // SCK P0_24, MOSI P0_25, MISO, SSEL
constexpr uint32_t kPintsel0 = QVT_SYSCON_BASE + 0x178;
constexpr uint32_t kSysAhbClkCtrl = QVT_SYSCON_BASE + 0x80;
constexpr uint32_t kSienr = QVT_PINT_BASE + 0x08, kRise = QVT_PINT_BASE + 0x1C,
                   kFall = QVT_PINT_BASE + 0x20, kIst = QVT_PINT_BASE + 0x24;
constexpr uint64_t kLeadCycles = 60;  // 2 us at 30 MHz

class SpiEdges : public ::testing::Test {
  public:
    void SetUp() override {
        c.romCall(c.setFroEntry(), 30000, 0);  // 30 MHz
        c.write(kSysAhbClkCtrl, 4, 0x1F | (1u << SYSCON_CLK_GPIO_INT_BIT));
        idleLines();
    }
    // A bare selection leaves SCK and MOSI driven low, so a test starts from their idle levels
    // rather than from the pull-ups.
    void idleLines() {
        auto done = start({}, 1'000'000);
        while (!*done)
            c.advance(c.nextEventAt() - c.now());
    }
    void watch(unsigned channel, uint8_t pin) { c.write(kPintsel0 + 4 * channel, 4, pin); }
    // Starts a transfer; the returned flag turns true when it has ended.
    std::shared_ptr<bool> start(std::vector<uint8_t> tx, uint32_t bitHz) {
        auto done = std::make_shared<bool>(false);
        c.spiMasterTransfer(kWire, std::move(tx), bitHz,
                            [done](const chip::SpiResult&) { *done = true; });
        return done;
    }
    // Cycles (from the select) at which a latch of channel 0 was found set by a poll every
    // cycle; the poll clears it, as a handler does.
    std::vector<uint64_t> latchTimes(uint32_t latchReg, std::vector<uint8_t> tx, uint32_t bitHz) {
        c.write(kRise, 4, 1u);
        c.write(kFall, 4, 1u);
        const uint64_t t0 = c.now();
        auto done = start(std::move(tx), bitHz);
        std::vector<uint64_t> at;
        while (!*done) {
            c.advance(1);
            if (c.read(latchReg, 4) & 1u) {
                at.push_back(c.now() - t0);
                c.write(latchReg, 4, 1u);
            }
        }
        return at;
    }
    chip::Chip c;
};

// A handler that takes the interrupt and clears it every `pollCycles` catches one edge per
// poll window that holds any: all of them while it is faster than the bit rate, fewer when not.
TEST_F(SpiEdges, AnInterruptHandlerCountsTheClockEdgesItCanCatch) {
    struct Case {
        uint32_t bitHz;
        uint64_t pollCycles;
        size_t bytes;
        unsigned counted;
    } cases[] = {
        // 100 kHz: a rising edge at 210, 510, ... 2310 cycles (300 per bit).
        {100'000, 200, 1, 8},
        {100'000, 700, 1, 4},  // windows end at 700, 1400, 2100, 2800
        // 500 kHz: 90, 150, ... 510 (60 per bit).
        {500'000, 60, 1, 8},
        {500'000, 120, 1, 5},  // 90 | 150 210 | 270 330 | 390 450 | 510
        // 2 MHz: 68, 83, ... 173 (15 per bit): a handler every 30 cycles gets every other one.
        {2'000'000, 10, 1, 8},
        {2'000'000, 10, 2, 16},
        {2'000'000, 30, 1, 4},
        {2'000'000, 60, 1, 2},
    };
    watch(0, kWire.sck);
    c.write(kSienr, 4, 1u);
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.bitHz << " Hz, every " << k.pollCycles << " cycles, "
                                          << k.bytes << " bytes");
        const uint64_t t0 = c.now();
        auto done = start(std::vector<uint8_t>(k.bytes, 0x00), k.bitHz);
        unsigned counted = 0;
        while (!*done) {
            c.advance(k.pollCycles - (c.now() - t0) % k.pollCycles);
            if (c.irqPending(QVT_PIN_INT0_IRQn)) {
                ++counted;
                c.write(kIst, 4, 1u);
                c.write(QVT_NVIC_BASE + 0x180, 4, 1u << QVT_PIN_INT0_IRQn);  // ICPR
            }
        }
        EXPECT_EQ(counted, k.counted);
    }
}

// Mode 0: SCK rises half a bit after the frame starts, then once per bit, and idles low.
TEST_F(SpiEdges, SckRisesOncePerBitTime) {
    struct Case {
        uint32_t bitHz;
        uint64_t bitCycles;
    } cases[] = {{100'000, 300}, {1'000'000, 30}, {2'000'000, 15}, {3'000'000, 10}};
    watch(0, kWire.sck);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bitHz);
        c.clearPinRecord();
        const uint64_t t0 = c.now();
        const std::vector<uint64_t> rises = latchTimes(kRise, {0x00, 0xFF}, k.bitHz);
        ASSERT_EQ(rises.size(), 16u);
        for (size_t i = 0; i < rises.size(); ++i) {
            const double want = kLeadCycles + (i + 0.5) * k.bitCycles;
            EXPECT_NEAR(static_cast<double>(rises[i]), want, 1.0) << "edge " << i;
        }
        // The pin record shows the clock line itself: 16 pulses, low at the end.
        std::vector<bool> levels;
        uint64_t lastFall = 0;
        for (const chip::PinChange& ch : c.pinRecord()) {
            if (ch.pin != kWire.sck)
                continue;
            levels.push_back(ch.level);
            if (!ch.level)
                lastFall = ch.cycle - t0;
        }
        ASSERT_EQ(levels.size(), 32u);
        for (size_t i = 0; i < levels.size(); ++i)
            EXPECT_EQ(levels[i], i % 2 == 0) << "change " << i;
        EXPECT_EQ(lastFall, kLeadCycles + 16 * k.bitCycles) << "the last bit's falling edge";
    }
}

// SCK is high in the second half of each bit time; a transfer cut short there leaves it low.
TEST_F(SpiEdges, ATransferCutShortWhileSckIsHighReleasesItLow) {
    watch(0, kWire.sck);
    const uint64_t t0 = c.now();
    const uint64_t ticket = c.spiMasterTransfer(kWire, {0x00, 0x00}, 1'000'000, {});
    c.advance(kLeadCycles + 30 * 3 + 20 - (c.now() - t0));  // bit 3, after its rising edge
    ASSERT_TRUE(c.pinLevel(kWire.sck));
    ASSERT_TRUE(c.cancelSpiMasterTransfer(kWire, ticket));
    EXPECT_FALSE(c.pinLevel(kWire.sck));
    EXPECT_TRUE(c.pinLevel(kWire.ssel)) << "deselected";
    EXPECT_EQ(c.nextEventAt(), UINT64_MAX) << "no edge of the cut frame is left to run";
}

// MOSI changes with SCK's falling edge (for the first bit: at the frame start), only where the
// bit differs from the one before; after the selection the line returns low.
TEST_F(SpiEdges, MosiEdgesFollowTheBits) {
    struct Case {
        const char* name;
        std::vector<uint8_t> tx;
        std::vector<uint64_t> rises, falls;  // cycles from the select, 30 per bit at 1 MHz
    } cases[] = {
        {"0x55", {0x55}, {90, 150, 210, 270}, {120, 180, 240, 360}},
        {"0x0F", {0x0F}, {180}, {360}},
        {"0x55 0x0F", {0x55, 0x0F}, {90, 150, 210, 270, 420}, {120, 180, 240, 300, 600}},
        {"0xFF 0x00", {0xFF, 0x00}, {60}, {300}},
    };
    watch(0, kWire.mosi);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(latchTimes(kRise, k.tx, 1'000'000), k.rises);
        EXPECT_EQ(latchTimes(kFall, k.tx, 1'000'000), k.falls);
    }
}

// Per-bit events only while a clocked channel selects SCK or MOSI; either way the slave gets
// the same frames at the same cycles and the selection ends at the same cycle.
TEST_F(SpiEdges, BitEventsOnlyWhileAChannelWatchesTheBusLines) {
    constexpr uint32_t S = QVT_SPI0_BASE;
    constexpr uint32_t CFG = S + 0x00, STAT = S + 0x08, RXDAT = S + 0x14, TXCTRL = S + 0x20;
    struct Frame {
        uint32_t data;
        uint64_t cycle;
        bool operator==(const Frame&) const = default;
    };
    struct Case {
        const char* name;
        int channel;  // -1: PINTSEL as after reset (every channel on P0_0)
        uint8_t pin;
        bool clocked;
        // Cycles with events, for 3 frames: each frame start, the last frame's end (the others
        // coincide with the next start) and the deselect; bit by bit 15 more per frame.
        unsigned eventCycles;
    } cases[] = {
        {"no channel on the bus", -1, 0, true, 5},
        {"channel on MISO", 3, kWire.miso, true, 5},
        {"SCK watched, block unclocked", 0, kWire.sck, false, 5},
        {"SCK watched", 0, kWire.sck, true, 5 + 3 * 15},
        {"MOSI watched", 5, kWire.mosi, true, 5 + 3 * 15},
    };
    std::optional<std::vector<Frame>> reference;
    std::optional<uint64_t> referenceEnd;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.powerOnReset();
        c.romCall(c.setFroEntry(), 30000, 0);
        c.write(kSysAhbClkCtrl, 4,
                0x1F | (1u << SYSCON_CLK_SPI0_BIT) | (1u << SYSCON_CLK_SWM_BIT) |
                    (k.clocked ? 1u << SYSCON_CLK_GPIO_INT_BIT : 0u));
        // SPI0 slave on the wiring: SCK (PINASSIGN3 byte 3), MOSI, MISO, SSEL0 (PINASSIGN4).
        c.write(QVT_SWM_BASE + 12, 4, 0x00FFFFFFu | uint32_t{kWire.sck} << 24);
        c.write(QVT_SWM_BASE + 16, 4,
                0xFF000000u | kWire.mosi | kWire.miso << 8 | uint32_t{kWire.ssel} << 16);
        c.write(TXCTRL, 4, 0x07000000);
        c.write(CFG, 4, SPI_CFG_SPI_EN);
        if (k.channel >= 0)
            watch(static_cast<unsigned>(k.channel), k.pin);  // PINTSEL lives in SYSCON
        c.clearPinRecord();
        c.resetCounters();
        const uint64_t t0 = c.now();
        auto done = start({0xA5, 0x3C, 0x0F}, 1'000'000);
        unsigned eventCycles = 0;
        std::vector<Frame> frames;
        while (!*done) {
            ASSERT_NE(c.nextEventAt(), UINT64_MAX);
            c.advance(c.nextEventAt() - c.now());
            ++eventCycles;
            if (c.read(STAT, 4) & SPI_STAT_RXRDY)
                frames.push_back({c.read(RXDAT, 4) & 0xFF, c.now() - t0});
        }
        EXPECT_EQ(eventCycles, k.eventCycles);
        const uint64_t end = c.now() - t0;
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].data, 0xA5u);
        EXPECT_EQ(frames[2].data, 0x0Fu);
        if (!reference) {
            reference = frames;
            referenceEnd = end;
        }
        EXPECT_EQ(frames, *reference);
        EXPECT_EQ(end, *referenceEnd);
        EXPECT_EQ(c.counters().spiOverruns[0], 0u);
    }
}

}  // namespace
