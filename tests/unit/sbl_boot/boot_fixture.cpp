/*
 * Builds slot images in memory and runs boot loader entries against a chip model that is attached
 * to the hardware layer for the length of one test. An image is a filler pattern with vectors,
 * header and version written over it, and its CRC goes in last because it covers the rest. A run
 * ends by exception, which is turned into an outcome with the application's stack pointer and
 * start address where there is one. The pin probes change the outside drive for a moment and put
 * it back.
 */
#include "boot_fixture.h"

#include <algorithm>

#include "qvt_hal.h"
#include "sl_main.h"
#include "slot_image.h"

namespace boot_test {

namespace {

// Writes low byte first whatever the byte order of the machine running the tests. The image must
// already reach to ofs + 3.
void put32(std::vector<uint8_t>& img, uint32_t ofs, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        img[ofs + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

}  // namespace

// Covers the seven fields before the checksum and not the checksum itself, so it can be called on
// a setup whose checksum is stale.
uint8_t pinSetupXor(const SL_PINSETUP_T& s) {
    return static_cast<uint8_t>(s.img_type ^ s.ifSel ^ s.hostIrqPortPin ^ s.hostMisoPortPin ^
                                s.hostMosiPortPin ^ s.hostSselPortPin ^ s.hostSckPortPin);
}

SL_PINSETUP_T spiPinSetup(uint8_t imgType) {
    SL_PINSETUP_T s{0x00, 0x04, 0x0E, 0x14, 0x19, 0x15, 0x38, 0x2A};
    s.img_type = imgType;
    // Has to follow the change of img_type. With type 0x7F, for example, 0x2A becomes 0x2A ^ 0x7F
    // = 0x55.
    s.checksum = pinSetupXor(s);
    return s;
}

// The size must reach past the header and version word, since the fields are written without a
// bounds check.
std::vector<uint8_t> makeImage(const ImageParams& params) {
    std::vector<uint8_t> img(params.size);
    for (size_t i = 0; i < img.size(); ++i) {
        img[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    put32(img, 0, kAppSp);
    put32(img, 4, kAppPc);
    const uint32_t h = SL_BOOTAPP_IMGHDR_OFS;
    put32(img, h, params.marker);
    std::copy_n(reinterpret_cast<const uint8_t*>(&params.setup), sizeof(SL_PINSETUP_T),
                img.begin() + h + 4);
    put32(img, SL_IMG_VERSION_OFS, 1);
    // Length 0 marks an image without a CRC; the value beside it is arbitrary and does not match
    // by design.
    if (params.crc == Crc::Unstamped) {
        put32(img, h + 12, 0);
        put32(img, h + 16, 0x12345678);
        return img;
    }
    // The length is inside the range the CRC covers, so it must be in place before the CRC is
    // computed.
    put32(img, h + 12, params.size);
    // The CRC covers the image without the four bytes of the CRC field itself.
    const uint32_t crc = qvt_test::imageCrc(img, params.size);
    // Flipping one bit guarantees a value different from the right one.
    put32(img, h + 16, params.crc == Crc::Stamped ? crc : crc ^ 1);
    return img;
}

std::ostream& operator<<(std::ostream& os, Outcome o) {
    switch (o) {
        case Outcome::AppStarted:
            return os << "application started";
        case Outcome::Resident:
            return os << "boot loader resident";
        case Outcome::Reset:
            return os << "reset requested";
    }
    return os;
}

// ---- BootFlow ---------------------------------------------------------------------------------

void BootFlow::SetUp() {
    verdict.restartCount();
    // The counter is shared by all scripts of the process, so TearDown judges only the growth
    // since this point.
    writeUnderrunsAtSetUp_ = HostScript::requestWriteUnderruns();
    chip.powerOnReset(chip::RamInit::Zero);
    std::fill(chip.flash().begin(), chip.flash().end(), 0xFF);
    for (chip::PortPin pin : {P0_14, P0_15, P0_7}) {
        chip.setDrive(pin, chip::Drive::PullUp);
    }
    hal::attach(&chip);
}

// The verdict is taken while the chip is still attached. The budget, listener and attachment are
// global or outlive the test body, so they are dropped before the chip member is destroyed.
void BootFlow::TearDown() {
    verdict.expectUnderruns(HostScript::requestWriteUnderruns() - writeUnderrunsAtSetUp_);
    qvt_test::checkChip(verdict, chip, "boot flow");
    hal::clearCycleBudget();
    chip.setPinListener(nullptr);
    hal::attach(nullptr);
}

void BootFlow::installImage(uint32_t slotAddr, const std::vector<uint8_t>& image) {
    std::copy(image.begin(), image.end(), chip.flash().begin() + slotAddr);
}

void BootFlow::holdLow(chip::PortPin pin, bool low) {
    chip.setDrive(pin, low ? chip::Drive::Low : chip::Drive::PullUp);
}

// Boot loader entries do not return; the host build leaves them by exception. Running out of
// budget means the service loop was still going, hence Resident. An entry that does return fails
// the test, and any other exception passes through to GoogleTest.
RunResult BootFlow::run(const std::function<void()>& entry, uint64_t budgetCycles) {
    // The budget is an absolute time, so the current time is added; a second run in the same test
    // gets its full share.
    hal::setCycleBudget(chip.now() + budgetCycles);
    RunResult result{Outcome::Resident};
    try {
        entry();
        ADD_FAILURE() << "a boot loader entry returned";
    } catch (const hal::AppStarted& started) {
        result = {Outcome::AppStarted, started.sp, started.pc};
    } catch (const hal::BudgetExhausted&) {
        result = {Outcome::Resident};
    } catch (const hal::ResetRequested&) {
        result = {Outcome::Reset};
    }
    hal::clearCycleBudget();
    return result;
}

RunResult BootFlow::runFromReset(uint64_t budgetCycles) {
    return run([] { Reset_Handler(); }, budgetCycles);
}

// Drives the pin the opposite way from outside. To confirm an output at low, the outside goes
// high: an input would follow it, while a driven pin stays low.
bool BootFlow::drivesPin(chip::PortPin pin, bool level) {
    const chip::Drive saved = chip.drive(pin);
    chip.setDrive(pin, level ? chip::Drive::Low : chip::Drive::High);
    const bool held = chip.pinLevel(pin) == level;
    chip.setDrive(pin, saved);
    return held;
}

// Both levels are tried because a driven output would agree with one of them by chance.
bool BootFlow::pinIsInput(chip::PortPin pin) {
    const chip::Drive saved = chip.drive(pin);
    chip.setDrive(pin, chip::Drive::Low);
    const bool followsLow = !chip.pinLevel(pin);
    chip.setDrive(pin, chip::Drive::High);
    const bool followsHigh = chip.pinLevel(pin);
    chip.setDrive(pin, saved);
    return followsLow && followsHigh;
}

bool BootFlow::wasLow(chip::PortPin pin) {
    const auto& rec = chip.pinRecord();
    return std::any_of(rec.begin(), rec.end(),
                       [pin](const chip::PinChange& c) { return c.pin == pin && !c.level; });
}

}  // namespace boot_test
