// Figures of the secure boot loader variant (sblvariant.bin) on the virtual board, through the
// bridge:
//   1. cycles of the decryption of one 512-byte block: WRITE_BLOCK's service latency with an
//      installed key minus the same without a key (no modelled flash time in either),
//   2. the firmware share of WRITE_BLOCK exchanges at 2 MHz in secure mode: request end to IRQ
//      fall against the exchange's bus time (goal below 5%, as for sbl),
//   3. detection per interface (I2C0, I2C1, SPI0, SPI1): the host traffic until its first
//      request is answered, and the time from the host's first bus edge to that answer's IRQ
//      fall.
// Prints figures; it never fails on a goal.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
using boardtest::SpiPins;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr double kCpuHz = 30e6;
constexpr uint32_t kHostRate = 2'000'000;
constexpr uint64_t kLeadLagCycles = 2 * 60;  // the bridge's 2 us select lead and lag
// The key files' SPI0 setup, which the example application's header names too.
constexpr SpiPins kKeyPins = {0x23, 0x0C, 0x0D, 0x0E, 0x08};
constexpr SpiPins kSpi1Pins = {0x26, 0x27, 0x28, 0x25, 0x08};
// The host's wait for an answer before it sends its request again (1 ms), and its pause after
// the dummy selections (1 ms, as the board tests' host procedure).
constexpr uint64_t kAnswerWait = 30'000;
constexpr uint64_t kSpiPause = 30'000;
const std::vector<std::string> kNoFlashTime = {"--erase-us",   "0", "--page-erase-us", "0",
                                               "--program-us", "0"};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed * 31 + i * 13);
    }
    return v;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The example image with a pin setup that neither starts it at reset (img_type 1: wait for
// BOOT) nor names an interface (ifSel 0), its IRQ byte kept (P0_8): the variant detects the
// host and answers on the header's IRQ pin from the first request on, so that the answer of an
// I2C request is visible on the IRQ line as well.
std::vector<uint8_t> waitingSlot1() {
    std::vector<uint8_t> app = boardtest::readFile(boardtest::firmwarePath("sblapp_spi_var.bin"));
    app.at(0x104) = 1;
    app.at(0x105) = 0;
    uint8_t x = 0;
    for (size_t i = 0x104; i < 0x10B; ++i) {
        x ^= app[i];
    }
    app.at(0x10B) = x;
    return boardtest::stampedImage(app, 0);
}

// ---- 1 and 2. Service latency in secure mode --------------------------------------------------

struct Latency {
    uint64_t cycles = 0;
    bool ok = false;
};

// From the rise of SSEL at the end of the request to the fall of the IRQ line.
Latency latencyOf(HostBoard& b, const std::vector<uint8_t>& request,
                  const std::vector<uint8_t>& response) {
    const uint64_t since = b.now();
    const auto r = b.exchange(request, response.size());
    uint64_t sselUp = 0;
    uint64_t irqDown = 0;
    for (const auto& e : b.ctl().pinRecord(0xFF, since)) {
        if (e.pin == kKeyPins.ssel && e.level && sselUp == 0) {
            sselUp = e.cycle;
        }
        if (e.pin == kKeyPins.irq && !e.level && sselUp != 0 && irqDown == 0) {
            irqDown = e.cycle;
        }
    }
    return {irqDown > sselUp ? irqDown - sselUp : 0, r && *r == response && irqDown != 0};
}

// A variant board with an erased slot 1, found on SPI0 and given its pins by PROBE.
std::unique_ptr<HostBoard> servingSpi0(const std::vector<uint8_t>& keyFile) {
    auto b = boardtest::variantBoard(Bus::Spi, boardtest::factoryFlash(keyFile),
                                     joined(boardtest::spiWiring(kKeyPins), kNoFlashTime));
    if (!boardtest::detectSpiAndProbe(*b, 4, kKeyPins)) {
        throw std::runtime_error("the variant did not answer PROBE on SPI0");
    }
    return b;
}

double busCyclesOf(size_t bytes) {
    return bytes * 8.0 / kHostRate * kCpuHz + 2 * kLeadLagCycles;
}

void secureLatencyFigures() {
    const auto key = boardtest::generateKeyFile();
    const auto plain = pattern(512, 7);
    // What the host sends in secure mode: the block as sblimage -e encrypts it. Any 512 bytes
    // cost the decryption the same; this keeps the programmed data meaningful.
    const auto secureBlock = [&] {
        std::vector<uint8_t> app =
            boardtest::readFile(boardtest::firmwarePath("sblapp_spi_var.bin"));
        const auto enc = boardtest::encryptedImage(app, key);
        return std::vector<uint8_t>(enc.begin(), enc.begin() + 512);
    }();
    // Odd blocks are programmed only; an even one erases its sector first.
    struct Case {
        const char* what;
        uint16_t block;
    } cases[] = {
        {"WRITE_BLOCK 17 (program)", 17},
        {"WRITE_BLOCK 18 (erase + program)", 18},
        {"WRITE_BLOCK 19 (program)", 19},
    };
    auto clear = servingSpi0({});
    auto secure = servingSpi0(key);
    std::printf(
        "secure mode, WRITE_BLOCK service latency in cycles (request end to IRQ fall, no flash "
        "time):\n");
    std::printf("  %-34s %9s %9s %11s  %s\n", "", "no key", "with key", "difference",
                "with key / bus time of the exchange at 2 MHz");
    const double bus = busCyclesOf(520 + 8);
    long long leastDiff = -1;
    double worstShare = 0;
    for (const Case& c : cases) {
        const Latency without =
            latencyOf(*clear, req::writeBlock(c.block, plain), resp::status(0xA6, 0));
        const Latency with =
            latencyOf(*secure, req::writeBlock(c.block, secureBlock), resp::status(0xA6, 0));
        if (!without.ok || !with.ok) {
            std::printf("  %-34s no clean exchange\n", c.what);
            continue;
        }
        const long long diff =
            static_cast<long long>(with.cycles) - static_cast<long long>(without.cycles);
        const double share = 100.0 * with.cycles / bus;
        leastDiff = leastDiff < 0 ? diff : std::min(leastDiff, diff);
        worstShare = std::max(worstShare, share);
        std::printf("  %-34s %9llu %9llu %11lld  %6.2f%% of %.0f\n", c.what,
                    static_cast<unsigned long long>(without.cycles),
                    static_cast<unsigned long long>(with.cycles), diff, share, bus);
    }
    if (leastDiff >= 0) {
        std::printf("decryption: %lld cycles per 512-byte block (%.0f us at 30 MHz)\n", leastDiff,
                    leastDiff / kCpuHz * 1e6);
        std::printf(
            "secure-mode firmware share of a WRITE_BLOCK exchange at 2 MHz: up to %.2f%% "
            "(goal: below 5%%: %s)\n",
            worstShare, worstShare < 5.0 ? "met" : "MISSED");
    }
}

// ---- 3. Detection -----------------------------------------------------------------------------

struct Detection {
    bool answered = false;
    int transfers = 0;    // host bus transfers until the answered request's read
    size_t bytes = 0;     // bytes the host clocked out (or wrote) in them
    int requests = 0;     // requests sent until one was answered
    uint64_t cycles = 0;  // first bus edge of the host to the answer's IRQ fall
};

// From the first change of any of `pins` at or after `since` (with no pins: `since`, the board's
// clock when the host issued its first transfer) to the first IRQ fall after it.
void timesOf(HostBoard& b, uint64_t since, const std::vector<uint8_t>& pins, uint8_t irq,
             Detection& d) {
    uint64_t first = pins.empty() ? since : 0;
    uint64_t fall = 0;
    for (const auto& e : b.ctl().pinRecord(0xFF, since)) {
        const bool busPin = std::find(pins.begin(), pins.end(), e.pin) != pins.end();
        if (busPin && first == 0) {
            first = e.cycle;
        }
        if (e.pin == irq && !e.level && first != 0 && fall == 0) {
            fall = e.cycle;
        }
    }
    d.cycles = fall > first ? fall - first : 0;
    d.answered = d.answered && fall != 0;
}

// The board does not record the I2C lines, so the time counts from the host's first transfer.
Detection detectI2c(const std::string& wiring) {
    auto b = boardtest::variantBoard(Bus::I2c, boardtest::factoryFlash({}, waitingSlot1()),
                                     {"--i2c", wiring, "--irq", "P0_8"});
    Detection d;
    const uint64_t since = b->now();
    // WHO_AM_I until answered; the first one that completes chooses the bus and is answered.
    for (int attempt = 0; attempt < 4 && !d.answered; ++attempt) {
        d.requests++;
        d.transfers++;
        d.bytes += 1;
        const auto r = b->exchange(req::code(0xA0), 4, kAnswerWait);
        if (r) {
            d.transfers++;
            d.bytes += 4;
            d.answered = *r == resp::header(0xA0, 0);
        }
    }
    timesOf(*b, since, {}, 0x08, d);
    return d;
}

// The host procedure of the variant's documentation: dummy selections of 0x55, then PROBE
// (naming MISO and the IRQ pin) until it is answered.
Detection detectSpi(uint8_t ifSel, const SpiPins& p, size_t firstFrames, size_t secondFrames) {
    auto b =
        boardtest::variantBoard(Bus::Spi, boardtest::factoryFlash({}), boardtest::spiWiring(p));
    Detection d;
    const uint64_t since = b->now();
    for (const size_t n : {firstFrames, secondFrames}) {
        b->write(std::vector<uint8_t>(n, 0x55));
        d.transfers++;
        d.bytes += n;
    }
    b->ctl().run(kSpiPause);
    for (int attempt = 0; attempt < 6 && !d.answered; ++attempt) {
        d.requests++;
        d.transfers++;
        d.bytes += 8;
        const auto r = b->exchange(boardtest::spiProbe(ifSel, p), 4, kAnswerWait);
        if (r) {
            d.transfers++;
            d.bytes += 4;
            d.answered = *r == resp::header(0xA5, 0);
        }
    }
    timesOf(*b, since, {p.sck, p.mosi, p.ssel}, p.irq, d);
    return d;
}

// Each set-up runs kRuns times on fresh boards: between two host transfers the board's clock
// follows the wall clock, so the time includes some of the host's own scheduling; the least of
// the runs is the closest to what the firmware and the bus take.
constexpr int kRuns = 5;

template <typename Run>
void printDetection(const char* what, Run run) {
    std::vector<Detection> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(run());
    }
    std::vector<uint64_t> times;
    int minRequests = 1 << 30;
    int maxRequests = 0;
    for (const Detection& d : runs) {
        if (!d.answered) {
            std::printf("  %-40s not answered in a run (%d requests)\n", what, d.requests);
            return;
        }
        times.push_back(d.cycles);
        minRequests = std::min(minRequests, d.requests);
        maxRequests = std::max(maxRequests, d.requests);
    }
    std::sort(times.begin(), times.end());
    const Detection& first = runs.front();
    std::printf(
        "  %-40s %d transfers, %3zu bytes, requests %d-%d; least %7llu cycles (%6.1f us), "
        "median %7llu\n",
        what, first.transfers, first.bytes, minRequests, maxRequests,
        static_cast<unsigned long long>(times.front()), times.front() / kCpuHz * 1e6,
        static_cast<unsigned long long>(times[times.size() / 2]));
}

void detectionFigures() {
    std::printf(
        "detection with an erased interface choice, %d runs each (host traffic until the first "
        "answered request, its answer's read included, in the first run; time from the host's "
        "first bus edge to that answer's IRQ fall):\n",
        kRuns);
    printDetection("I2C0 (P0_14/P0_7), WHO_AM_I, 400 kHz", [] { return detectI2c("P0_14,P0_7"); });
    printDetection("I2C1 (P0_17/P0_18), WHO_AM_I, 400 kHz",
                   [] { return detectI2c("P0_17,P0_18"); });
    // The documented host procedure: two selections of 32 frames, a 1 ms pause, PROBE.
    printDetection("SPI0 (SCK P1_3), 32+32 dummy, PROBE",
                   [] { return detectSpi(4, kKeyPins, 32, 32); });
    printDetection("SPI1 (SCK P1_6), 32+32 dummy, PROBE",
                   [] { return detectSpi(5, kSpi1Pins, 32, 32); });
    // The least the virtual board needs: 16 frames in the first selection (8 clock edges, then
    // 8 MOSI edges; one latched edge per frame), one more selection end.
    printDetection("SPI0 (SCK P1_3), 16+1 dummy, PROBE",
                   [] { return detectSpi(4, kKeyPins, 16, 1); });
    printDetection("SPI1 (SCK P1_6), 16+1 dummy, PROBE",
                   [] { return detectSpi(5, kSpi1Pins, 16, 1); });
    std::printf(
        "  (I2C: from the host's write, as the board does not record the I2C lines; SPI: the "
        "time includes the host's 1 ms pause after the dummy selections and its 1 ms wait for "
        "each PROBE that is passed over)\n");
}

}  // namespace

int main() {
    try {
        secureLatencyFigures();
        detectionFigures();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_variant_figures: %s\n", e.what());
        return 1;
    }
    return 0;
}
