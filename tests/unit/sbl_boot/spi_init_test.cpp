// SPI_Init: clocks, pin routing, function clock and the slave configuration it leaves.
#include <gtest/gtest.h>

#include "boot_fixture.h"
#include "qvt_regs.h"
#include "sl_main.h"

namespace boot_test {
namespace {

constexpr uint32_t kSysAhbClkCtrl0 = QVT_SYSCON_BASE + 0x080;
constexpr uint32_t kSpi0ClkSel = QVT_SYSCON_BASE + 0x0B4;
constexpr uint32_t kPinAssign = QVT_SWM_BASE + 0x000;

TEST_F(BootFlow, SpiInitRoutesSpi0AndLeavesAnEnabledSlave) {
    SPI_Init();

    // The mask holds bits 6, 7, 11, 18 and 20; other clock bits are not checked.
    EXPECT_EQ(read32(kSysAhbClkCtrl0) & 0x001408C0u, 0x001408C0u)
        << "GPIO ports 0 and 1, switch matrix, SPI0 and IOCON clocks";
    EXPECT_EQ(read32(kSpi0ClkSel), 1u) << "SPI0 function clock from the main clock";

    const struct {
        uint32_t func;
        uint8_t portPin;
    } routes[] = {{15, 24}, {16, 25}, {17, 20}, {18, 21}};  // SCK, MOSI, MISO, SSEL0
    // Each register holds four 8-bit pin numbers. Function 17 is in register 17 / 4 = 4, at offset
    // 0x10, in bits 8 to 15, and must read 20 for P0_20.
    for (const auto& r : routes) {
        const uint32_t reg = read32(kPinAssign + 4 * (r.func / 4));
        EXPECT_EQ((reg >> (8 * (r.func % 4))) & 0xFFu, r.portPin) << "function " << r.func;
    }
    // Register 3 also holds function 15, routed above, in its top byte, so only the lower three
    // bytes must still read 0xFF.
    EXPECT_EQ(read32(kPinAssign + 4 * 3) & 0x00FFFFFFu, 0x00FFFFFFu)
        << "functions 12-14 stay unassigned";

    const uint32_t cfg = read32(QVT_SPI0_BASE + 0x00);
    EXPECT_EQ(cfg & SPI_CFG_SPI_EN, SPI_CFG_SPI_EN);
    EXPECT_EQ(cfg & (SPI_CFG_MASTER_EN | SPI_CFG_LSB_FIRST_EN | SPI_CFG_CPHA_SECOND |
                     SPI_CFG_CPOL_HI | SPI_CFG_LBM_EN | SPI_CFG_SPOL_HI),
              0u)
        << "slave, mode 0, MSB first, SSEL0 active low, no loopback";
    // The field from bit 24 up holds the frame length less one, 7 for 8 bits.
    EXPECT_EQ(read32(QVT_SPI0_BASE + 0x20), 0x07000000u) << "8-bit frames";
}

}  // namespace
}  // namespace boot_test
