// Boot flow of the variant: start-up in its order (clocks, secure set-up, the reset-time check
// of slot 1, interrupts and state, the choice of the host interface, the IRQ line, the
// transport, the service loop), the reset-time check with the IRQ pin the header names, and the
// clean-up before a hand-over with the vector table moved to the application.
#include <stdint.h>

#include "gpio.h"
#include "qvt_hal.h"
#include "qvt_regs.h"
#include "sl_crc_check.h"
#include "sl_hostif.h"
#include "sl_main.h"
#include "sl_pin_manager.h"
#include "sl_protocol.h"
#include "syscon.h"
#include "system.h"
#include "vl_detect.h"
#include "vl_secure.h"
#include "vl_transport.h"

QVT_SBL_STATE uint32_t App_CRC_Flag1;

namespace {

constexpr uint32_t MAINCLKSEL_FRO = 0;

const IMG_HEADER_T* slot1Header(void) {
    return QVT_ADDR(const IMG_HEADER_T, SL_BOOTAPP_ADDR1 + SL_BOOTAPP_IMGHDR_OFS);
}

uint32_t crcMatches(uint32_t slot) {
    return checkAppCRC(slot) == 0 ? TRUE : FALSE;
}

bool isSpi(uint32_t ifSel) {
    return ifSel == SL_SPI0 || ifSel == SL_SPI1;
}

// Interfaces that slot 1's header chooses at reset: the SPIs, and I2C2, which detection does
// not watch. A header naming I2C0 or I2C1 leaves the choice to detection, which finds them.
bool headerChooses(uint32_t ifSel) {
    return isSpi(ifSel) || ifSel == SL_I2C2;
}

// Step 5: the interface and pins from the application's setup (entered from it), from slot 1's
// header (naming SPI or I2C2, at reset), or by detection with the IRQ pin slot 1's header
// names.
void chooseHostInterface(void) {
    const SL_PINSETUP_T* setup = nullptr;
    if (!isbootFromReset()) {
        setup = QVT_ADDR(const SL_PINSETUP_T, SL_ADDRESS_APPPINDATA);
    } else {
        const IMG_HEADER_T* hdr = slot1Header();
        if (hdr->header_marker == IMG_HEADER_MARKER && pinCheckValidHostif(&hdr->hostifPinCfg) &&
            headerChooses(hdr->hostifPinCfg.ifSel)) {
            setup = &hdr->hostifPinCfg;
        } else {
            vlSetIrqPin(hdr->hostifPinCfg.hostIrqPortPin);
        }
    }
    if (setup != nullptr) {
        const uint8_t ifSel = setup->ifSel;
        vlTakePins(setup);
        slIfConfig.ifSel = ifSel;
        slIfConfig.selectedHostSpi = isSpi(ifSel) ? 1 : 0;
        // An application that leaves the choice open (SL_AUTO) gets detection; a header that
        // chooses never does.
        if (ifSel != SL_AUTO) {
            return;
        }
    }
    detectHostInterface();
}

}  // namespace

bool isbootFromReset(void) {
    return *QVT_ADDR(const volatile uint8_t, SL_ADDRESS_APPCALLEDFL) == SL_APPCALLEDFL_RESET;
}

uint32_t boot_App_ImageCheck(uint32_t slot) {
    const IMG_HEADER_T* header =
        QVT_ADDR(const IMG_HEADER_T, slotBase(slot) + SL_BOOTAPP_IMGHDR_OFS);
    if (header->header_marker != IMG_HEADER_MARKER) {
        return FALSE;
    }
    if (!pinCheckValidHostif(&header->hostifPinCfg)) {
        return FALSE;
    }
    const uint8_t imgType = header->hostifPinCfg.img_type;
    if (imgType == IMG_AP_WAIT) {
        return FALSE;
    }
    if (imgType == IMG_NO_WAIT) {
        return crcMatches(slot);
    }
    // The host keeps the boot loader resident by holding low the IRQ pin the header names.
    const uint8_t irq = header->hostifPinCfg.hostIrqPortPin;
    const uint32_t port = PINCFG_GET_PORT(irq);
    const uint32_t pin = PINCFG_GET_PIN(irq);
    GPIOSetDir(port, pin, 0);
    if (GPIOGetPinValue(port, pin) == 0) {
        return FALSE;
    }
    if (imgType == IMG_NO_CRC) {
        return TRUE;
    }
    return crcMatches(slot);
}

void boot_ImageCheck(void) {
    App_CRC_Flag1 = boot_App_ImageCheck(1);
    if (App_CRC_Flag1 == TRUE) {
        doCleanBoot(SL_BOOTAPP_ADDR1);
    }
}

void CleanUpSystem(void) {
    vlShutdownTransport();
    Chip_GPIO_DeInit();
    Disable_Periph_Clock(CLK_IOCON);
    QVT_SYSCON->MAINCLKSEL = MAINCLKSEL_FRO;
    QVT_SYSCON->MAINCLKUEN = 0;
    QVT_SYSCON->MAINCLKUEN = SYSCON_MAINCLKUEN_ENA;
}

void doCleanBoot(uint32_t appBootAddr) {
    CleanUpSystem();
    // The application's own vector table serves its interrupts.
    QVT_SCB->VTOR = SL_BOOTAPP_ADDR1;
    bootValidApp(appBootAddr);
}

int main(void) {
    // The pin clocks; GPIO for the reset-time check and the IRQ line. No LED is driven.
    Enable_Periph_Clock(CLK_SWM);
    Enable_Periph_Clock(CLK_IOCON);
    GPIOInit();

    vlSecureSetup();

    if (isbootFromReset()) {
        boot_ImageCheck();
    }

    QVT_SYSTICK->CTRL &= ~SYSTICK_CTRL_ENABLE;
    for (uint32_t n = 0; n < QVT_IRQ_COUNT; ++n) {
        QVT_NVIC->ICER[0] = 1u << n;
    }
    // After an entry from an application the table may still point at the application's.
    QVT_SCB->VTOR = 0;
    hal_enableIrq();
    SystemCoreClockUpdate();
    Hostif_Init();

    chooseHostInterface();

    // The IRQ line released and its pin an output, then released once more.
    vlIrqLineToOutput();
    Hostif_DeAssertIRQ();

    vlStartTransport();
    vlServeTransport();
}
