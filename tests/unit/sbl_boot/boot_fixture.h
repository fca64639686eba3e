// Test support for the boot flow: a chip model attached to the hardware access layer, images for
// slot 1, a run of a boot loader entry that ends in one of the host build's exceptions, and a
// scripted host that exchanges commands over SPI or I2C while the boot loader serves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "chip/chip.h"
#include "chip_verdict.h"
#include "host_script.h"
#include "sl_protocol.h"

namespace boot_test {

// Application vector words the images carry.
inline constexpr uint32_t kAppSp = 0x10000200;
inline constexpr uint32_t kAppPc = 0x2125;

// Virtual time a run may take before the service loop is taken as running for ever.
inline constexpr uint64_t kDefaultBudgetCycles = 1500000;

// Pin setup 00 04 0E 14 19 15 38 2A (SPI0, IRQ on P0_14) with another start policy; the
// checksum is recomputed.
SL_PINSETUP_T spiPinSetup(uint8_t imgType);
uint8_t pinSetupXor(const SL_PINSETUP_T& s);

enum class Crc { Stamped, Wrong, Unstamped };

struct ImageParams {
    SL_PINSETUP_T setup = spiPinSetup(IMG_NORMAL);
    uint32_t marker = IMG_HEADER_MARKER;
    Crc crc = Crc::Stamped;
    uint32_t size = 0x400;
};

// A flat application image linked for 0x2000: vector words 0 and 1, the header at 0x100, the
// version word, a filler pattern, and the CRC fields as the image header defines them.
std::vector<uint8_t> makeImage(const ImageParams& params);

enum class Outcome { AppStarted, Resident, Reset };
struct RunResult {
    Outcome outcome;
    uint32_t sp = 0;
    uint32_t pc = 0;
};
std::ostream& operator<<(std::ostream& os, Outcome o);

class BootFlow : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void installImage(uint32_t slotAddr, const std::vector<uint8_t>& image);
    // What the host does with its IRQ input during the reset: hold it low, or leave it pulled up.
    void holdLow(chip::PortPin pin, bool low);
    // Runs `entry` until it starts an application, requests a reset, or has served for the
    // given virtual time.
    RunResult run(const std::function<void()>& entry, uint64_t budgetCycles = kDefaultBudgetCycles);
    RunResult runFromReset(uint64_t budgetCycles = kDefaultBudgetCycles);

    uint32_t read32(uint32_t addr) { return chip.read(addr, 4); }
    uint8_t startReason() { return static_cast<uint8_t>(chip.read(SL_ADDRESS_APPCALLEDFL, 1)); }
    // True when the chip drives the pin as an output at `level`: an opposite outside drive
    // does not move it.
    bool drivesPin(chip::PortPin pin, bool level);
    // True when the pin follows whatever the outside drives (an input).
    bool pinIsInput(chip::PortPin pin);
    // True when the pin was low at some time since the pin record was last cleared.
    bool wasLow(chip::PortPin pin);

    chip::Chip chip;
    // Checked at tear-down; a test that provokes a fault counter names it here.
    qvt_test::FaultVerdict verdict;

  private:
    uint64_t writeUnderrunsAtSetUp_ = 0;  // HostScript::requestWriteUnderruns() then
};

}  // namespace boot_test
