// The virtual board: the chip model, the CPU running the firmware on it, and the bridge's side
// of the wires (I2C and SPI master, GPIO lines). One thread (the CPU thread) owns the model;
// requests from the socket are queued to it and answered once they are done in virtual time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bus_errors.h"
#include "chip/chip.h"
#include "chip_machine.h"
#include "vcd_recorder.h"
#include "vboard/socket_server.h"
#include "vboard/wire.h"
#include "vcpu/cpu_runner.h"

namespace vboard {

struct BoardConfig {
    chip::Config chip;
    chip::I2cWiring i2c{14, 7};           // SCL P0_14, SDA P0_7
    chip::SpiWiring spi{24, 25, 20, 21};  // SCK, MOSI, MISO, SSEL
    chip::PortPin irqPin = 14;            // target pin wired to bridge GPIO port 1 pin 2
    bool holdIrqLow = false;              // the host holds the IRQ line low at reset
    uint32_t i2cRateHz = 400000;          // when a request leaves the rate to the board
    uint32_t spiRateHz = 2000000;
    // The bridge's select-to-clock and clock-to-deselect delays and the pause between bytes.
    chip::SpiTiming spiTiming{10000, 2000, 0};
    bool ramExec = false;      // code may run from RAM (slower emulation of RAM stores)
    bool idleSkip = true;      // fast-forward over idle polling loops
    BusErrorConfig busErrors;  // bit flips injected into bridge transfers
    // Virtual time a bridge request (bus transfer, GPIO, Info) waits before it acts: the
    // round trip of a USB request, 125 us = one high-speed microframe. Board control is free.
    uint64_t bridgeLatencyNs = 125'000;
    // The clock stands still while the firmware waits with nothing scheduled and no request
    // is pending, instead of following the wall clock.
    bool lockstep = false;
    std::ostream* trace = nullptr;  // bus, GPIO, flash, faults; nullptr: no trace
    std::ostream* vcd = nullptr;    // waveforms of the bridge's lines (vcd_recorder.h)
    // Other devices of the outside world, put on the model's buses at start().
    std::function<void(chip::Chip&)> attachDevices;
};

class Board {
  public:
    explicit Board(const BoardConfig& cfg);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Flash content before start(): `image` placed at `offset`.
    void loadFlash(const std::vector<uint8_t>& image, uint32_t offset);
    std::vector<uint8_t> flashContents();

    // Power-on reset and the CPU thread.
    void start();
    // Ends the CPU thread; requests still waiting are answered with BadRequest.
    void stop();

    // Carries out one socket request; blocks until it is done. Any thread. When `peerGone`
    // reports that the client has left, the request is given up: a Run wait ends, a queued
    // bus transfer never starts, a running SPI transfer ends at once and a running I2C one
    // with a STOP after the byte in flight.
    Reply handle(uint8_t op, const std::vector<uint8_t>& payload,
                 const SocketServer::PeerGone& peerGone = {});

    // Blocks until a client sent Stop or stop() was called.
    void waitForStopRequest();
    // Wakes waitForStopRequest (signal handling).
    void requestStop();

    static constexpr const char* kVersion = "qvt virtual board 1.0";

  private:
    friend class BoardDebugTarget;  // the debugger's access (gdb_board_target.cpp)

    struct Job;
    struct Timer {
        uint64_t cycle;
        std::shared_ptr<Job> job;
    };

    void cpuLoop();
    void runJobs();
    void execute(const std::shared_ptr<Job>& job);
    void finish(const std::shared_ptr<Job>& job, Reply reply);
    void cancel(const std::shared_ptr<Job>& job);
    void dropCancelled();
    void completeTimers();
    void startDue();
    void dispatch(const std::shared_ptr<Job>& job);
    void powerOnReset();
    void applyIrqHold();
    void checkIrqHold();
    uint32_t gpioRead(unsigned port) const;
    void gpioApply(unsigned port);
    void trace(const std::string& line);
    void onFault(vcpu::FaultKind kind, uint32_t pc, uint32_t addr);
    void traceBusError(const char* bus, const BusErrors::Flip& flip);

    // Request handlers (board_requests.cpp), one per request code as listed in execute's table.
    // Each decodes its payload from `in` (wire::DecodeError when it is malformed) and returns
    // the reply, or std::nullopt when the job is answered later: a bus transfer the model
    // completes, a Run wait.
    using Answer = std::optional<Reply>;
    using Handler = Answer (Board::*)(const std::shared_ptr<Job>& job, wire::Reader& in);
    struct Request {
        wire::Op op;
        Handler handler;
    };
    Answer info(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer i2cXfer(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer spiXfer(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer gpioReadPort(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer gpioDirection(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer gpioOutput(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer reset(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer powerFault(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer powerOn(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer status(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer holdPin(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer pinRecord(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer counters(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer flashWrite(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer flashRead(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer run(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer stopBoard(const std::shared_ptr<Job>& job, wire::Reader& in);
    Answer flashLog(const std::shared_ptr<Job>& job, wire::Reader& in);

    BoardConfig cfg_;
    BusErrors busErrors_;  // CPU thread only, as the transfers it acts on
    // Bridge transfers handed to the model, for the host tools' figures (CPU thread only).
    struct BridgeCounts {
        uint64_t spiTransfers = 0;
        uint64_t spiBytes = 0;  // bytes clocked each way
        uint64_t i2cTransactions = 0;
        uint64_t i2cBytes = 0;   // bytes asked for, written plus read, address bytes not included
        uint32_t spiRateHz = 0;  // bit rate of the latest transfer
        uint32_t i2cRateHz = 0;
    } bridge_;
    chip::Chip chip_;
    ChipMachine machine_;
    vcpu::CpuRunner cpu_;
    std::unique_ptr<VcdRecorder> vcd_;

    // Bridge GPIO ports 0 and 1: direction (1 = output) and output latches.
    uint32_t gpioDir_[2] = {0, 0};
    uint32_t gpioOut_[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // Drives set by board control (HoldPin); they win over the bridge's own GPIO outputs.
    chip::Drive controlHold_[chip::kPinCount] = {};
    bool irqHeld_ = false;
    uint64_t irqHoldContentions_ = 0;
    uint64_t cpuFaults_ = 0;
    bool coreTouched_ = false;     // a request changed what the core sees
    uint64_t bridgeRequests_ = 0;  // requests that paid the bridge latency
    uint64_t busNs_ = 0;           // nominal bit time of the bus transfers started

    std::vector<Timer> timers_;
    std::vector<Timer> starts_;                   // bridge requests waiting out their latency
    std::vector<std::shared_ptr<Job>> inFlight_;  // transfers the model has not completed yet

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool quit_ = false;
    bool cancelPending_ = false;  // a client left with a request in progress
    bool stopRequested_ = false;
    std::thread thread_;
    std::mutex traceMu_;

    // Debugger: while halted the core does not run and virtual time stands still; bus
    // transfers wait in debugDeferred_. CPU thread only.
    bool debugHalted_ = false;
    std::deque<std::shared_ptr<Job>> debugDeferred_;
    std::function<void()> debugHaltListener_;  // called on the CPU thread at a breakpoint
    bool debugHold(const std::shared_ptr<Job>& job);
};

}  // namespace vboard
