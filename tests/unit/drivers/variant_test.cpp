// The per-image replacements: SystemInit of the example applications and the IAP entry of the
// QVT6x build, linked as objects in front of the drivers library.
#include <array>

#include "FlashPrg.h"
#include "driver_fixture.h"
#include "system.h"

namespace {

// First in this executable, before anything could recompute the clock variables.
TEST(DrvClockVariables, HoldTheirStartValuesBeforeTheFirstUpdate) {
    EXPECT_EQ(main_clk, 15000000u);
    EXPECT_EQ(fro_clk, 15000000u);
    EXPECT_EQ(system_ahb_clk, 15000000u);
    EXPECT_EQ(fro_div_clk, 7500000u);
    EXPECT_EQ(lposc_clk, 1000000u);
}

class DrvVariantTest : public DrvTest {};

TEST_F(DrvVariantTest, ApplicationSystemInitAsksFor24MHz) {
    SystemInit();
    EXPECT_EQ(chip().requestedFroKHz(), 24000u);
    EXPECT_EQ(reg(A_MAINCLKSEL) & 0x3u, 0u);
    EXPECT_EQ(reg(A_SYSAHBCLKDIV), 1u);
}

TEST_F(DrvVariantTest, FlashProgrammingGoesThroughTheQvt6xEntry) {
    EXPECT_EQ(iapEntryAddress, 0x1FFF1FF1u);
    std::array<uint8_t, 0x8000> image{};
    chip().loadFlash(image);
    EXPECT_EQ(EraseSector(0x2400), 0u);
    EXPECT_EQ(chip().flash()[0x2400], 0xFF);
    EXPECT_EQ(chip().flash()[0x27FF], 0xFF);
    EXPECT_EQ(chip().flash()[0x2800], 0x00);
}

}  // namespace
