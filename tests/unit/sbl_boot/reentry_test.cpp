// Entry into the boot loader from a running application: the setup check, and the restart that
// stays resident although slot 1 holds an image that would start at reset.
#include <gtest/gtest.h>

#include <ostream>

#include "boot_fixture.h"
#include "qvt_hal.h"
#include "sl_app_entry.h"
#include "sl_main.h"

namespace boot_test {
namespace {

constexpr uint8_t kUntouched = 0x5A;

struct EntryCase {
    const char* name;
    SL_PINSETUP_T setup;
    bool accepted;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.name;
}

SL_PINSETUP_T tweak(SL_PINSETUP_T s, size_t byte, uint8_t value, bool fixChecksum) {
    reinterpret_cast<uint8_t*>(&s)[byte] = value;
    if (fixChecksum) {
        s.checksum = pinSetupXor(s);
    }
    return s;
}

const SL_PINSETUP_T kSpiSetup{0x00, 0x04, 0x0E, 0x14, 0x19, 0x15, 0x38, 0x2A};
const SL_PINSETUP_T kI2cAppSetup{0x00, 0x01, 0x0F, 0x24, 0x0C, 0x0E, 0x23, 0x0B};

class Entry : public BootFlow, public ::testing::WithParamInterface<EntryCase> {
  protected:
    void SetUp() override {
        BootFlow::SetUp();
        // An image that the reset-time check would start.
        installImage(SL_BOOTAPP_ADDR1, makeImage({}));
        chip.write(SL_ADDRESS_APPCALLEDFL, 1, kUntouched);
    }
};

TEST_P(Entry, ChecksTheSetup) {
    const EntryCase& c = GetParam();
    if (!c.accepted) {
        // Bounded in case the entry wrongly goes resident: the budget then ends the test.
        hal::setCycleBudget(chip.now() + kDefaultBudgetCycles);
        EXPECT_FALSE(secondaryLoaderEntry(&c.setup));
        EXPECT_EQ(startReason(), kUntouched) << "a refused entry changes nothing";
        return;
    }
    const RunResult r = run([&] { secondaryLoaderEntry(&c.setup); });
    EXPECT_EQ(r.outcome, Outcome::Resident) << "an entry never starts the application";
    EXPECT_EQ(startReason(), SL_APPCALLEDFL_APP);
    EXPECT_TRUE(drivesPin(P1_15, false)) << "LED on: serving the host";
}

INSTANTIATE_TEST_SUITE_P(
    Reentry, Entry,
    ::testing::Values(EntryCase{"SpiSetup", kSpiSetup, true},
                      EntryCase{"I2cApplicationSetup", kI2cAppSetup, true},
                      EntryCase{"BadChecksum", tweak(kI2cAppSetup, 7, 0x0A, false), false},
                      EntryCase{"IfSelOutOfRange", tweak(kSpiSetup, 1, 6, true), false},
                      EntryCase{"IrqPinPort2", tweak(kSpiSetup, 2, 0x40, true), false},
                      EntryCase{"IrqPinPort1Pin18", tweak(kSpiSetup, 2, 0x32, true), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootFlow, EntryWithoutSetupIsRefused) {
    hal::setCycleBudget(chip.now() + kDefaultBudgetCycles);
    EXPECT_FALSE(secondaryLoaderEntry(nullptr));
}

TEST_F(BootFlow, ResidentAfterEntryServesTheHost) {
    installImage(SL_BOOTAPP_ADDR1, makeImage({}));
    HostScript host(chip, HostScript::Bus::Spi, P0_14,
                    {{.request = {SH_CMD_CHECK_IMAGE}, .responseLen = 8}});
    const RunResult r = run([] { secondaryLoaderEntry(&kSpiSetup); });
    ASSERT_EQ(r.outcome, Outcome::Resident);
    ASSERT_TRUE(host.exchanges()[0].answered);
    // Check word 0: slot 1's CRC matches.
    EXPECT_EQ(host.exchanges()[0].response,
              (std::vector<uint8_t>{0x55, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

}  // namespace
}  // namespace boot_test
