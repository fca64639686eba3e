// Example application for the SPI host interface: blinks the blue LED. It has no way back into
// the boot loader; the host resets the target while holding the IRQ line low instead.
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
    .hostIrqPortPin = PINCFG_PORTPIN(0, 14),
    .hostMisoPortPin = PINCFG_PORTPIN(0, 20),
    .hostMosiPortPin = PINCFG_PORTPIN(0, 25),
    .hostSselPortPin = PINCFG_PORTPIN(0, 21),
    .hostSckPortPin = PINCFG_PORTPIN(1, 24),
    .checksum = 0x2A,
};
static_assert(pinSetupChecksum(PIN_SETUP) == PIN_SETUP.checksum);

void blueLed(uint32_t level) {
    GPIOSetDir(APP_LED_BLUE_PORT, APP_LED_BLUE_PIN, 1);
    GPIOSetBitValue(APP_LED_BLUE_PORT, APP_LED_BLUE_PIN, level);
}

}  // namespace

// The image header as linked, version 2.
[[gnu::used, gnu::section(".img_header")]] constinit const SL_APP_IMAGE_HEADER_T g_appImageHeader =
    appImageHeader(PIN_SETUP, 2);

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
