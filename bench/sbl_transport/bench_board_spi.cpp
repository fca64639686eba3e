// The real boot loader image on the emulated CPU: exchanges over SPI at a range of bus rates,
// with the frames the SPI slave lost (overruns during a write) or sent late (underruns during a
// read). Usage: bench_board_spi <sbl.bin>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "chip/chip.h"
#include "chip_machine.h"
#include "vcpu/cpu_runner.h"

namespace {

constexpr chip::SpiWiring kSpi{24, 25, 20, 21};
constexpr chip::PortPin kIrq = 14;
constexpr uint64_t kStepCycles = 2000;
constexpr uint64_t kWaitLimitCycles = 30000000;  // 1 s at 30 MHz
// Time the host takes from seeing the IRQ line fall to selecting the slave for the read (a
// bridge on USB takes far longer).
constexpr uint64_t kHostReactionNs = 10000;

struct Exchange {
    const char* name;
    std::vector<uint8_t> request;
    size_t responseBytes;
    std::vector<uint8_t> expectedHead;
};

class BoardRun {
  public:
    BoardRun(const std::vector<uint8_t>& image, bool idleSkipping) : machine_(chip_) {
        chip_.loadFlash(image);
        chip_.powerOnReset();
        runner_ = std::make_unique<vcpu::CpuRunner>(machine_);
        runner_->setIdleSkipping(idleSkipping);
        runner_->reset();
        run(chip_.nsToCycles(5000000));  // start-up; slot 1 is erased, so it stays resident
    }

    void run(uint64_t cycles) { runner_->runUntil(chip_.now() + cycles); }

    // One master transfer while the CPU runs; false on a time-out.
    bool transfer(const std::vector<uint8_t>& tx, uint32_t hz, std::vector<uint8_t>& rx) {
        bool done = false;
        chip_.spiMasterTransfer(kSpi, tx, hz, [&](const chip::SpiResult& r) {
            rx = r.rx;
            done = true;
        });
        const uint64_t limit = chip_.now() + kWaitLimitCycles;
        while (!done && chip_.now() < limit) {
            run(kStepCycles);
        }
        return done;
    }

    bool waitIrqLow() {
        const uint64_t limit = chip_.now() + kWaitLimitCycles;
        while (chip_.pinLevel(kIrq) && chip_.now() < limit) {
            run(kStepCycles);
        }
        return !chip_.pinLevel(kIrq);
    }

    chip::Chip& chip() { return chip_; }

  private:
    chip::Chip chip_;
    vboard::ChipMachine machine_;
    std::unique_ptr<vcpu::CpuRunner> runner_;
};

std::vector<uint8_t> writeBlockRequest() {
    std::vector<uint8_t> r(520, 0);
    r[0] = 0xA6;  // WRITE_BLOCK, no request CRC, block 16 (slot 1)
    r[1] = 1;
    r[2] = 16;
    for (size_t i = 4; i < 516; ++i) {
        r[i] = static_cast<uint8_t>(i * 7);
    }
    return r;
}

// One request write and one response read per exchange, as the host does it: the read starts
// a little after the IRQ line has fallen.
void runExchanges(BoardRun& board, const std::vector<Exchange>& exchanges, uint32_t hz) {
    for (const Exchange& x : exchanges) {
        std::vector<uint8_t> rx;
        const char* result = "ok";
        board.chip().resetCounters();
        const bool written = board.transfer(x.request, hz, rx);
        const uint32_t overruns = board.chip().counters().spiOverruns[0];
        board.chip().resetCounters();
        if (!written) {
            result = "no-write";
        } else if (!board.waitIrqLow()) {
            result = "no-irq";
        } else {
            board.run(board.chip().nsToCycles(kHostReactionNs));
            if (!board.transfer(std::vector<uint8_t>(x.responseBytes, 0), hz, rx)) {
                result = "no-read";
            } else if (rx.size() != x.responseBytes ||
                       !std::equal(x.expectedHead.begin(), x.expectedHead.end(), rx.begin())) {
                result = "wrong";
            }
        }
        const uint32_t underruns = board.chip().counters().spiUnderruns[0];
        std::printf("%10u  %-12s  %8s  %9u  %10u\n", hz, x.name, result, overruns, underruns);
        if (result[0] == 'n') {
            break;  // an exchange went missing: the protocol is out of step from here on
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_board_spi <sbl.bin>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
    if (image.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    const std::vector<Exchange> exchanges = {
        {"WHO_AM_I", {0xA0}, 4, {0x55, 0xA0, 0x00, 0x00}},
        {"WRITE_BLOCK", writeBlockRequest(), 8, {0x55, 0xA6, 0x04, 0x00, 0, 0, 0, 0}},
        {"READ_BLOCK", {0xA7, 0x00, 0x10, 0x00}, 524, {0x55, 0xA7, 0x08, 0x02}},
    };
    const uint32_t rates[] = {1000000, 2000000, 4000000, 8000000, 12000000};

    for (bool skipping : {false, true}) {
        std::printf("%sboot loader image on the emulated CPU, SPI exchanges, idle skipping %s\n",
                    skipping ? "\n" : "", skipping ? "on (the board's default)" : "off");
        std::printf(
            "(overruns counted during the request write, underruns during the response "
            "read; select lead %u ns)\n",
            chip::SpiTiming{}.leadNs);
        std::printf("%10s  %-12s  %8s  %9s  %10s\n", "bus Hz", "exchange", "result", "overruns",
                    "underruns");
        for (uint32_t hz : rates) {
            BoardRun board(image, skipping);
            runExchanges(board, exchanges, hz);
        }
    }
    return 0;
}
