// Entry into the variant from a running application (through the entry word at 0x1F00): after
// a valid pin setup the clocks the application may have left on are switched off, the main
// clock goes back to the internal oscillator and the power-down bit 7 is set, then the boot
// loader restarts resident.
#include "qvt_regs.h"
#include "sl_app_entry.h"
#include "sl_pin_manager.h"

namespace {

// Clock enables cleared on entry: IOCON, GPIO1, and the blocks an application may use
// (bits 25, 27, 28, 30, 31).
constexpr uint32_t VL_ENTRY_CLOCKS_OFF = 0xDA140000u;
constexpr uint32_t VL_PDRUNCFG_ENTRY_BIT = 1u << 7;
constexpr uint32_t MAINCLKSEL_FRO = 0;

}  // namespace

bool secondaryLoaderEntry(const SL_PINSETUP_T* pSetup) {
    // An application that passes no record keeps running, as with an invalid one.
    if (pSetup == nullptr || !pinCheckValidHostif(pSetup)) {
        return false;
    }
    QVT_SYSCON->SYSAHBCLKCTRL0 &= ~VL_ENTRY_CLOCKS_OFF;
    QVT_SYSCON->MAINCLKSEL = MAINCLKSEL_FRO;
    QVT_SYSCON->MAINCLKUEN = 0;
    QVT_SYSCON->MAINCLKUEN = SYSCON_MAINCLKUEN_ENA;
    QVT_SYSCON->PDRUNCFG |= VL_PDRUNCFG_ENTRY_BIT;
    secondaryLoaderAppEntry();
}
