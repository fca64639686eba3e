// Boot decision at reset (SPI image): which images start, which keep the boot loader resident,
// and the resident boot loader answering the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "boot_fixture.h"
#include "sl_crc32.h"
#include "sl_main.h"

namespace boot_test {
namespace {

// One combination of start policy, CRC state and host line, with the decision expected at reset.
struct PolicyCase {
    const char* name;
    uint8_t imgType;
    Crc crc;
    bool irqHeldLow;
    bool starts;
};

void PrintTo(const PolicyCase& c, std::ostream* os) {
    *os << c.name;
}

class StartPolicy : public BootFlow, public ::testing::WithParamInterface<PolicyCase> {};

// Runs from Reset_Handler with the image in slot 1. The CRC flag has to agree with the decision,
// and the start reason has to read as a reset in either case.
TEST_P(StartPolicy, DecidesAtReset) {
    const PolicyCase& c = GetParam();
    installImage(SL_BOOTAPP_ADDR1, makeImage({.setup = spiPinSetup(c.imgType), .crc = c.crc}));
    holdLow(P0_14, c.irqHeldLow);

    const RunResult r = runFromReset();

    if (c.starts) {
        ASSERT_EQ(r.outcome, Outcome::AppStarted);
        EXPECT_EQ(r.sp, kAppSp);
        EXPECT_EQ(r.pc, kAppPc);
        EXPECT_EQ(App_CRC_Flag1, TRUE);
    } else {
        ASSERT_EQ(r.outcome, Outcome::Resident);
        EXPECT_EQ(App_CRC_Flag1, FALSE);
    }
    EXPECT_EQ(startReason(), SL_APPCALLEDFL_RESET);
}

// An unstamped CRC counts as good. IMG_NO_WAIT ignores the line but still needs the CRC,
// IMG_NO_CRC the reverse, and IMG_AP_WAIT is refused even when both are fine. IMG_PROBE and
// unknown types such as 0x7F or 0x04 are decided like IMG_NORMAL.
const PolicyCase kPolicyCases[] = {
    {"NormalGoodCrcLineHigh", IMG_NORMAL, Crc::Stamped, false, true},
    {"NormalGoodCrcLineLow", IMG_NORMAL, Crc::Stamped, true, false},
    {"NormalBadCrc", IMG_NORMAL, Crc::Wrong, false, false},
    {"NormalUnstampedCrc", IMG_NORMAL, Crc::Unstamped, false, true},
    {"ApWaitNeverAtReset", IMG_AP_WAIT, Crc::Stamped, false, false},
    {"NoWaitIgnoresLine", IMG_NO_WAIT, Crc::Stamped, true, true},
    {"NoWaitBadCrc", IMG_NO_WAIT, Crc::Wrong, false, false},
    {"NoCrcSkipsCrc", IMG_NO_CRC, Crc::Wrong, false, true},
    {"NoCrcLineLow", IMG_NO_CRC, Crc::Stamped, true, false},
    {"ProbeGoodCrc", IMG_PROBE, Crc::Stamped, false, true},
    {"ProbeLineLow", IMG_PROBE, Crc::Stamped, true, false},
    {"ProbeBadCrc", IMG_PROBE, Crc::Wrong, false, false},
    {"UnknownTypeAsNormal", 0x7F, Crc::Stamped, false, true},
    {"UnknownTypeLineLow", 0x7F, Crc::Stamped, true, false},
    {"UnknownTypeBadCrc", 0x04, Crc::Wrong, false, false},
};

INSTANTIATE_TEST_SUITE_P(Boot, StartPolicy, ::testing::ValuesIn(kPolicyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
    const char* name;
    // Empty means that nothing is installed and the slot stays erased.
    std::vector<uint8_t> image;
    bool starts;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

// The checksum is recomputed so that the pin number is the only thing that can get the image
// refused; withIfSel does the same for the interface.
SL_PINSETUP_T withIrqPin(uint8_t portPin) {
    SL_PINSETUP_T s = spiPinSetup(IMG_NORMAL);
    s.hostIrqPortPin = portPin;
    s.checksum = pinSetupXor(s);
    return s;
}

SL_PINSETUP_T withIfSel(uint8_t ifSel) {
    SL_PINSETUP_T s = spiPinSetup(IMG_NORMAL);
    s.ifSel = ifSel;
    s.checksum = pinSetupXor(s);
    return s;
}

// Flips one bit of a correct checksum and leaves the fields alone, the mirror image of the two
// helpers above.
SL_PINSETUP_T withBadChecksum() {
    SL_PINSETUP_T s = spiPinSetup(IMG_NORMAL);
    s.checksum ^= 0x01;
    return s;
}

class HeaderCheck : public BootFlow, public ::testing::WithParamInterface<HeaderCase> {};

// The line stays pulled up and the policy is normal, so the header content alone decides.
TEST_P(HeaderCheck, DecidesAtReset) {
    const HeaderCase& c = GetParam();
    if (!c.image.empty()) {
        installImage(SL_BOOTAPP_ADDR1, c.image);
    }
    const RunResult r = runFromReset();
    EXPECT_EQ(r.outcome, c.starts ? Outcome::AppStarted : Outcome::Resident);
}

// A port pin byte has the port in the upper three bits and the pin in the lower five: 0x31 is port
// 1 pin 17 and passes, 0x32 is pin 18 and is refused, and 0x40 is port 2. The wrong marker differs
// from the right one in its last bit only.
INSTANTIATE_TEST_SUITE_P(
    Boot, HeaderCheck,
    ::testing::Values(HeaderCase{"ErasedSlot", {}, false},
                      HeaderCase{"WrongMarker", makeImage({.marker = 0xFEEDA5A4}), false},
                      HeaderCase{"BadPinChecksum", makeImage({.setup = withBadChecksum()}), false},
                      HeaderCase{"IfSelOutOfRange", makeImage({.setup = withIfSel(6)}), false},
                      HeaderCase{"IfSelSpi1", makeImage({.setup = withIfSel(SL_SPI1)}), true},
                      HeaderCase{"IrqPinPort1Pin17", makeImage({.setup = withIrqPin(0x31)}), true},
                      HeaderCase{"IrqPinPort1Pin18", makeImage({.setup = withIrqPin(0x32)}), false},
                      HeaderCase{"IrqPinPort2", makeImage({.setup = withIrqPin(0x40)}), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootFlow, OnlySlot1IsStarted) {
    installImage(SL_BOOTAPP_ADDR2, makeImage({}));
    EXPECT_EQ(runFromReset().outcome, Outcome::Resident);
    // Asked after the run, so that the refusal above is known to come from the slot and not from a
    // faulty image.
    EXPECT_EQ(boot_App_ImageCheck(2), TRUE) << "slot 2 itself passes the check";
}

// The line sampled at reset is P0_14 whatever the image names as its IRQ pin.
TEST_F(BootFlow, SamplesP0_14WhateverTheSetupNames) {
    // 0x0F is P0_15. In the first run that line is low and P0_14 high, and the image starts; in
    // the second the levels are swapped and it does not.
    installImage(SL_BOOTAPP_ADDR1, makeImage({.setup = withIrqPin(0x0F)}));
    holdLow(P0_15, true);
    EXPECT_EQ(runFromReset().outcome, Outcome::AppStarted);

    holdLow(P0_15, false);
    holdLow(P0_14, true);
    // Brings the chip back to its reset state while the flash keeps the image, which the second
    // run depends on.
    chip.systemReset();
    EXPECT_EQ(runFromReset().outcome, Outcome::Resident);
}

TEST_F(BootFlow, IsBootFromResetReadsTheStartReasonByte) {
    const struct {
        uint8_t value;
        // 0x45 and 0xC4 each differ from 0x44 in a single bit, so a test of some bits instead of
        // the whole byte would be caught.
        bool fromReset;
    } cases[] = {{0x44, true}, {0x00, false}, {0x45, false}, {0xC4, false}};
    for (const auto& c : cases) {
        chip.write(SL_ADDRESS_APPCALLEDFL, 1, c.value);
        EXPECT_EQ(isbootFromReset(), c.fromReset) << "byte 0x" << std::hex << int(c.value);
    }
}

TEST_F(BootFlow, ResidentBootLoaderServesTheHostOverSpi) {
    installImage(SL_BOOTAPP_ADDR1, makeImage({}));
    // The image in slot 1 is valid, so the low line is what keeps the boot loader resident to
    // answer.
    holdLow(P0_14, true);
    // Created before the run, since runFromReset comes back only when the run is over. Two
    // exchanges get three times the default budget.
    HostScript host(chip, HostScript::Bus::Spi, P0_14,
                    {{.request = {SH_CMD_WHO_AM_I}, .responseLen = 4},
                     {.request = {SH_CMD_GET_VERSION}, .responseLen = 6}});
    const RunResult r = runFromReset(3 * kDefaultBudgetCycles);

    ASSERT_EQ(r.outcome, Outcome::Resident);
    ASSERT_TRUE(host.exchanges()[0].answered);
    EXPECT_EQ(host.exchanges()[0].response, (std::vector<uint8_t>{0x55, 0xA0, 0x00, 0x00}));
    ASSERT_TRUE(host.exchanges()[1].answered);
    EXPECT_EQ(host.exchanges()[1].response,
              (std::vector<uint8_t>{0x55, 0xA1, 0x02, 0x00, 0x00, 0x03}));
    EXPECT_TRUE(drivesPin(P1_15, false)) << "LED on while resident";
}

// Resident without traffic: LED on, the IRQ line released and never pulsed low on the way.
TEST_F(BootFlow, ResidentWithoutTrafficKeepsTheIrqLineHigh) {
    installImage(SL_BOOTAPP_ADDR1, makeImage({.setup = spiPinSetup(IMG_AP_WAIT)}));
    // Discards level changes made while setting up, so that wasLow speaks only about the run.
    chip.clearPinRecord();
    ASSERT_EQ(runFromReset().outcome, Outcome::Resident);
    // Comes before the drivesPin probe, which pulls the same line low from outside.
    EXPECT_FALSE(wasLow(P0_14));
    EXPECT_TRUE(drivesPin(P0_14, true));
    EXPECT_TRUE(drivesPin(P1_15, false));
}

TEST_F(BootFlow, ResetCommandRestartsAndStartsTheApplication) {
    installImage(SL_BOOTAPP_ADDR1, makeImage({}));
    holdLow(P0_14, true);
    {
        // The script lives only in this block. It must be gone before the second run, which has to
        // start the application with no host talking.
        HostScript host(chip, HostScript::Bus::Spi, P0_14, {{.request = {SH_CMD_RESET}}});
        ASSERT_EQ(runFromReset().outcome, Outcome::Reset);
    }
    ASSERT_TRUE(chip.resetRequested());

    // The host lets the line go; after the reset the image starts without the LED turning on.
    holdLow(P0_14, false);
    chip.systemReset();
    // The first run turned the LED on, and that would still be in the record; clearing it limits
    // the check below to the time after the reset.
    chip.clearPinRecord();
    const RunResult r = runFromReset();
    ASSERT_EQ(r.outcome, Outcome::AppStarted);
    EXPECT_EQ(r.pc, kAppPc);
    EXPECT_FALSE(wasLow(P1_15));
    EXPECT_EQ(startReason(), SL_APPCALLEDFL_RESET);
}

// WRITE_BLOCK request with its CRC; the data is a pattern named by `seed`.
std::vector<uint8_t> writeBlockRequest(uint16_t block, uint8_t seed) {
    // The block number goes low byte first, so block 17 is 11 00. With 4 header bytes, 512 data
    // bytes and 4 CRC bytes a request is 520 bytes long.
    std::vector<uint8_t> r{SH_CMD_WRITE_BLOCK, 0, static_cast<uint8_t>(block),
                           static_cast<uint8_t>(block >> 8)};
    for (uint32_t i = 0; i < SL_FLASH_BLOCK_SZ; ++i) {
        r.push_back(static_cast<uint8_t>(seed + i * 5));
    }
    // Computed before the CRC bytes are appended, so it covers command, block number and data.
    const uint32_t crc = crc32Compute(r.data(), r.size());
    for (int i = 0; i < 4; ++i) {
        r.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    return r;
}

// An upload into slot 2 (slot 1 valid, slot 2 not) cut by a RESET request and resumed at the
// next block: the restart forgets the choice of block 16, and the first slot-1 block after it
// makes it again, so the resumed block goes to slot 2 as well.
TEST_F(BootFlow, UploadResumedAfterAResetRequestStaysInSlot2) {
    const auto slot1 = makeImage({});
    installImage(SL_BOOTAPP_ADDR1, slot1);
    // The wrong CRC makes slot 2 the invalid one, and so the target of the upload.
    installImage(SL_BOOTAPP_ADDR2, makeImage({.crc = Crc::Wrong}));
    // The answer to a successful write: 0x55, the command, payload length 4 and a payload of
    // zeros.
    const std::vector<uint8_t> ok{0x55, 0xA6, 4, 0, 0, 0, 0, 0};
    // Takes blocks by their place in flash, not by the number in a request. Block 16 starts at 16
    // * 512 = 0x2000 in slot 1; its data is expected 24 blocks higher, in block 40 at 0x5000.
    auto block = [&](uint32_t nr) {
        const auto f = chip.flash();
        return std::vector<uint8_t>(f.begin() + nr * 512, f.begin() + (nr + 1) * 512);
    };
    // Drops the 4 header bytes in front and the 4 CRC bytes behind, leaving the data that should
    // be in flash.
    auto requestData = [](const std::vector<uint8_t>& r) {
        return std::vector<uint8_t>(r.begin() + 4, r.end() - 4);
    };
    const auto first = writeBlockRequest(16, 0x11);
    const auto resumed = writeBlockRequest(17, 0x22);
    holdLow(P0_14, true);
    {
        // The first script ends with its block, so only the second one talks to the boot loader
        // after the restart.
        HostScript host(chip, HostScript::Bus::Spi, P0_14,
                        {{.request = first, .responseLen = 8}, {.request = {SH_CMD_RESET}}});
        ASSERT_EQ(runFromReset(3 * kDefaultBudgetCycles).outcome, Outcome::Reset);
        ASSERT_TRUE(host.exchanges()[0].answered);
        EXPECT_EQ(host.exchanges()[0].response, ok);
    }
    EXPECT_EQ(block(40), requestData(first));

    chip.systemReset();
    // The line must be low again for this reset, or the valid image in slot 1 would start and
    // nobody would take the resumed block.
    holdLow(P0_14, true);
    HostScript host(chip, HostScript::Bus::Spi, P0_14, {{.request = resumed, .responseLen = 8}});
    ASSERT_EQ(runFromReset(3 * kDefaultBudgetCycles).outcome, Outcome::Resident);
    ASSERT_TRUE(host.exchanges()[0].answered);
    EXPECT_EQ(host.exchanges()[0].response, ok);
    // Block 17 lands in 41, the same 24 blocks higher as before; without the renewed choice it
    // would have overwritten slot 1.
    EXPECT_EQ(block(41), requestData(resumed));
    const auto f = chip.flash();
    EXPECT_TRUE(std::equal(slot1.begin(), slot1.end(), f.begin() + SL_BOOTAPP_ADDR1))
        << "slot 1 kept";
}

// The line is left high and the CRC is good, so only the policy stops a start at reset. The run
// then ends in the application because the host sends the boot command.
TEST_F(BootFlow, ApWaitImageStartsOnlyThroughBoot) {
    installImage(SL_BOOTAPP_ADDR1, makeImage({.setup = spiPinSetup(IMG_AP_WAIT)}));
    HostScript host(chip, HostScript::Bus::Spi, P0_14, {{.request = {SH_CMD_BOOT}}});
    const RunResult r = runFromReset();
    ASSERT_EQ(r.outcome, Outcome::AppStarted);
    EXPECT_EQ(r.sp, kAppSp);
    EXPECT_EQ(r.pc, kAppPc);
    // The flag keeps the result of the check at reset; the start by command does not set it.
    EXPECT_EQ(App_CRC_Flag1, FALSE) << "the reset-time check refused it";
}

}  // namespace
}  // namespace boot_test
