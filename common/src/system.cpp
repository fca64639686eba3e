#include "system.h"

#include "qvt_hal.h"
#include "qvt_regs.h"
#include "syscon.h"

// Values until the first SystemCoreClockUpdate.
QVT_SBL_STATE uint32_t fro_clk = 15000000;
QVT_SBL_STATE uint32_t fro_div_clk = 7500000;
QVT_SBL_STATE uint32_t lposc_clk = 1000000;
QVT_SBL_STATE uint32_t main_clk = 15000000;
QVT_SBL_STATE uint32_t system_ahb_clk = 15000000;

namespace {

// Switch matrix and IOCON clocks, on only while the clock is set up.
constexpr uint32_t SETUP_CLOCKS = (1u << CLK_SWM) | (1u << CLK_IOCON);
static_assert(SETUP_CLOCKS == 0x00040080);

// Boot ROM pointer chase to the set-FRO-frequency function.
constexpr uint32_t ROM_API_PTR_ADDR = 0x0F001FF8;  // word -> ROM API table
constexpr uint32_t ROM_API_POWER_TABLE_WORD = 3;
constexpr uint32_t POWER_API_SET_FRO_WORD = 2;

constexpr uint32_t LPOSC_FREQ = 1000000;

uint32_t froSetFunction() {
    const uint32_t romApi = *QVT_ADDR(const uint32_t, ROM_API_PTR_ADDR);
    const uint32_t powerApi = QVT_ADDR(const uint32_t, romApi)[ROM_API_POWER_TABLE_WORD];
    return QVT_ADDR(const uint32_t, powerApi)[POWER_API_SET_FRO_WORD];
}

uint32_t froOutputFreq(uint32_t froOscCtrl) {
    switch (froOscCtrl & SYSCON_FROOSCCTRL_FREQ_MASK) {
        case 0:
            return 18000000;
        case 1:
            return 24000000;
        default:
            return 30000000;
    }
}

// Restoring binary long division, one quotient bit per step: exact for every divisor, and a few
// instructions instead of the library's general division routine. Only the clock update
// divides, once per call, so its speed does not matter.
uint32_t divideExact(uint32_t n, uint32_t d) {
    uint32_t q = 0;
    uint32_t r = 0;
    for (uint32_t bit = 32; bit-- != 0;) {
        // A remainder with its top bit set exceeds every divisor once shifted.
        const bool carry = (r >> 31) != 0;
        r = (r << 1) | ((n >> bit) & 1u);
        if (carry || r >= d) {
            r -= d;
            q |= 1u << bit;
        }
    }
    return q;
}

}  // namespace

void SystemInitFro(uint32_t froKhz) {
    QVT_SYSCON->SYSAHBCLKCTRL0 |= SETUP_CLOCKS;

    hal_callRom1(froSetFunction(), froKhz);

    QVT_SYSCON->MAINCLKSEL = MAINCLKSEL_VAL;
    QVT_SYSCON->MAINCLKUEN = 0;
    QVT_SYSCON->MAINCLKUEN = SYSCON_MAINCLKUEN_ENA;
    while ((QVT_SYSCON->MAINCLKUEN & SYSCON_MAINCLKUEN_ENA) == 0) {
    }

    QVT_SYSCON->SYSAHBCLKDIV = SYSAHBCLKDIV_VAL;

    QVT_SYSCON->SYSAHBCLKCTRL0 &= ~SETUP_CLOCKS;
}

void SystemCoreClockUpdate(void) {
    const uint32_t pdruncfg = QVT_SYSCON->PDRUNCFG;
    const bool froOn = (pdruncfg & (SYSCON_PDRUNCFG_FROOUT_PD | SYSCON_PDRUNCFG_FRO_PD)) == 0;
    fro_clk = froOn ? froOutputFreq(QVT_SYSCON->FROOSCCTRL) : 0;
    fro_div_clk = fro_clk / 2;
    lposc_clk = (pdruncfg & SYSCON_PDRUNCFG_LPOSC_PD) == 0 ? LPOSC_FREQ : 0;

    switch (QVT_SYSCON->MAINCLKSEL & 0x3u) {
        case 0:
            main_clk = fro_clk;
            break;
        case 1:
            main_clk = CLKIN_CLK_VAL;
            break;
        case 2:
            main_clk = lposc_clk;
            break;
        default:
            main_clk = fro_div_clk;
            break;
    }

    // A divider of 0 stops the system clock; report 0 instead of dividing by it.
    const uint32_t div = QVT_SYSCON->SYSAHBCLKDIV;
    system_ahb_clk = div != 0 ? divideExact(main_clk, div) : 0;
}
