// Example application for the secure variant's SPI host interface: blinks the blue LED like
// sblapp_spi. Its header names the pin setup of the key files: SPI0 with SCK P1_3, MOSI P0_12,
// MISO P0_13, SSEL P0_14 and the host IRQ line on P0_8, all pins the variant's check allows.
#include <stdint.h>

#include "app_common.h"
#include "app_image.h"
#include "gpio.h"
#include "sl_protocol.h"
#include "syscon.h"

namespace {

constexpr SL_PINSETUP_T PIN_SETUP = {
    .img_type = IMG_NORMAL,
    .ifSel = SL_SPI0,
    .hostIrqPortPin = PINCFG_PORTPIN(0, 8),
    .hostMisoPortPin = PINCFG_PORTPIN(0, 13),
    .hostMosiPortPin = PINCFG_PORTPIN(0, 12),
    .hostSselPortPin = PINCFG_PORTPIN(0, 14),
    .hostSckPortPin = PINCFG_PORTPIN(1, 3),
    .checksum = 0x20,
};
static_assert(pinSetupChecksum(PIN_SETUP) == PIN_SETUP.checksum);

void blueLed(uint32_t level) {
    GPIOSetDir(APP_LED_BLUE_PORT, APP_LED_BLUE_PIN, 1);
    GPIOSetBitValue(APP_LED_BLUE_PORT, APP_LED_BLUE_PIN, level);
}

}  // namespace

// The image header as linked, version 3.
[[gnu::used, gnu::section(".img_header")]] constinit const SL_APP_IMAGE_HEADER_T g_appImageHeader =
    appImageHeader(PIN_SETUP, 3);

int main(void) {
    Enable_Periph_Clock(CLK_SWM);
    Enable_Periph_Clock(CLK_GPIO0);
    Enable_Periph_Clock(CLK_IOCON);
    GPIOInit();
    KEY_Init();
    for (;;) {
        Delay();
        blueLed(0);
        Delay();
        blueLed(1);
    }
}
