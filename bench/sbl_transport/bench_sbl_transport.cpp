// Host-build figures of the boot loader's transports: register accesses per received and per
// transmitted frame (SPI) or byte (I2C), and whether the SPI loops kept pace (overruns during
// writes, underruns during reads), for a block-sized write and a block-sized read at a range of
// bus rates. The host build charges a fixed number of virtual cycles per register access, so the
// figures describe the loops' shape, not the target's speed (see loop_cost.py for that).
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "chip/chip.h"
#include "qvt_hal.h"
#include "sbl_state.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "sl_hostif_spi.h"
#include "system.h"
#include "transport_bringup.h"

// The command processor's re-arm word and its BOOT path, which this program never reaches.
void (*const g_hostIfRearm)(void) = startHostIfSPI;
[[noreturn]] void doCleanBoot(uint32_t appBootAddr) {
    throw hal::AppStarted{0, appBootAddr};
}

namespace {

constexpr chip::SpiWiring kSpi = qvt_test::kSpiTransportWiring;
constexpr chip::I2cWiring kI2c = qvt_test::kI2cTransportWiring;
constexpr size_t kWriteBytes = 520;  // WRITE_BLOCK request
constexpr size_t kReadBytes = 524;   // READ_BLOCK response as the transport gives it
constexpr uint64_t kBudgetCycles = 300000000;
constexpr uint32_t kDefaultCyclesPerAccess = 4;  // the host layer's default

struct Figures {
    bool completed = false;
    uint64_t accesses = 0;
    uint32_t overruns = 0;
    uint32_t underruns = 0;
};

// Runs `start` (which schedules one master transfer and sets `done` on completion) while the
// firmware poll step runs, and collects the model's counters over the transfer.
Figures measure(chip::Chip& c, const std::function<void(bool&)>& start,
                const std::function<void()>& poll) {
    Figures f;
    bool done = false;
    c.resetCounters();
    start(done);
    hal::setCycleBudget(c.now() + kBudgetCycles);
    try {
        while (!done) {
            poll();
        }
        poll();
        f.completed = true;
    } catch (const hal::BudgetExhausted&) {
    }
    hal::clearCycleBudget();
    f.accesses = c.counters().registerAccesses;
    f.overruns = c.counters().spiOverruns[0];
    f.underruns = c.counters().spiUnderruns[0];
    return f;
}

void resetState(chip::Chip& c) {
    hal::attach(&c);
    c.powerOnReset();
    SystemInit();
    qvt_test::clearBootLoaderState();
}

void spiTable() {
    const uint32_t rates[] = {1000000, 2000000, 4000000, 8000000, 12000000};
    std::printf("SPI transport (host build, %zu-byte write, %zu-byte read)\n", kWriteBytes,
                kReadBytes);
    std::printf("register accesses per frame, idle polling included (4 cycles per access)\n");
    std::printf("%10s  %17s  %9s  %17s  %10s\n", "bus Hz", "accesses/rx frame", "overruns",
                "accesses/tx frame", "underruns");
    for (uint32_t hz : rates) {
        chip::Chip c;
        resetState(c);
        qvt_test::bringUpSpiTransport();
        const auto poll = [] { loopHostIfSPI(0); };

        startHostIfSPI();
        const Figures w = measure(
            c,
            [&](bool& done) {
                c.spiMasterTransfer(kSpi, std::vector<uint8_t>(kWriteBytes, 0xA6), hz,
                                    [&done](const chip::SpiResult&) { done = true; });
            },
            poll);

        std::memset(sendBuff.buffer, 0x55, kReadBytes);
        sendBuff.bytes = kReadBytes;
        g_spiTxPending = 1;
        startHostIfSPI();
        const Figures r = measure(
            c,
            [&](bool& done) {
                c.spiMasterTransfer(kSpi, std::vector<uint8_t>(kReadBytes, 0), hz,
                                    [&done](const chip::SpiResult&) { done = true; });
            },
            poll);

        std::printf("%10u  %17.2f  %9u  %17.2f  %10u%s\n", hz,
                    static_cast<double>(w.accesses) / kWriteBytes, w.overruns,
                    static_cast<double>(r.accesses) / kReadBytes, r.underruns,
                    w.completed && r.completed ? "" : "  (did not complete)");
        hal::attach(nullptr);
    }
}

void i2cTable() {
    const uint32_t rates[] = {100000, 400000, 1000000};
    std::printf("\nI2C transport (host build, %zu-byte write, %zu-byte read)\n", kWriteBytes,
                kReadBytes);
    std::printf("%10s  %16s  %16s\n", "bus Hz", "accesses/rx byte", "accesses/tx byte");
    for (uint32_t hz : rates) {
        chip::Chip c;
        resetState(c);
        qvt_test::bringUpI2cTransport(0);
        const auto poll = [] { loopHostIfI2C(0); };

        const Figures w = measure(
            c,
            [&](bool& done) {
                c.i2cMasterTransfer(kI2c, SL_I2C_SLAVE_ADDR_0,
                                    std::vector<uint8_t>(kWriteBytes, 0xA6), 0, chip::I2cOptions{},
                                    hz, [&done](const chip::I2cResult&) { done = true; });
            },
            poll);

        std::memset(sendBuff.buffer, 0x55, kReadBytes);
        sendBuff.bytes = kReadBytes;
        const Figures r = measure(
            c,
            [&](bool& done) {
                c.i2cMasterTransfer(kI2c, SL_I2C_SLAVE_ADDR_0, {}, kReadBytes, chip::I2cOptions{},
                                    hz, [&done](const chip::I2cResult&) { done = true; });
            },
            poll);

        std::printf("%10u  %16.2f  %16.2f%s\n", hz, static_cast<double>(w.accesses) / kWriteBytes,
                    static_cast<double>(r.accesses) / kReadBytes,
                    w.completed && r.completed ? "" : "  (did not complete)");
        hal::attach(nullptr);
    }
}

// One SPI write (or read) of a block at `hz` with every register access costing `cpa` cycles:
// true when no frame was lost (write) or sent late (read).
bool keepsPace(bool read, uint32_t hz, uint32_t cpa) {
    chip::Chip c;
    resetState(c);
    qvt_test::bringUpSpiTransport();
    hal::setCyclesPerAccess(cpa);
    const size_t n = read ? kReadBytes : kWriteBytes;
    if (read) {
        std::memset(sendBuff.buffer, 0x55, kReadBytes);
        sendBuff.bytes = kReadBytes;
        g_spiTxPending = 1;
    }
    startHostIfSPI();
    const Figures f = measure(
        c,
        [&](bool& done) {
            c.spiMasterTransfer(kSpi, std::vector<uint8_t>(n, 0xA6), hz,
                                [&done](const chip::SpiResult&) { done = true; });
        },
        [] { loopHostIfSPI(0); });
    hal::setCyclesPerAccess(kDefaultCyclesPerAccess);
    hal::attach(nullptr);
    const bool ok = f.completed && (read ? f.underruns == 0 : f.overruns == 0);
    return ok && (read || recvBuff.bytes == n);
}

// Largest cost per register access (in cycles) at which the loop still keeps pace; the frame
// time divided by it is what one frame costs the loop in register accesses, worst case.
void paceTable() {
    const uint32_t hz = 2000000;
    const uint32_t frameCycles = 8 * 30000000 / hz;
    std::printf(
        "\nSPI loops at %u Hz (%u cycles per frame): largest cycles per register access "
        "that still keeps pace\n",
        hz, frameCycles);
    std::printf("%8s  %20s  %26s\n", "loop", "cycles/access limit", "worst-case accesses/frame");
    for (bool read : {false, true}) {
        uint32_t lo = 0;
        uint32_t hi = frameCycles + 1;  // lo keeps pace (0: none found), hi does not
        while (hi - lo > 1) {
            const uint32_t mid = (lo + hi) / 2;
            if (keepsPace(read, hz, mid)) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        if (lo == 0) {
            std::printf("%8s  %20s\n", read ? "transmit" : "receive", "none");
        } else {
            std::printf("%8s  %20u  %26.1f\n", read ? "transmit" : "receive", lo,
                        static_cast<double>(frameCycles) / lo);
        }
    }
}

}  // namespace

int main() {
    spiTable();
    paceTable();
    i2cTable();
    return 0;
}
