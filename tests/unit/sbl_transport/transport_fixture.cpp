#include "transport_fixture.h"

#include <algorithm>
#include <cstring>

#include "qvt_hal.h"
#include "sbl_state.h"
#include "sl_hostif.h"
#include "sl_hostif_spi.h"
#include "system.h"

// The command processor re-arms the SPI transport through this word; the transport tests use the
// SPI re-arm, as the SPI image's binding does.
void (*const g_hostIfRearm)(void) = startHostIfSPI;

// Link-time double: the command processor's BOOT path refers to the boot flow, which these tests
// never reach (they drive the transports only). Reaching it anyway ends the test loudly.
[[noreturn]] void doCleanBoot(uint32_t appBootAddr) {
    throw hal::AppStarted{0, appBootAddr};
}

namespace transport_test {

namespace {

// Generous overall limit for one transfer, in multiples of its own bus time, plus a fixed margin
// that covers the I2C master's stretch time-out.
constexpr uint64_t kBudgetFactor = 20;
constexpr uint64_t kBudgetMarginCycles = 3000000;  // 100 ms at 30 MHz
constexpr int kExtraPolls = 3;

// Calls `poll` until `done`, then a few times more so that the firmware sees the end of the
// transfer, with virtual time limited to `limitCycle`; false when the limit came first.
bool pollUntilDone(const bool& done, uint64_t limitCycle, const std::function<void()>& poll) {
    hal::setCycleBudget(limitCycle);
    bool completed = true;
    try {
        while (!done) {
            poll();
        }
        for (int i = 0; i < kExtraPolls; ++i) {
            poll();
        }
    } catch (const hal::BudgetExhausted&) {
        completed = false;
    }
    hal::clearCycleBudget();
    return completed;
}

}  // namespace

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>((i + seed) % 251);
    }
    return v;
}

void TransportTest::SetUp() {
    verdict.restartCount();
    hal::attach(&chip);
    hal::clearCycleBudget();
    chip.powerOnReset();
    SystemInit();  // 30 MHz, as the boot loader runs

    qvt_test::clearBootLoaderState();
    slIfConfig.hostIrqPortPin = {0, SL_PORTPIN_NONE};
    chip.clearPinRecord();
    chip.resetCounters();
}

void TransportTest::TearDown() {
    qvt_test::checkChip(verdict, chip, "transport");
    hal::clearCycleBudget();
    hal::attach(nullptr);
}

void TransportTest::bringUpSpi(bool arm) {
    qvt_test::bringUpSpiTransport();
    if (arm) {
        startHostIfSPI();
    }
}

void TransportTest::bringUpI2c(int i2cNum) {
    qvt_test::bringUpI2cTransport(i2cNum);
}

SpiRun TransportTest::spiTransfer(const std::vector<uint8_t>& tx, uint32_t bitRateHz,
                                  const std::function<void()>& poll) {
    SpiRun run;
    bool done = false;
    run.startCycle = chip.now();
    chip.spiMasterTransfer(kSpiWiring, tx, bitRateHz, [&](const chip::SpiResult& r) {
        run.result = r;
        qvt_test::noteSelection(verdict, r);
        run.doneCycle = chip.now();
        done = true;
    });
    const uint64_t busCycles = spiFrameCycles(bitRateHz, static_cast<uint32_t>(tx.size()) + 1);
    if (!pollUntilDone(done, chip.now() + kBudgetFactor * busCycles + kBudgetMarginCycles, poll)) {
        ADD_FAILURE() << "SPI transfer of " << tx.size() << " bytes did not complete";
    }
    return run;
}

I2cRun TransportTest::i2cTransfer(uint8_t addr7, const std::vector<uint8_t>& tx, size_t rxLen,
                                  const std::function<void()>& poll, chip::I2cOptions options) {
    I2cRun run;
    bool done = false;
    run.startCycle = chip.now();
    chip.i2cMasterTransfer(kI2cWiring, addr7, tx, rxLen, options, kI2cHz,
                           [&](const chip::I2cResult& r) {
                               run.result = r;
                               run.doneCycle = chip.now();
                               done = true;
                           });
    const uint64_t bits = 9 * (tx.size() + rxLen + 2) + 4;
    const uint64_t busCycles = bits * chip.cpuHz() / kI2cHz;
    if (!pollUntilDone(done, chip.now() + kBudgetFactor * busCycles + kBudgetMarginCycles, poll)) {
        ADD_FAILURE() << "I2C transfer to 0x" << std::hex << int{addr7} << " did not complete";
    }
    return run;
}

uint64_t TransportTest::spiFrameCycles(uint32_t bitRateHz, uint32_t frames) const {
    return uint64_t{8} * frames * chip.cpuHz() / bitRateHz;
}

std::optional<uint64_t> TransportTest::firstRise(chip::PortPin pin, uint64_t from) const {
    for (const chip::PinChange& c : chip.pinRecord()) {
        if (c.pin == pin && c.level && c.cycle >= from) {
            return c.cycle;
        }
    }
    return std::nullopt;
}

void TransportTest::prepareResponse(uint8_t cmd, const std::vector<uint8_t>& data) {
    ASSERT_LE(data.size() + 4, SL_HOSTIFBUFFSIZE);
    sendBuff.buffer[0] = CFG_BOOT_WHO_AM_I;
    sendBuff.buffer[1] = cmd;
    sendBuff.buffer[2] = static_cast<uint8_t>(data.size());
    sendBuff.buffer[3] = static_cast<uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), sendBuff.buffer + 4);
    sendBuff.bytes = static_cast<uint32_t>(data.size() + 4);
}

}  // namespace transport_test
