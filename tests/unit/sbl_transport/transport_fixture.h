// Test ground for the host transports: a chip model attached to the hardware access layer,
// clocked at 30 MHz as after the boot loader's clock set-up, the shared packet state cleared,
// and helpers that run a bus master transfer while a firmware poll step runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "chip/chip.h"
#include "chip_verdict.h"
#include "transport_bringup.h"

namespace transport_test {

// The bridge's SPI lines on the SPI transport's fixed pins, and its I2C lines on the I2C
// transport's pins.
inline constexpr chip::SpiWiring kSpiWiring = qvt_test::kSpiTransportWiring;
inline constexpr chip::I2cWiring kI2cWiring = qvt_test::kI2cTransportWiring;
inline constexpr chip::PortPin kSpiIrqPin = chip::portPin(0, 14);
inline constexpr chip::PortPin kI2cIrqPin = chip::portPin(0, 15);

inline constexpr uint32_t kSpiNominalHz = 1000000;
inline constexpr uint32_t kI2cHz = 400000;

// Pattern bytes 0, 1, ... (mod 251, so a shifted copy never matches by accident).
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0);

struct SpiRun {
    chip::SpiResult result;
    uint64_t startCycle = 0;  // when the transfer was scheduled
    uint64_t doneCycle = 0;   // when the master released SSEL
};

struct I2cRun {
    chip::I2cResult result;
    uint64_t startCycle = 0;
    uint64_t doneCycle = 0;
};

class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Everything SPI_Init does at start-up: clocks, pins, function clock, reset pulse, base
    // configuration, then setupInterfaceSPI(0); the host IRQ line on P0_14; then, with `arm`,
    // the first re-arm.
    void bringUpSpi(bool arm = true);
    // The I2C transport's set-up order on bus 0: muxing, interface, start; IRQ line on P0_15.
    void bringUpI2c(int i2cNum = 0);

    // Runs one master transfer; `poll` is called until the transfer has completed, and a few
    // times more so that the firmware sees the end of it. Fails the test on a hang.
    SpiRun spiTransfer(const std::vector<uint8_t>& tx, uint32_t bitRateHz,
                       const std::function<void()>& poll);
    I2cRun i2cTransfer(uint8_t addr7, const std::vector<uint8_t>& tx, size_t rxLen,
                       const std::function<void()>& poll, chip::I2cOptions options = {});

    // Cycles of `frames` 8-bit SPI frames at `bitRateHz`.
    uint64_t spiFrameCycles(uint32_t bitRateHz, uint32_t frames = 1) const;
    // Cycle of the first rise of `pin` at or after `from`, if any.
    std::optional<uint64_t> firstRise(chip::PortPin pin, uint64_t from) const;

    // Puts a response (header 0x55, code, length, data) into sendBuff, bytes = length + 4.
    void prepareResponse(uint8_t cmd, const std::vector<uint8_t>& data);

    uint32_t reg(uint32_t addr) { return chip.read(addr, 4); }

    chip::Chip chip;
    // Checked at tear-down; a test that provokes a fault counter names it here.
    qvt_test::FaultVerdict verdict;
};

}  // namespace transport_test
