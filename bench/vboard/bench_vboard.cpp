// Emulation speed of the virtual board running the boot loader image. First with idle skipping
// off (--no-idle-skip), so every guest instruction is executed: guest instructions and guest
// cycles per wall-clock second and their ratio to the 30 MHz part, idle and while the host
// writes and reads flash blocks over SPI. Then, apart, with idle skipping on (the board's
// default), where fast-forwarded polling loops make virtual time run ahead of the instructions
// executed: that figure is the board's pace, not its emulation speed.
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

// Emulation speed: every cycle executed, none fast-forwarded.
void reportSpeed(const char* name, const Sample& s) {
    const double instrPerS = static_cast<double>(s.d("instructions")) / s.wallS;
    const double cyclesPerS = static_cast<double>(s.d("cycles")) / s.wallS;
    std::printf(
        "%-26s %6.1f M guest instr/s = %.2fx 30 MHz   %6.1f M virtual cycles/s = %.2fx 30 MHz",
        name, instrPerS / 1e6, instrPerS / kPartHz, cyclesPerS / 1e6, cyclesPerS / kPartHz);
    if (s.d("fastForwardCycles") != 0) {
        std::printf("  (%llu cycles fast-forwarded: not a no-skip run)",
                    static_cast<unsigned long long>(s.d("fastForwardCycles")));
    }
    std::printf("\n");
}

// The board's pace with idle skipping: virtual time per wall second, most of it skipped.
void reportPace(const char* name, const Sample& s) {
    const double instr = static_cast<double>(s.d("instructions"));
    const double virtS = static_cast<double>(s.d("cycles")) / kPartHz;
    std::printf(
        "%-26s %8.2f virtual s per wall s  (%.0f%% of cycles skipped; %.1f M guest instr/s "
        "executed)\n",
        name, virtS / s.wallS,
        100.0 * static_cast<double>(s.d("fastForwardCycles")) / static_cast<double>(s.d("cycles")),
        instr / s.wallS / 1e6);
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

struct BlockRun {
    Sample sample;
    size_t bytes = 0;
    int failures = 0;
    bool ran = false;
};

// Slot 2 (blocks 40..63): each block written, then all of them read back, over the bridge.
BlockRun blocks(const std::vector<std::string>& args) {
    BlockRun run;
    vboard::BoardProcess board(QVT_VBOARD_BIN, args);
    vboard::BoardClient ctl(board.socketPath());
    ctl.run(3'000'000);
    setenv("QVTBRIDGE_SOCKET", board.socketPath().c_str(), 1);
    QVTBRIDGE_HANDLE dev = QVTBRIDGE_Open(0);
    BridgeSpiConfig cfg{2000000, 0x00031E07};
    QVTBRIDGE_PORT spi = dev != nullptr ? SPI_Open(dev, &cfg, 0) : nullptr;
    if (spi == nullptr || GPIO_SetPortInDir(dev, 1, 4u) != 0) {
        std::fprintf(stderr, "bench_vboard: no bridge on the board\n");
        return run;
    }
    run.ran = true;
    Sample& s = run.sample;
    s.before = ctl.counters();
    const auto t0 = Clock::now();
    int& failures = run.failures;
    size_t& bytes = run.bytes;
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
    SPI_Close(spi);
    QVTBRIDGE_Close(dev);
    return run;
}

void reportBlocks(const BlockRun& r) {
    std::printf("%-26s %6.1f KB/s over the bus, %llu SPI underruns, %llu overruns, %d failed\n", "",
                static_cast<double>(r.bytes) / 1024.0 / r.sample.wallS,
                static_cast<unsigned long long>(r.sample.d("spi0Underruns")),
                static_cast<unsigned long long>(r.sample.d("spi0Overruns")), r.failures);
}

}  // namespace

int main() {
    const std::string sbl = std::string(QVT_FW_DIR) + "/sbl.bin";
    try {
        std::printf(
            "emulation speed, idle skipping off (--no-idle-skip: every guest instruction "
            "executed); wall clock over 1 virtual s idle, over the transfers otherwise\n");
        const Sample idleRun = idle({"--flash", sbl, "--no-idle-skip"});
        reportSpeed("idle service loop", idleRun);
        const BlockRun noSkip = blocks({"--flash", sbl, "--no-idle-skip"});
        if (noSkip.ran) {
            reportSpeed("48 block transfers (SPI)", noSkip.sample);
            reportBlocks(noSkip);
        }
        // The part runs at most one instruction per cycle: more than 30 M guest instructions per
        // second is faster than it whatever the program. Both runs must be.
        const auto ratioOf = [](const Sample& x) {
            return static_cast<double>(x.d("instructions")) / x.wallS / kPartHz;
        };
        const double idleRatio = ratioOf(idleRun);
        const double blockRatio = noSkip.ran ? ratioOf(noSkip.sample) : 0.0;
        std::printf(
            "(virtual cycles: the cost model's cycles of the instructions plus exception entries "
            "and the time the core is held by flash operations or asleep)\n"
            "goal: faster than the %.0f MHz part (above 30 M guest instr/s) in both runs: %s "
            "(idle %.2fx, block transfers %.2fx)\n",
            kPartHz / 1e6, idleRatio > 1.0 && blockRatio > 1.0 ? "met" : "MISSED", idleRatio,
            blockRatio);

        std::printf(
            "\nboard pace, idle skipping on (the default): virtual time skipped over "
            "idle polling, so not an emulation speed\n");
        reportPace("idle service loop", idle({"--flash", sbl}));
        const BlockRun skip = blocks({"--flash", sbl});
        if (skip.ran) {
            reportPace("48 block transfers (SPI)", skip.sample);
            reportBlocks(skip);
        }
        const bool ok = noSkip.ran && skip.ran && noSkip.failures == 0 && skip.failures == 0;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_vboard: %s\n", e.what());
        return 1;
    }
}
