// Figures of the I2C boot loader image (sbl_i2c) on the virtual board, through the bridge at
// 400 kHz:
//   1. the firmware's share of an exchange: the cycles in which it holds the exchange up (clock
//      stretching inside the request write and the response read, and the time from the end of
//      the request to the IRQ line's fall) over the exchange's bus time (the bit times of both
//      transfers), with no modelled flash time; goal below 5% for WRITE_BLOCK,
//   2. wall time against virtual time of an upload of blocks 16-63 (24 KB), with the idle
//      skipping of the CPU runner on and off; goal: the upload takes no longer in wall time
//      than in virtual time.
// Prints figures; it never fails on a goal.
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "board_harness.h"
#include "i2c_transfer_times.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
using boardtest::I2cTransferTime;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr double kCpuHz = 30e6;
constexpr uint64_t kBitHz = 400'000;
constexpr uint8_t kAddr = 0x18;  // the harness's slave address
constexpr uint8_t kIrqPin = 15;  // P0_15
const std::vector<std::string> kNoFlashTime = {"--erase-us",   "0", "--page-erase-us", "0",
                                               "--program-us", "0"};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed * 31 + i * 13);
    }
    return v;
}

std::string tracePath(const char* what) {
    return "/tmp/qvt-bench-i2c-" + std::string(what) + "-" + std::to_string(getpid()) + ".txt";
}

// ---- 1. Firmware share of an exchange ---------------------------------------------------------

struct Share {
    bool ok = false;
    I2cTransferTime request;
    I2cTransferTime response;
    uint64_t requestStretch = 0;
    uint64_t responseStretch = 0;
    uint64_t irqLatency = 0;  // request end to IRQ fall
    uint64_t busCycles = 0;
    uint64_t held() const { return requestStretch + irqLatency + responseStretch; }
};

Share shareOf(HostBoard& b, const std::string& trace, const std::vector<uint8_t>& request,
              const std::vector<uint8_t>& response) {
    Share s;
    const uint64_t since = b.now();
    const auto r = b.exchange(request, response.size());
    const auto xfers = boardtest::i2cTransfersInTrace(trace, kAddr, since);
    if (!r || *r != response || xfers.size() != 2) {
        return s;
    }
    s.request = xfers[0];
    s.response = xfers[1];
    uint64_t irqDown = 0;
    for (const auto& e : b.ctl().pinRecord(kIrqPin, s.request.done)) {
        if (!e.level) {
            irqDown = e.cycle;
            break;
        }
    }
    if (irqDown == 0 || irqDown > s.response.start) {
        return s;
    }
    s.requestStretch = boardtest::i2cStretchCycles(s.request, kBitHz, kCpuHz);
    s.responseStretch = boardtest::i2cStretchCycles(s.response, kBitHz, kCpuHz);
    s.irqLatency = irqDown - s.request.done;
    const uint64_t bits = boardtest::i2cTransferBits(s.request.bytes()) +
                          boardtest::i2cTransferBits(s.response.bytes());
    s.busCycles = bits * static_cast<uint64_t>(kCpuHz) / kBitHz;
    s.ok = true;
    return s;
}

// Stretch per clock-stretching point: the address and every data byte.
double perByteUs(uint64_t stretch, const I2cTransferTime& t) {
    return stretch / kCpuHz * 1e6 / double(t.bytes() + 1);
}

void shareFigure() {
    const std::string trace = tracePath("share");
    {
        std::vector<std::string> args = kNoFlashTime;
        args.push_back("--trace=" + trace);
        HostBoard b(Bus::I2c, boardtest::flashWith(Bus::I2c), args);
        const auto data = pattern(512, 7);
        struct Case {
            const char* what;
            std::vector<uint8_t> request;
            std::vector<uint8_t> response;
            bool goal;
        } cases[] = {
            {"WHO_AM_I", req::code(0xA0), resp::header(0xA0, 0), false},
            {"WRITE_BLOCK 17 (program)", req::writeBlock(17, data), resp::status(0xA6, 0), true},
            {"WRITE_BLOCK 18 (erase + program)", req::writeBlock(18, data), resp::status(0xA6, 0),
             true},
            {"READ_BLOCK 17", req::readBlock(17), resp::data(0xA7, data), false},
        };
        std::printf(
            "I2C firmware share at 400 kHz (stretching in the request + request end to IRQ fall "
            "+ stretching in the response, over the bus time of both transfers; flash time 0):\n");
        for (const auto& c : cases) {
            const Share s = shareOf(b, trace, c.request, c.response);
            if (!s.ok) {
                std::printf("  %-34s no clean exchange\n", c.what);
                continue;
            }
            std::printf(
                "  %-34s request %3zu B stretched %6llu cycles (%.2f us/byte), IRQ after %5llu, "
                "response %3zu B stretched %5llu (%.2f us/byte); bus %7llu cycles: "
                "%5.2f%%%s\n",
                c.what, s.request.bytes(), static_cast<unsigned long long>(s.requestStretch),
                perByteUs(s.requestStretch, s.request),
                static_cast<unsigned long long>(s.irqLatency), s.response.bytes(),
                static_cast<unsigned long long>(s.responseStretch),
                perByteUs(s.responseStretch, s.response),
                static_cast<unsigned long long>(s.busCycles), 100.0 * s.held() / s.busCycles,
                c.goal ? " (goal: below 5%)" : "");
        }
    }
    std::remove(trace.c_str());
}

// ---- 2. Upload: wall time against virtual time ------------------------------------------------

void uploadFigure(bool idleSkip) {
    std::vector<std::string> args = kNoFlashTime;
    if (!idleSkip) {
        args.push_back("--no-idle-skip");
    }
    HostBoard b(Bus::I2c, boardtest::flashWith(Bus::I2c), args);
    constexpr uint16_t kFirst = 16;
    constexpr uint16_t kLast = 63;
    const auto before = b.ctl().counters();
    const uint64_t c0 = b.now();
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (uint16_t block = kFirst; block <= kLast && ok; ++block) {
        const auto r =
            b.exchange(req::writeBlock(block, pattern(512, static_cast<uint8_t>(block))), 8);
        ok = r && *r == resp::status(0xA6, 0);
    }
    const auto t1 = std::chrono::steady_clock::now();
    const uint64_t c1 = b.now();
    const auto after = b.ctl().counters();
    if (!ok) {
        std::printf("I2C upload (idle skipping %s): a block was not accepted\n",
                    idleSkip ? "on" : "off");
        return;
    }
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    const double virt = double(c1 - c0) / kCpuHz;
    const double kb = (kLast - kFirst + 1) * 512 / 1024.0;
    const double skipped = double(after.at("fastForwardCycles") - before.at("fastForwardCycles"));
    std::printf(
        "I2C upload of blocks %u-%u at 400 kHz, idle skipping %s: %.1f ms virtual (%.0f%% "
        "fast-forwarded), %.1f ms wall (%.1f and %.1f KB/s); virtual/wall %.2f%s\n",
        kFirst, kLast, idleSkip ? "on " : "off", virt * 1e3, 100.0 * skipped / double(c1 - c0),
        wall * 1e3, kb / virt, kb / wall, virt / wall, idleSkip ? " (goal: 1 or more)" : "");
}

}  // namespace

int main() {
    try {
        shareFigure();
        uploadFigure(true);
        uploadFigure(false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_i2c_figures: %s\n", e.what());
        return 1;
    }
    return 0;
}
