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

// A board whose firmware has finished its start and spins in place (an idle loop).
struct IdleBoard {
    explicit IdleBoard(std::vector<std::string> extra)
        : board(QVT_VBOARD_BIN, withFlash(std::move(extra))), ctl(board.socketPath()) {
        ctl.run(100'000);  // past the GPIO set-up
        hz = ctl.status().cpuHz;
    }
    static std::vector<std::string> withFlash(std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--flash", program("host_wait")});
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
            const auto rec = b.ctl.pinRecord(kSsel, t0);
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
    b.ctl.flashWrite(0x7000, {1, 2, 3, 4});
    b.ctl.flashRead(0x7000, 4);
    b.ctl.counters();
    b.ctl.pinRecord();
    b.ctl.holdPin(kSsel, PinDrive::None);
    std::vector<uint8_t> reply;
    b.ctl.call(vboard::wire::Op::FlashLog, {}, reply);
    b.ctl.status();
    EXPECT_EQ(b.ctl.status().cycle, t0);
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

}  // namespace
