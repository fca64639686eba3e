// The built images run on the chip model under the CPU emulator: the boot loader's own start-up
// code, vector table and linker layout at work, with the example applications in slot 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip_machine.h"
#include "elf_reader.h"
#include "host_script.h"
#include "vcpu/cpu_runner.h"

namespace image_test {
namespace {

using boot_test::Exchange;
using boot_test::HostScript;

// The build passes in both macros: a flag for whether firmware images exist and the directory that
// holds them. With the flag at 0 the fixture skips every test, so nothing below looks for a
// missing file.
constexpr bool kFirmwareBuilt = QVT_TEST_FW_BUILT != 0;
const std::string kFwDir = QVT_TEST_FW_DIR;

constexpr chip::PortPin P0_12 = chip::portPin(0, 12);  // red LED of sblapp_i2c
constexpr chip::PortPin P0_13 = chip::portPin(0, 13);  // key of the applications
constexpr chip::PortPin P0_14 = chip::portPin(0, 14);
constexpr chip::PortPin P0_15 = chip::portPin(0, 15);
constexpr chip::PortPin P0_7 = chip::portPin(0, 7);
constexpr chip::PortPin P1_15 = chip::portPin(1, 15);  // boot loader LED, sblapp_spi's LED

// RAM that the boot loader and an application share: the start reason byte sits at the start of
// RAM, and the eight bytes of the pin setup copy fill 0x10000004 to 0x1000000B.
constexpr uint32_t kStartReason = 0x10000000;
constexpr uint32_t kPinCopy = 0x10000004;

// Puts images into the flash of a chip model and lets the CPU emulator execute them. A test
// flashes its images first, then calls powerOnAndRun once, and may continue the same run with
// runFor after changing outside pin levels. Results are read from the chip: pins, RAM and the
// requested clock.
class EmulatedBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kFirmwareBuilt) {
            GTEST_SKIP() << "firmware images are not built (QVT_FIRMWARE is OFF)";
        }
        // RAM starts with garbage, so start-up code that relies on zeroed memory shows up here.
        // The flash is filled with 0xFF, which makes a slot nobody flashed look erased.
        chip.powerOnReset(chip::RamInit::Garbage);
        std::fill(chip.flash().begin(), chip.flash().end(), 0xFF);
        // Undriven inputs must read high: a low P0_14 at reset keeps the boot loader resident, and
        // a low P0_13 counts as the pressed key.
        for (chip::PortPin pin : {P0_13, P0_14, P0_15, P0_7}) {
            chip.setDrive(pin, chip::Drive::PullUp);
        }
    }

    void flash(const std::string& image, uint32_t addr) {
        const std::vector<uint8_t> bytes = readFile(kFwDir + "/" + image + ".bin");
        ASSERT_FALSE(bytes.empty()) << image << ".bin missing";
        // Checked before the copy because std::copy would write past the end of the flash. An
        // application at 0x2000 has that much less room than the chip's flash size.
        ASSERT_LE(addr + bytes.size(), chip.flash().size());
        std::copy(bytes.begin(), bytes.end(), chip.flash().begin() + addr);
    }

    // Power-on and run for `cycles` of virtual time; false when the core locked up.
    void powerOnAndRun(uint64_t cycles) {
        machine = std::make_unique<vboard::ChipMachine>(chip);
        cpu = std::make_unique<vcpu::CpuRunner>(*machine);
        cpu->reset();
        runFor(cycles);
    }

    void runFor(uint64_t cycles) {
        // The end is an absolute time, so consecutive calls add up. The loop calls runUntil again
        // if it returns early, and stops at a lock-up, where the clock may never reach the end.
        const uint64_t end = chip.now() + cycles;
        while (chip.now() < end && !cpu->lockedUp()) {
            cpu->runUntil(end);
        }
        // Register 15 is the program counter, so the message names the place where the core
        // stopped.
        ASSERT_FALSE(cpu->lockedUp()) << "core locked up at 0x" << std::hex << cpu->reg(15);
    }

    // Counts changes in both directions since the record was last cleared: one blink, on and off
    // again, gives two.
    size_t levelChanges(chip::PortPin pin) {
        const auto& rec = chip.pinRecord();
        return static_cast<size_t>(std::count_if(
            rec.begin(), rec.end(), [pin](const chip::PinChange& c) { return c.pin == pin; }));
    }

    uint8_t ram8(uint32_t addr) { return static_cast<uint8_t>(chip.read(addr, 1)); }

    // The order matters: machine refers to chip and cpu refers to machine. Members are destroyed
    // in reverse, so each user goes before what it uses.
    chip::Chip chip;
    std::unique_ptr<vboard::ChipMachine> machine;
    std::unique_ptr<vcpu::CpuRunner> cpu;
};

TEST_F(EmulatedBoard, EmptySlotKeepsTheBootLoaderServingSpi) {
    flash("sbl", 0);
    HostScript host(chip, HostScript::Bus::Spi, P0_14,
                    {{.request = {0xA0}, .responseLen = 4},
                     {.request = {0xA1}, .responseLen = 6},
                     {.request = {0xA4}, .responseLen = 8}});
    powerOnAndRun(6'000'000);

    // 0x44 marks a start from reset; the re-entry test below expects 0x00 at the same address.
    EXPECT_EQ(ram8(kStartReason), 0x44);
    EXPECT_FALSE(chip.pinLevel(P1_15)) << "LED on";
    ASSERT_TRUE(host.exchanges()[2].answered);
    // A response is 0x55, the command echoed, a 16-bit little-endian payload length and the
    // payload. The A1 answer has length 02 00 and the two bytes 00 03, hence the 6 bytes
    // requested.
    EXPECT_EQ(host.exchanges()[0].response, (std::vector<uint8_t>{0x55, 0xA0, 0x00, 0x00}));
    EXPECT_EQ(host.exchanges()[1].response,
              (std::vector<uint8_t>{0x55, 0xA1, 0x02, 0x00, 0x00, 0x03}));
    // An erased slot checks as matching (crc_len 0xFFFFFFFF equals the erased crc_value).
    EXPECT_EQ(host.exchanges()[2].response,
              (std::vector<uint8_t>{0x55, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(EmulatedBoard, SpiApplicationStartsAndBlinksAt24MHz) {
    flash("sbl", 0);
    flash("sblapp_spi", 0x2000);
    powerOnAndRun(8'000'000);

    // The boot loader requests 30000 kHz and the applications 24000 kHz, so the last requested
    // clock tells which of them is in control.
    EXPECT_EQ(chip.requestedFroKHz(), 24000u) << "the application's SystemInit ran last";
    EXPECT_GE(levelChanges(P1_15), 4u) << "the LED blinks";
}

TEST_F(EmulatedBoard, HeldIrqLineKeepsTheBootLoaderResidentOverAValidImage) {
    flash("sbl", 0);
    flash("sblapp_spi", 0x2000);
    // Held low only over the start decision. After the release the boot loader must stay resident,
    // and the cleared record makes the count below cover only the time from then on.
    chip.setDrive(P0_14, chip::Drive::Low);
    powerOnAndRun(2'000'000);
    chip.setDrive(P0_14, chip::Drive::PullUp);
    chip.clearPinRecord();
    runFor(4'000'000);

    EXPECT_EQ(chip.requestedFroKHz(), 30000u) << "the application never ran";
    EXPECT_FALSE(chip.pinLevel(P1_15)) << "boot loader LED on";
    EXPECT_EQ(levelChanges(P1_15), 0u) << "no blinking";
}

TEST_F(EmulatedBoard, I2cApplicationReentersTheBootLoaderWhileTheKeyIsHeld) {
    flash("sbl_i2c", 0);
    flash("sblapp_i2c", 0x2000);
    powerOnAndRun(3'000'000);
    // Fatal, because a re-entry proves nothing unless the application had control first.
    ASSERT_EQ(chip.requestedFroKHz(), 24000u) << "the application is running";
    EXPECT_FALSE(chip.pinLevel(P0_12)) << "red LED on";
    EXPECT_TRUE(chip.pinLevel(P1_15)) << "boot loader LED off";

    chip.setDrive(P0_13, chip::Drive::Low);  // key pressed
    runFor(4'000'000);
    chip.setDrive(P0_13, chip::Drive::PullUp);

    EXPECT_EQ(chip.requestedFroKHz(), 30000u) << "the boot loader's SystemInit ran again";
    EXPECT_EQ(ram8(kStartReason), 0x00) << "entered from the application";
    // This is the pin setup from the header of sblapp_i2c. Its last byte is the XOR of the seven
    // before it, and its third byte, 0x0F, names P0_15, the line the host script below watches.
    const uint8_t setup[] = {0x00, 0x01, 0x0F, 0x24, 0x0C, 0x0E, 0x23, 0x0B};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(ram8(kPinCopy + i), setup[i]) << "pin setup copy byte " << i;
    }
    EXPECT_FALSE(chip.pinLevel(P1_15)) << "boot loader LED on: resident";

    // Resident and serving the host over I2C, although slot 1 holds a valid image.
    HostScript host(chip, HostScript::Bus::I2c, P0_15, {{.request = {0xA0}, .responseLen = 4}});
    // The boot loader is already serving when this script is created, whereas the SPI test creates
    // its script before power-on; here the exchange is started explicitly.
    host.startNow();
    runFor(3'000'000);
    ASSERT_TRUE(host.exchanges()[0].answered);
    EXPECT_EQ(host.exchanges()[0].response, (std::vector<uint8_t>{0x55, 0xA0, 0x00, 0x00}));
}

// The counterpart of the test above: the same images with the key left alone, for twice the time
// that test waits before pressing it. It shows that the key, not elapsed time, causes the
// re-entry.
TEST_F(EmulatedBoard, I2cApplicationKeepsRunningWithoutTheKey) {
    flash("sbl_i2c", 0);
    flash("sblapp_i2c", 0x2000);
    powerOnAndRun(6'000'000);
    EXPECT_EQ(chip.requestedFroKHz(), 24000u);
    EXPECT_FALSE(chip.pinLevel(P0_12)) << "red LED on";
    EXPECT_TRUE(chip.pinLevel(P1_15)) << "boot loader LED off";
}

}  // namespace
}  // namespace image_test
