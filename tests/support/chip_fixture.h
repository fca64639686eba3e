// GoogleTest fixture for host-build firmware tests: owns a chip model, attaches it to the
// hardware access layer for the test's duration, and runs firmware code (a poll step or a loop
// that never returns) while the outside world's bus masters move bytes on the virtual clock.
//
//   TEST_F(MyTest, Write) {
//       setupTransport();                                   // firmware set-up code
//       auto out = spiTransfer(kSpi0Wiring, {0xA0, 0x00}, [] { loopHostIfSPI(0); });
//       ASSERT_EQ(out.run.end, RunEnd::Done);
//   }
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "chip/chip.h"
#include "chip_verdict.h"
#include "qvt_hal.h"

namespace qvt_test {

// Why a run of firmware code ended.
enum class RunEnd {
    Done,        // the awaited condition holds
    TimedOut,    // the virtual time limit passed first
    Reset,       // the firmware requested a system reset (hal::ResetRequested)
    AppStarted,  // the firmware jumped into an application (hal::AppStarted)
    PowerLost,   // the model cut the power (fault injection)
};

struct RunResult {
    RunEnd end = RunEnd::TimedOut;
    uint32_t sp = 0, pc = 0;  // AppStarted: the stack pointer and entry handed over
};

template <typename R>
struct Outcome {
    RunResult run;
    std::optional<R> result;  // set when the master transfer completed
};

class ChipFixture : public ::testing::Test {
  public:
    // Bridge lines on the pins of this system's transports.
    static constexpr chip::SpiWiring kSpi0Wiring{24, 25, 20, 21};  // SCK P0_24, MOSI P0_25,
                                                                   // MISO P0_20, SSEL P0_21
    static constexpr chip::I2cWiring kI2c0Wiring{14, 7};           // SCL P0_14, SDA P0_7
    static constexpr uint64_t kDefaultLimit = 30'000'000;          // 1 s at 30 MHz
    static constexpr uint64_t kIdleCycles = 16;  // per round when a poll step made no access

  protected:
    void SetUp() override {
        chip_ = std::make_unique<chip::Chip>();
        verdict.restartCount();
        hal::attach(chip_.get());
        hal::clearCycleBudget();
    }
    void TearDown() override {
        checkChip(verdict, *chip_, "host-build chip");
        hal::clearCycleBudget();
        hal::attach(nullptr);
    }

    chip::Chip& chip() { return *chip_; }
    bool pin(unsigned port, unsigned p) { return chip_->pinLevel(chip::portPin(port, p)); }

    // Runs `fn` until `done()` holds, `limit` cycles of virtual time pass, or the firmware stops.
    // `fn` is either a poll step (called again and again) or a loop that never returns (stopped
    // through the cycle budget: helpers lower it when their transfer completes).
    RunResult runUntil(const std::function<bool()>& done, const std::function<void()>& fn,
                       uint64_t limit = kDefaultLimit) {
        const uint64_t deadline = chip_->now() + limit;
        struct Budget {
            ~Budget() { hal::clearCycleBudget(); }
        } restore;
        RunResult r;
        for (;;) {
            if (done()) {
                r.end = RunEnd::Done;
                return r;
            }
            if (chip_->now() >= deadline) {
                r.end = RunEnd::TimedOut;
                return r;
            }
            hal::setCycleBudget(std::min(deadline, stopAt_));
            try {
                const uint64_t t = chip_->now();
                fn();
                if (chip_->now() == t)
                    chip_->advance(kIdleCycles);
            } catch (const hal::BudgetExhausted&) {
                stopAt_ = UINT64_MAX;  // the helper's stop request has served
            } catch (const hal::ResetRequested&) {
                r.end = RunEnd::Reset;
                return r;
            } catch (const hal::AppStarted& a) {
                r.end = RunEnd::AppStarted;
                r.sp = a.sp;
                r.pc = a.pc;
                return r;
            } catch (const hal::PowerLost&) {
                r.end = RunEnd::PowerLost;
                return r;
            }
        }
    }

    // Runs `fn` for `cycles` of virtual time (or until it stops the firmware).
    RunResult runFor(uint64_t cycles, const std::function<void()>& fn) {
        return runUntil([] { return false; }, fn, cycles);
    }

    // Starts an SPI master transfer and runs `fn` until the transfer has completed and
    // `settleCycles` more have passed (so the firmware can react to the de-selection).
    Outcome<chip::SpiResult> spiTransfer(const chip::SpiWiring& w, std::vector<uint8_t> tx,
                                         const std::function<void()>& fn,
                                         uint32_t bitRateHz = 1000000, uint64_t settleCycles = 3000,
                                         uint64_t limit = kDefaultLimit) {
        Outcome<chip::SpiResult> out;
        uint64_t doneAt = UINT64_MAX;
        chip_->spiMasterTransfer(w, std::move(tx), bitRateHz, [&](const chip::SpiResult& r) {
            out.result = r;
            noteSelection(verdict, r);
            doneAt = chip_->now() + settleCycles;
            stopAt_ = doneAt;
            hal::setCycleBudget(doneAt);  // a loop that never returns stops there
        });
        out.run = runUntil([&] { return chip_->now() >= doneAt; }, fn, limit);
        return out;
    }

    // Starts an I2C master transaction and runs `fn` until it has completed and `settleCycles`
    // more have passed.
    Outcome<chip::I2cResult> i2cTransfer(const chip::I2cWiring& w, uint8_t addr7,
                                         std::vector<uint8_t> tx, size_t rxLen,
                                         const std::function<void()>& fn, chip::I2cOptions opt = {},
                                         uint32_t bitRateHz = 400000, uint64_t settleCycles = 3000,
                                         uint64_t limit = kDefaultLimit) {
        Outcome<chip::I2cResult> out;
        uint64_t doneAt = UINT64_MAX;
        chip_->i2cMasterTransfer(w, addr7, std::move(tx), rxLen, opt, bitRateHz,
                                 [&](const chip::I2cResult& r) {
                                     out.result = r;
                                     doneAt = chip_->now() + settleCycles;
                                     stopAt_ = doneAt;
                                     hal::setCycleBudget(doneAt);
                                 });
        out.run = runUntil([&] { return chip_->now() >= doneAt; }, fn, limit);
        return out;
    }

    std::unique_ptr<chip::Chip> chip_;
    // Checked at tear-down; a test that provokes a fault counter names it here.
    FaultVerdict verdict;

  private:
    uint64_t stopAt_ = UINT64_MAX;  // a completed transfer asks a never-returning loop to stop
};

}  // namespace qvt_test
