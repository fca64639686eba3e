// Emulation speed of the virtual board running the boot loader image: guest instructions per
// wall-clock second and virtual time per wall-clock second, idle (with and without skipping of
// idle polling loops) and while the host writes and reads flash blocks over SPI.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qvtbridge.h"
#include "vboard/board_client.h"
#include "vboard/board_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPartHz = 30e6;  // the real part's clock

struct Sample {
    double wallS;
    std::map<std::string, uint64_t> before, after;
    uint64_t d(const char* k) const { return after.at(k) - before.at(k); }
};

void report(const char* name, const Sample& s, const char* extra = "") {
    const double instr = static_cast<double>(s.d("instructions"));
    const double virtS = static_cast<double>(s.d("cycles")) / kPartHz;
    std::printf(
        "%-28s %8.1f M guest instr/s  %7.2f virtual s per wall s  (%.0f%% of cycles "
        "skipped)%s\n",
        name, instr / s.wallS / 1e6, virtS / s.wallS,
        100.0 * static_cast<double>(s.d("fastForwardCycles")) / static_cast<double>(s.d("cycles")),
        extra);
}

Sample idle(const std::vector<std::string>& args) {
    vboard::BoardProcess board(QVT_VBOARD_BIN, args);
    vboard::BoardClient ctl(board.socketPath());
    ctl.run(3'000'000);  // boot
    Sample s;
    s.before = ctl.counters();
    const auto t0 = Clock::now();
    ctl.run(30'000'000);  // one virtual second
    s.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
    s.after = ctl.counters();
    return s;
}

// One exchange as the host does it: request, poll the IRQ line, read the response.
bool exchange(QVTBRIDGE_HANDLE dev, QVTBRIDGE_PORT spi, std::vector<uint8_t>& req,
              std::vector<uint8_t>& resp) {
    std::vector<uint8_t> sink(req.size());
    BridgeSpiXfer w{static_cast<uint16_t>(req.size()), 0x0F00, req.data(), sink.data()};
    if (SPI_Transfer(spi, &w) <= 0) {
        return false;
    }
    for (int polls = 0;; ++polls) {
        uint32_t v = 0xFFFFFFFF;
        if (GPIO_ReadPort(dev, 1, &v) == 0 && (v & 4u) == 0) {
            break;
        }
        if (polls > 2'000'000) {
            return false;
        }
    }
    std::vector<uint8_t> zeros(resp.size());
    BridgeSpiXfer r{static_cast<uint16_t>(resp.size()), 0x0F00, zeros.data(), resp.data()};
    return SPI_Transfer(spi, &r) > 0;
}

int blocks() {
    vboard::BoardProcess board(QVT_VBOARD_BIN, {"--flash", std::string(QVT_FW_DIR) + "/sbl.bin"});
    vboard::BoardClient ctl(board.socketPath());
    ctl.run(3'000'000);
    setenv("QVTBRIDGE_SOCKET", board.socketPath().c_str(), 1);
    QVTBRIDGE_HANDLE dev = QVTBRIDGE_Open(0);
    BridgeSpiConfig cfg{2000000, 0x00031E07};
    QVTBRIDGE_PORT spi = dev != nullptr ? SPI_Open(dev, &cfg, 0) : nullptr;
    if (spi == nullptr || GPIO_SetPortInDir(dev, 1, 4u) != 0) {
        std::fprintf(stderr, "bench_vboard: no bridge on the board\n");
        return 1;
    }
    Sample s;
    s.before = ctl.counters();
    const auto t0 = Clock::now();
    int failures = 0;
    size_t bytes = 0;
    // Slot 2 (blocks 40..63): write each block, then read all of them back.
    for (uint16_t blk = 40; blk < 64; ++blk) {
        std::vector<uint8_t> req(520, 0);
        req[0] = 0xA6;
        req[1] = 1;  // no request CRC
        req[2] = static_cast<uint8_t>(blk);
        for (int i = 0; i < 512; ++i) {
            req[4 + i] = static_cast<uint8_t>(blk + i);
        }
        std::vector<uint8_t> resp(8);
        failures += !exchange(dev, spi, req, resp) || resp[0] != 0x55 || resp[4] != 0;
        bytes += 520;
    }
    for (uint16_t blk = 40; blk < 64; ++blk) {
        std::vector<uint8_t> req = {0xA7, 0, static_cast<uint8_t>(blk), 0};
        std::vector<uint8_t> resp(524);
        failures += !exchange(dev, spi, req, resp) || resp[0] != 0x55 || resp[4] != blk;
        bytes += 524;
    }
    s.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
    s.after = ctl.counters();
    char extra[160];
    std::snprintf(extra, sizeof extra,
                  "\n%-28s %8.1f KB/s over the bus, %llu SPI underruns, %llu overruns, %d failed",
                  "", static_cast<double>(bytes) / 1024.0 / s.wallS,
                  static_cast<unsigned long long>(s.d("spi0Underruns")),
                  static_cast<unsigned long long>(s.d("spi0Overruns")), failures);
    report("48 block transfers (SPI)", s, extra);
    SPI_Close(spi);
    QVTBRIDGE_Close(dev);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
    const std::string sbl = std::string(QVT_FW_DIR) + "/sbl.bin";
    try {
        std::printf(
            "vboard running sbl.bin (goal: faster than the %.0f MHz part, i.e. more than "
            "1 virtual s per wall s)\n",
            kPartHz / 1e6);
        report("idle service loop", idle({"--flash", sbl}));
        report("idle, no loop skipping", idle({"--flash", sbl, "--no-idle-skip"}));
        return blocks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_vboard: %s\n", e.what());
        return 1;
    }
}
