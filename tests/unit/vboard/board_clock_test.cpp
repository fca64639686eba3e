// The board's virtual clock as the host sees it: a bridge request costs its latency plus its
// bus time, board control costs nothing, and with --lockstep a waiting board's clock stands
// still while without it the clock follows the wall clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "vboard/board_client.h"
#include "vboard/board_process.h"

namespace {

using vboard::BoardClient;
using vboard::BoardProcess;
using vboard::PinDrive;

constexpr uint8_t kSsel = 21;  // P0_21, the board's default SPI select line
constexpr uint32_t kSpiRate = 2'000'000;
constexpr double kSpiLeadUs = 10;  // the board's select-to-clock and clock-to-deselect delays
constexpr double kSpiLagUs = 2;

std::string program(const std::string& name) {
    return std::string(QVT_VBOARD_TEST_FW_DIR) + "/" + name + ".bin";
}

// A board whose firmware has finished its start and waits in an idle loop.
struct IdleBoard {
    explicit IdleBoard(std::vector<std::string> extra, const std::string& image = "host_wait")
        : board(QVT_VBOARD_BIN, withFlash(image, std::move(extra))), ctl(board.socketPath()) {
        ctl.run(100'000);  // past the GPIO set-up
        hz = ctl.status().cpuHz;
    }
    static std::vector<std::string> withFlash(const std::string& image,
                                              std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--flash", program(image)});
        return extra;
    }
    double us(uint64_t cycles) const { return static_cast<double>(cycles) * 1e6 / hz; }
    BoardProcess board;
    BoardClient ctl;
    uint32_t hz = 0;
};

TEST(BoardClock, BridgeRequestTakesItsLatencyThenItsBusTime) {
    struct Case {
        unsigned latencyUs;
        std::vector<size_t> spiSizes;
    } cases[] = {
        {0, {1, 64, 512}},
        {125, {1, 64, 512}},
        {1000, {1, 512}},
    };
    for (const Case& c : cases) {
        IdleBoard b({"--lockstep", "--bridge-latency-us", std::to_string(c.latencyUs)});
        // One emulated block of the idle loop on either side of the request at most.
        const double toleranceUs = 1.0;
        for (size_t n : c.spiSizes) {
            SCOPED_TRACE("latency " + std::to_string(c.latencyUs) + " us, SPI " +
                         std::to_string(n) + " bytes");
            const uint64_t t0 = b.ctl.status().cycle;
            b.ctl.spi(std::vector<uint8_t>(n, 0x5A), kSpiRate);
            const uint64_t t1 = b.ctl.status().cycle;
            const double busUs = kSpiLeadUs + 8.0 * n * 1e6 / kSpiRate + kSpiLagUs;
            EXPECT_NEAR(b.us(t1 - t0), c.latencyUs + busUs, toleranceUs);
            // The latency comes before the bus activity: the select line falls at its end.
            auto rec = b.ctl.pinRecord(kSsel, t0);
            // The clock may stand exactly where the previous transfer released the line.
            std::erase_if(rec, [t0](const auto& r) { return r.cycle == t0 && r.level; });
            ASSERT_FALSE(rec.empty());
            EXPECT_FALSE(rec.front().level);
            EXPECT_NEAR(b.us(rec.front().cycle - t0), c.latencyUs, toleranceUs);
        }
        SCOPED_TRACE("latency " + std::to_string(c.latencyUs) + " us, GPIO read");
        const uint64_t t0 = b.ctl.status().cycle;
        b.ctl.gpioRead(1);
        const uint64_t t1 = b.ctl.status().cycle;
        EXPECT_NEAR(b.us(t1 - t0), c.latencyUs, toleranceUs);
    }
}

TEST(BoardClock, BoardControlTakesNoVirtualTime) {
    IdleBoard b({"--lockstep"});
    const uint64_t t0 = b.ctl.status().cycle;
    b.ctl.flashRead(0x7000, 4);
    b.ctl.counters();
    b.ctl.pinRecord();
    std::vector<uint8_t> reply;
    b.ctl.call(vboard::wire::Op::FlashLog, {}, reply);
    b.ctl.status();
    EXPECT_EQ(b.ctl.status().cycle, t0) << "requests that only look";
    // Requests that change what the core sees take no time either; the waiting core then
    // looks again (a few turns of its loop) before the board takes it as waiting.
    b.ctl.flashWrite(0x7000, {1, 2, 3, 4});
    b.ctl.holdPin(kSsel, PinDrive::None);
    EXPECT_LT(b.us(b.ctl.status().cycle - t0), 5.0);
}

TEST(BoardClock, LockstepHoldsTheClockAcrossAWallClockPauseAndWithoutItTheClockFollows) {
    constexpr auto kPause = std::chrono::milliseconds(300);
    {
        IdleBoard b({"--lockstep"});
        const uint64_t t0 = b.ctl.status().cycle;
        std::this_thread::sleep_for(kPause);
        EXPECT_EQ(b.ctl.status().cycle, t0) << "lockstep: no request, no time";
    }
    {
        IdleBoard b({});
        const uint64_t t0 = b.ctl.status().cycle;
        const auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kPause);
        const uint64_t t1 = b.ctl.status().cycle;
        const double wallUs =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0)
                .count();
        // Near the wall clock: not far behind it, and not racing ahead of it.
        EXPECT_GT(b.us(t1 - t0), 0.5 * wallUs);
        EXPECT_LT(b.us(t1 - t0), 2.0 * wallUs);
    }
}

// In lockstep a waiting core still sees what the outside changes: a pin held by board
// control, a reset. The firmware echoes P0_9 going low on the IRQ line.
TEST(BoardClock, LockstepCoreReactsToPinsAndResets) {
    constexpr uint8_t kP0_9 = 9;
    constexpr uint32_t kIrqBit = 1u << 2;  // bridge port 1 pin 2
    for (const char* latency : {"0", "125"}) {
        SCOPED_TRACE(std::string("latency ") + latency + " us");
        IdleBoard b({"--lockstep", "--bridge-latency-us", latency}, "pin_echo");
        // The host polls the IRQ line as it does for a response; a few thousand polls are
        // far more than the firmware needs to react.
        const auto irqAfterPolls = [&](bool wantHigh) {
            for (int i = 0; i < 5000; ++i) {
                if (((b.ctl.gpioRead(1) & kIrqBit) != 0) == wantHigh) {
                    return wantHigh;
                }
            }
            return !wantHigh;
        };
        EXPECT_TRUE(irqAfterPolls(true)) << "the firmware drives the line high first";
        b.ctl.holdPin(kP0_9, PinDrive::Low);
        EXPECT_FALSE(irqAfterPolls(false)) << "the held pin is echoed on the IRQ line";
        b.ctl.holdPin(kP0_9, PinDrive::None);
        b.ctl.systemReset();
        EXPECT_TRUE(irqAfterPolls(true)) << "after the reset the firmware starts again";
    }
}

}  // namespace
