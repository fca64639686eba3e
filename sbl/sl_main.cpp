// Boot flow of the boot loader: main, the reset-time check of slot 1, the clean-up before a
// hand-over to an application, and the SPI0 set-up of the SPI transport.
//
// The host interface is brought up through the transport binding linked into the image
// (sl_transport_spi or sl_transport_i2c); everything else here is the same for both images.
#include "sl_main.h"

#include <stdint.h>

#include "gpio.h"
#include "qvt_hal.h"
#include "qvt_regs.h"
#include "sl_crc_check.h"
#include "sl_hostif.h"
#include "sl_hostif_spi.h"
#include "sl_pin_manager.h"
#include "sl_protocol.h"
#include "swm.h"
#include "syscon.h"
#include "system.h"

QVT_SBL_STATE uint32_t App_CRC_Flag1;

namespace {

// Clock of GPIO port 1: bit 20 of SYSAHBCLKCTRL0, a slot without a name of its own.
constexpr uint32_t CLK_GPIO1_BIT = 20;
// Clocks SPI_Init switches on: GPIO ports 0 and 1, switch matrix, SPI0, IOCON.
constexpr uint32_t SPI_INIT_CLOCKS = (1u << CLK_GPIO0) | (1u << CLK_SWM) | (1u << CLK_SPI0) |
                                     (1u << CLK_IOCON) | (1u << CLK_GPIO1_BIT);
static_assert(SPI_INIT_CLOCKS == 0x001408C0);

// Fixed pins of the SPI transport.
constexpr uint32_t SPI0_PIN_SCK = PINCFG_PORTPIN(0, 24);
constexpr uint32_t SPI0_PIN_MOSI = PINCFG_PORTPIN(0, 25);
constexpr uint32_t SPI0_PIN_SSEL0 = PINCFG_PORTPIN(0, 21);
constexpr uint32_t SPI0_PIN_MISO = PINCFG_PORTPIN(0, 20);

// Main clock source 0: the internal oscillator (FRO).
constexpr uint32_t MAINCLKSEL_FRO = 0;

const IMG_HEADER_T* slotHeader(uint32_t slot) {
    return QVT_ADDR(const IMG_HEADER_T, slotBase(slot) + SL_BOOTAPP_IMGHDR_OFS);
}

uint32_t crcMatches(uint32_t slot) {
    return checkAppCRC(slot) == 0 ? TRUE : FALSE;
}

}  // namespace

bool isbootFromReset(void) {
    return *QVT_ADDR(const volatile uint8_t, SL_ADDRESS_APPCALLEDFL) == SL_APPCALLEDFL_RESET;
}

uint32_t boot_App_ImageCheck(uint32_t slot) {
    const IMG_HEADER_T* header = slotHeader(slot);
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
    // The line the host holds low through a reset to keep the boot loader resident: the pin the
    // boot loader later drives as its host IRQ line, whatever the image's setup names.
    const uint32_t port = PINCFG_GET_PORT(g_hostIrqSensePortPin);
    const uint32_t pin = PINCFG_GET_PIN(g_hostIrqSensePortPin);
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
    hostIfTransportShutdown();
    Chip_GPIO_DeInit();
    Disable_Periph_Clock(CLK_IOCON);
    QVT_SYSCON->MAINCLKSEL = MAINCLKSEL_FRO;
    QVT_SYSCON->MAINCLKUEN = 0;
    QVT_SYSCON->MAINCLKUEN = SYSCON_MAINCLKUEN_ENA;
}

void doCleanBoot(uint32_t appBootAddr) {
    CleanUpSystem();
    bootValidApp(appBootAddr);
}

void SPI_Init(void) {
    QVT_SYSCON->SYSAHBCLKCTRL0 |= SPI_INIT_CLOCKS;

    ConfigSWM(SPI0_SCK, SPI0_PIN_SCK);
    ConfigSWM(SPI0_MOSI, SPI0_PIN_MOSI);
    ConfigSWM(SPI0_SSEL0, SPI0_PIN_SSEL0);
    ConfigSWM(SPI0_MISO, SPI0_PIN_MISO);

    QVT_SYSCON->SPI0CLKSEL = FCLKSEL_MAIN_CLK;
    Chip_SYSCON_PeriphReset(RESET_SPI0);

    // Disabled slave, mode 0, MSB first, SSEL active low; 8-bit frames.
    QVT_SPI0->CFG = 0;
    QVT_SPI0->TXCTRL = SL_SPI_TXCTRL_8BIT;

    setupInterfaceSPI(0);
}

int main(void) {
    Enable_Periph_Clock(CLK_SWM);
    Enable_Periph_Clock(CLK_IOCON);
    GPIOInit();
    LED_BLUE_OFF();

    // Only a reset may lead straight into the application; an entry from the application
    // always stays resident.
    if (isbootFromReset()) {
        boot_ImageCheck();
    }

    QVT_SYSTICK->CTRL &= ~SYSTICK_CTRL_ENABLE;
    for (uint32_t n = 0; n < QVT_IRQ_COUNT; ++n) {
        QVT_NVIC->ICER[0] = 1u << n;
    }
    hal_enableIrq();
    SystemCoreClockUpdate();

    Hostif_Init();
    hostIfTransportSetup();
    // The line is released once before the pin becomes an output, so that the output latch
    // (low after reset) never shows the host a false IRQ; then as the sequence asks.
    Hostif_DeAssertIRQ();
    GPIOSetDir(slIfConfig.hostIrqPortPin.port, slIfConfig.hostIrqPortPin.pin, 1);
    Hostif_DeAssertIRQ();
    LED_BLUE_ON();

    hostIfTransportStart();
    hostIfTransportServe();
}
