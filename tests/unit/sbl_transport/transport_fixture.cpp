#include "transport_fixture.h"

#include <algorithm>
#include <cstring>

#include "gpio.h"
#include "qvt_hal.h"
#include "qvt_regs.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "sl_hostif_spi.h"
#include "swm.h"
#include "syscon.h"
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

}  // namespace

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>((i + seed) % 251);
    }
    return v;
}

void TransportTest::SetUp() {
    hal::attach(&chip);
    hal::clearCycleBudget();
    chip.powerOnReset();
    SystemInit();  // 30 MHz, as the boot loader runs

    std::memset(&recvBuff, 0, sizeof recvBuff);
    std::memset(&sendBuff, 0, sizeof sendBuff);
    g_spiTxPending = 0;
    buffXferPending = 0;
    slIfConfig = SL_IFCONFIG_T{};
    slIfConfig.hostIrqPortPin = {0, SL_PORTPIN_NONE};
    spiSlaveXfer = SPIS_XFER_T{};
    savedPort = nullptr;
    for (I2CS_XFER_T& x : i2csCallBacks) {
        x = I2CS_XFER_T{};
    }
    buffSendIndex = 0;
    chip.clearPinRecord();
    chip.resetCounters();
}

void TransportTest::TearDown() {
    hal::clearCycleBudget();
    hal::attach(nullptr);
}

void TransportTest::setUpIrqLine(uint8_t port, uint8_t pin) {
    GPIOInit();
    slIfConfig.hostIrqPortPin = {port, pin};
    GPIOSetDir(port, pin, 1);
    Hostif_DeAssertIRQ();
}

void TransportTest::bringUpSpi(bool arm) {
    QVT_SYSCON->SYSAHBCLKCTRL0 |= 0x001408C0;
    ConfigSWM(SPI0_SCK, kSpiWiring.sck);
    ConfigSWM(SPI0_MOSI, kSpiWiring.mosi);
    ConfigSWM(SPI0_SSEL0, kSpiWiring.ssel);
    ConfigSWM(SPI0_MISO, kSpiWiring.miso);
    QVT_SYSCON->SPI0CLKSEL = FCLKSEL_MAIN_CLK;
    Chip_SYSCON_PeriphReset(RESET_SPI0);
    QVT_SPI0->CFG = 0;
    QVT_SPI0->TXCTRL = SL_SPI_TXCTRL_8BIT;
    setupInterfaceSPI(0);

    Hostif_Init();
    setUpIrqLine(0, 14);
    if (arm) {
        startHostIfSPI();
    }
}

void TransportTest::bringUpI2c(int i2cNum) {
    SL_PORTPIN_T irq{};
    IRQ_Pin_Config(&irq);
    setUpIrqLine(irq.port, irq.pin);
    setupMuxingI2C(0);  // only bus 0 gets clock and pins; bus 2 shares its peripheral
    setupInterfaceI2C(i2cNum);
    startHostIfI2C(i2cNum);
}

SpiRun TransportTest::spiTransfer(const std::vector<uint8_t>& tx, uint32_t bitRateHz,
                                  const std::function<void()>& poll) {
    SpiRun run;
    bool done = false;
    run.startCycle = chip.now();
    chip.spiMasterTransfer(kSpiWiring, tx, bitRateHz, [&](const chip::SpiResult& r) {
        run.result = r;
        run.doneCycle = chip.now();
        done = true;
    });
    const uint64_t busCycles = spiFrameCycles(bitRateHz, static_cast<uint32_t>(tx.size()) + 1);
    hal::setCycleBudget(chip.now() + kBudgetFactor * busCycles + kBudgetMarginCycles);
    try {
        while (!done) {
            poll();
        }
        for (int i = 0; i < kExtraPolls; ++i) {
            poll();
        }
    } catch (const hal::BudgetExhausted&) {
        ADD_FAILURE() << "SPI transfer of " << tx.size() << " bytes did not complete";
    }
    hal::clearCycleBudget();
    return run;
}

I2cRun TransportTest::i2cTransfer(uint8_t addr7, const std::vector<uint8_t>& tx, size_t rxLen,
                                  const std::function<void()>& poll) {
    I2cRun run;
    bool done = false;
    run.startCycle = chip.now();
    chip.i2cMasterTransfer(kI2cWiring, addr7, tx, rxLen, chip::I2cOptions{}, kI2cHz,
                           [&](const chip::I2cResult& r) {
                               run.result = r;
                               run.doneCycle = chip.now();
                               done = true;
                           });
    const uint64_t bits = 9 * (tx.size() + rxLen + 2) + 4;
    const uint64_t busCycles = bits * chip.cpuHz() / kI2cHz;
    hal::setCycleBudget(chip.now() + kBudgetFactor * busCycles + kBudgetMarginCycles);
    try {
        while (!done) {
            poll();
        }
        for (int i = 0; i < kExtraPolls; ++i) {
            poll();
        }
    } catch (const hal::BudgetExhausted&) {
        ADD_FAILURE() << "I2C transfer to 0x" << std::hex << int{addr7} << " did not complete";
    }
    hal::clearCycleBudget();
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
