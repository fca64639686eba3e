// Host cost of the chip model: how fast register accesses, simulated bus traffic and the CRC
// engine run, compared with the virtual time they represent.
#include <chrono>
#include <cstdio>
#include <vector>

#include "chip/chip.h"
#include "qvt_hal.h"
#include "qvt_regs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds as a double; the steady clock cannot jump when the system time is changed.
double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void registerAccesses(chip::Chip& c) {
    constexpr int kN = 2000000;
    const auto t0 = Clock::now();
    // A volatile sink keeps the compiler from dropping the stores in the loop.
    volatile uint32_t sink = 0;
    for (int i = 0; i < kN; ++i)
        sink = QVT_SYSCON->MAINCLKSEL;
    (void)sink;
    const double s = secondsSince(t0);
    // For example, 0.1 s for the 2,000,000 reads prints 20.0 M/s and 50 ns each.
    std::printf("register reads through the host HAL: %.1f M/s (%.0f ns each)\n", kN / s / 1e6,
                s / kN * 1e9);
    (void)c;
}

void spiTransfer(chip::Chip& c) {
    QVT_SYSCON->SYSAHBCLKCTRL0 |= (1u << SYSCON_CLK_SPI0_BIT) | (1u << SYSCON_CLK_SWM_BIT);
    // One pin number per byte: 0x18 is 24, and 0x19, 0x14 and 0x15 are 25, 20 and 21, the same
    // pins as in the wiring passed to spiMasterTransfer. Change both together.
    QVT_SWM->PINASSIGN[3] = 0x18FFFFFF;
    QVT_SWM->PINASSIGN[4] = 0xFF151419;
    QVT_SPI0->TXCTRL = 0x07000000;
    QVT_SPI0->CFG = SPI_CFG_SPI_EN;
    constexpr int kTransfers = 200;
    const std::vector<uint8_t> tx(520, 0xA5);
    size_t received = 0;
    const uint64_t v0 = c.now();
    const auto t0 = Clock::now();
    for (int i = 0; i < kTransfers; ++i) {
        bool done = false;
        c.spiMasterTransfer({24, 25, 20, 21}, tx, 1000000,
                            [&](const chip::SpiResult&) { done = true; });
        // Nothing here steps the clock explicitly: the register accesses charge virtual cycles,
        // which moves the transfer on until its callback sets done.
        while (!done) {
            if (QVT_SPI0->STAT & SPI_STAT_RXRDY) {
                (void)static_cast<uint32_t>(QVT_SPI0->RXDAT);
                ++received;
            }
        }
    }
    const double s = secondsSince(t0);
    // Covers all 200 transfers: 520 bytes at 1 MHz need at least 4.16 ms each, so about 0.83 s.
    const double virt = double(c.now() - v0) / c.cpuHz();
    std::printf(
        "520-byte SPI transfers at 1 MHz, polled slave: %.2f ms host per transfer, "
        "%.2f ms virtual (%.1fx real time), %zu frames, %u overruns\n",
        s / kTransfers * 1e3, virt / kTransfers * 1e3, virt / s, received,
        c.counters().spiOverruns[0]);
}

void crcEngine(chip::Chip& c) {
    QVT_SYSCON->SYSAHBCLKCTRL0 |= 1u << SYSCON_CLK_CRC_BIT;
    constexpr int kWords = 8192;  // 32 KB
    constexpr int kRounds = 20;
    const auto t0 = Clock::now();
    uint32_t sum = 0;
    for (int r = 0; r < kRounds; ++r) {
        QVT_CRC->MODE = 0x36;
        // Seeding again each round makes every sum the same, so printing the last one is enough.
        QVT_CRC->SEED = 0xFFFFFFFF;
        for (int i = 0; i < kWords; ++i)
            QVT_CRC->WRDATA32 = static_cast<uint32_t>(i);
        sum = QVT_CRC->SUM;
    }
    const double s = secondsSince(t0);
    std::printf("CRC-32 of 32 KB through the engine: %.2f ms host each (sum %08X)\n",
                s / kRounds * 1e3, sum);
    (void)c;
}

}  // namespace

int main() {
    chip::Chip c;
    // The QVT_ register names carry no chip argument, so the chip must be attached before any
    // benchmark runs.
    hal::attach(&c);
    c.romCall(c.setFroEntry(), 30000, 0);
    registerAccesses(c);
    spiTransfer(c);
    crcEngine(c);
    // Detach while c still exists, so the HAL keeps no pointer to a destroyed chip.
    hal::attach(nullptr);
    return 0;
}
