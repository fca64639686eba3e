// Figures of the real boot loader image on the virtual board, through the bridge:
//   1. the highest SPI bit rate at which WRITE_BLOCK and READ_BLOCK exchanges complete without
//      overrun or underrun (against the 2 MHz the host emulator configures; goal 8 MHz),
//   2. cycles from reset to the application's first instructions with a 24 KB slot 1 image
//      (against the design floor, one CRC-engine pass over the slot by the cost model, and
//      against one plain read of 24 KB of flash; goal within 2x of the read),
//   3. service latency: request transfer end to IRQ fall (against the exchange's bus time at
//      2 MHz; goal below 5% for the block commands),
//   4. emulation speed in guest instructions per second (goal: faster than the 30 MHz part).
// Prints figures; it never fails on a goal.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <unistd.h>

#include "board_harness.h"
#include "vcpu/thumb_cost.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr double kCpuHz = 30e6;
constexpr uint32_t kHostRate = 2'000'000;
constexpr uint8_t kIrqPin = 14;              // P0_14
constexpr uint8_t kSselPin = 21;             // P0_21
constexpr uint64_t kLeadLagCycles = 2 * 60;  // the bridge's 2 us select lead and lag

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed * 31 + i * 13);
    }
    return v;
}

uint64_t counter(HostBoard& b, const char* name) {
    return b.ctl().counters().at(name);
}

// ---- 1. SPI rate -----------------------------------------------------------------------------

// What went wrong in the exchanges at one rate.
struct RateResult {
    bool answered = true;  // every response complete and right
    uint64_t overruns = 0;
    uint64_t underruns = 0;  // while the host read a response
    bool clean() const { return answered && overruns == 0 && underruns == 0; }
};

// One exchange at the current rate. During a request write the slave loads nothing for MISO,
// which carries no meaning then, so only the reads count for underruns.
void exchangeAt(HostBoard& b, const std::vector<uint8_t>& request,
                const std::vector<uint8_t>& response, RateResult& res) {
    const uint64_t over = counter(b, "spi0Overruns");
    if (!b.write(request) || !b.waitIrq()) {
        res.answered = false;
        res.overruns += counter(b, "spi0Overruns") - over;
        return;
    }
    const uint64_t under = counter(b, "spi0Underruns");
    res.answered = (b.read(response.size()) == response) && res.answered;
    res.underruns += counter(b, "spi0Underruns") - under;
    res.overruns += counter(b, "spi0Overruns") - over;
}

// A WRITE_BLOCK and a READ_BLOCK of it at `hz`, on a board of its own (a failed exchange
// leaves the boot loader's exchange cycle out of step with the host).
RateResult tryRate(uint32_t hz) {
    HostBoard b(Bus::Spi, boardtest::flashWith(Bus::Spi));
    b.setBusRate(hz);
    const auto data = pattern(512, static_cast<uint8_t>(hz >> 12));
    RateResult res;
    exchangeAt(b, req::writeBlock(17, data), resp::status(0xA6, 0), res);
    if (res.answered) {
        exchangeAt(b, req::readBlock(17), resp::data(0xA7, data), res);
    }
    return res;
}

void printRate(uint32_t hz, const RateResult& r) {
    if (r.clean()) {
        std::printf("  %5.2f MHz: clean\n", hz / 1e6);
    } else {
        std::printf("  %5.2f MHz: %s, %llu overruns, %llu underruns\n", hz / 1e6,
                    r.answered ? "right answers" : "wrong or missing answer",
                    static_cast<unsigned long long>(r.overruns),
                    static_cast<unsigned long long>(r.underruns));
    }
}

void spiRateFigure() {
    const uint32_t rates[] = {1'000'000,  2'000'000,  4'000'000,  6'000'000,  8'000'000,
                              10'000'000, 12'000'000, 15'000'000, 20'000'000, 30'000'000};
    uint32_t good = 0;
    uint32_t bad = 0;
    for (uint32_t hz : rates) {
        const RateResult r = tryRate(hz);
        printRate(hz, r);
        if (!r.clean()) {
            bad = hz;
            break;
        }
        good = hz;
    }
    // Narrow the limit down between the last clean and the first failing rate.
    while (bad != 0 && good != 0 && bad - good > 250'000) {
        const uint32_t mid = good + (bad - good) / 2;
        const RateResult r = tryRate(mid);
        printRate(mid, r);
        if (r.clean()) {
            good = mid;
        } else {
            bad = mid;
        }
    }
    std::printf(
        "SPI: highest clean bit rate for WRITE_BLOCK + READ_BLOCK: %.2f MHz%s "
        "(host emulator: %.0f MHz; goal: 8 MHz or more)\n",
        good / 1e6, bad == 0 ? " (every rate tried)" : "", kHostRate / 1e6);
}

// ---- 2. Start-up time -----------------------------------------------------------------------

// Cycle of the first trace line after `from` that contains `text`.
std::optional<uint64_t> traceCycle(const std::string& path, const std::string& text,
                                   uint64_t from) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 17 || line[0] != '[' || line.find(text) == std::string::npos) {
            continue;
        }
        const uint64_t c = std::stoull(line.substr(1, 15));
        if (c >= from) {
            return c;
        }
    }
    return std::nullopt;
}

// Cycles the virtual board's cost model charges for `words` 16-bit Thumb instructions.
uint64_t modelCycles(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> code;
    for (uint16_t w : words) {
        code.push_back(static_cast<uint8_t>(w & 0xFF));
        code.push_back(static_cast<uint8_t>(w >> 8));
    }
    return vcpu::thumbBlockCost(code.data(), code.size()).cycles;
}

// The least a check of `bytes` of flash can cost on this core, by the cost model: one pass of
// the CRC engine fed from flash by multiple-register loads (ldm r0!, {r2-r7}: the source pointer
// and the engine's data register take two of the eight low registers, six are left for data)
// and one word store per register into the engine. Loop control is not counted.
uint64_t crcFloorCycles(uint64_t bytes) {
    constexpr uint64_t kChunk = 6 * 4;
    const uint64_t perChunk =
        modelCycles({0xC8FC,                                            // ldm r0!, {r2-r7}
                     0x600A, 0x600B, 0x600C, 0x600D, 0x600E, 0x600F});  // str r2..r7, [r1]
    return (bytes + kChunk - 1) / kChunk * perChunk;
}

// One plain read of `bytes` of flash, a word load each (ldr r2, [r0]), nothing done with it.
uint64_t readLimitCycles(uint64_t bytes) {
    return (bytes + 3) / 4 * modelCycles({0x6802});
}

void startupFigure() {
    // 24 KB from 0x2000 to the end of the flash, stamped: the check covers all of it.
    const auto app = boardtest::readFile(QVT_BENCH_FIRST_LIGHT);
    const auto image = boardtest::stampedImage(app, 0x6000);
    const std::string trace = "/tmp/qvt-bench-board-trace-" + std::to_string(getpid()) + ".txt";
    {
        HostBoard b(Bus::Spi, boardtest::flashWith(Bus::Spi, image), {"--trace=" + trace});
        b.ctl().run(3'000'000);
        const uint64_t before = b.now();
        b.ctl().systemReset();
        b.ctl().run(3'000'000);
        const auto reset = traceCycle(trace, "system reset (board control)", before);
        const auto light = reset ? traceCycle(trace, "P1_15 -> 0", *reset) : std::nullopt;
        if (!reset || !light) {
            std::printf("start-up: the application did not start (trace %s)\n", trace.c_str());
            return;
        }
        const uint64_t cycles = *light - *reset;
        const uint32_t crcLen = boardtest::le32(image, 0x10C);
        const uint64_t floor = crcFloorCycles(crcLen);
        const uint64_t read = readLimitCycles(crcLen);
        const double toRead = double(cycles) / double(read);
        std::printf(
            "start-up: %llu cycles (virtual, from the board's trace) from reset to the "
            "application's third instruction (24 KB slot 1 image, crc_len 0x%x)\n",
            static_cast<unsigned long long>(cycles), crcLen);
        std::printf(
            "  design floor %llu cycles: one CRC-engine pass over the slot, 6-word ldm + 6 word "
            "stores per 24 bytes by the cost model, loop control not counted; measured %.2fx "
            "it\n",
            static_cast<unsigned long long>(floor), double(cycles) / double(floor));
        std::printf(
            "  plain read limit %llu cycles: one word load per word, nothing done with it; "
            "measured %.2fx it (goal: within 2x: %s)\n",
            static_cast<unsigned long long>(read), toRead, toRead <= 2.0 ? "met" : "MISSED");
    }
    std::remove(trace.c_str());
}

// ---- 3. Service latency ---------------------------------------------------------------------

struct Latency {
    uint64_t cycles;
    bool ok;
};

// From the rise of SSEL at the end of the request to the fall of the IRQ line.
Latency latencyOf(HostBoard& b, const std::vector<uint8_t>& request,
                  const std::vector<uint8_t>& response) {
    const uint64_t since = b.now();
    const auto r = b.exchange(request, response.size());
    uint64_t sselUp = 0;
    uint64_t irqDown = 0;
    for (const auto& e : b.ctl().pinRecord(0xFF, since)) {
        if (e.pin == kSselPin && e.level && sselUp == 0) {
            sselUp = e.cycle;
        }
        if (e.pin == kIrqPin && !e.level && sselUp != 0 && irqDown == 0) {
            irqDown = e.cycle;
        }
    }
    return {irqDown > sselUp ? irqDown - sselUp : 0, r && *r == response && irqDown != 0};
}

void latencyFigure() {
    // No modelled flash time: what is left is the firmware's own work.
    HostBoard b(Bus::Spi, boardtest::flashWith(Bus::Spi),
                {"--erase-us", "0", "--page-erase-us", "0", "--program-us", "0"});
    const auto data = pattern(512, 7);
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        std::vector<uint8_t> response;
        bool block;
    } cases[] = {
        {"WHO_AM_I", req::code(0xA0), resp::header(0xA0, 0), false},
        {"WRITE_BLOCK 17 (program)", req::writeBlock(17, data), resp::status(0xA6, 0), true},
        {"WRITE_BLOCK 18 (erase + program)", req::writeBlock(18, data), resp::status(0xA6, 0),
         true},
        {"READ_BLOCK 17", req::readBlock(17), resp::data(0xA7, data), true},
    };
    std::printf("service latency (request end to IRQ fall; bus time of the exchange at 2 MHz):\n");
    for (const auto& c : cases) {
        const Latency l = latencyOf(b, c.request, c.response);
        const size_t bytes = c.request.size() + c.response.size();
        const double busCycles = bytes * 8.0 / kHostRate * kCpuHz + 2 * kLeadLagCycles;
        if (!l.ok) {
            std::printf("  %-34s no clean exchange\n", c.what);
            continue;
        }
        std::printf("  %-34s %7llu cycles (%6.1f us), bus %8.0f cycles: %5.2f%%%s\n", c.what,
                    static_cast<unsigned long long>(l.cycles), l.cycles / kCpuHz * 1e6, busCycles,
                    100.0 * l.cycles / busCycles, c.block ? " (goal: below 5%)" : "");
    }
}

// ---- 4. Emulation speed ---------------------------------------------------------------------

void speedFigure() {
    // sblapp_spi blinks in busy delay loops: the CPU runs all the time.
    HostBoard b(Bus::Spi, boardtest::flashWith(Bus::Spi, boardtest::appImage("sblapp_spi")));
    b.ctl().run(1'000'000);
    const auto c0 = b.ctl().counters();
    const auto t0 = std::chrono::steady_clock::now();
    b.ctl().run(150'000'000);  // 5 s of the part's time
    const auto t1 = std::chrono::steady_clock::now();
    const auto c1 = b.ctl().counters();
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    const double insns = double(c1.at("instructions") - c0.at("instructions"));
    const double cycles = double(c1.at("cycles") - c0.at("cycles"));
    const double skipped = double(c1.at("fastForwardCycles") - c0.at("fastForwardCycles"));
    std::printf(
        "emulation: %.1f M guest instructions/s, %.1f M guest cycles/s (%.0f%% of them "
        "fast-forwarded), %.2fx the 30 MHz part (goal: faster than it)\n",
        insns / wall / 1e6, cycles / wall / 1e6, 100.0 * skipped / cycles, cycles / wall / kCpuHz);
}

}  // namespace

int main() {
    try {
        spiRateFigure();
        startupFigure();
        latencyFigure();
        speedFigure();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_board_figures: %s\n", e.what());
        return 1;
    }
    return 0;
}
