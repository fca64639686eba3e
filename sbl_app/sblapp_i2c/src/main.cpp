// Example application for the I2C host interface: switches the red LED on and, while the key is
// held, hands control back to the boot loader through its entry word at 0x1F00.
#include <stdint.h>

#include "app_common.h"
#include "app_image.h"
#include "app_reentry.h"
#include "gpio.h"
#include "sl_protocol.h"

namespace {

constexpr SL_PINSETUP_T PIN_SETUP = {
    .img_type = IMG_NORMAL,
    .ifSel = SL_I2C0,
    .hostIrqPortPin = PINCFG_PORTPIN(0, 15),
    .hostMisoPortPin = PINCFG_PORTPIN(1, 4),
    .hostMosiPortPin = PINCFG_PORTPIN(0, 12),
    .hostSselPortPin = PINCFG_PORTPIN(0, 14),
    .hostSckPortPin = PINCFG_PORTPIN(1, 3),
    .checksum = 0x0B,
};
static_assert(pinSetupChecksum(PIN_SETUP) == PIN_SETUP.checksum);

void redLedOn(void) {
    GPIOSetDir(APP_LED_RED_PORT, APP_LED_RED_PIN, 1);
    GPIOSetBitValue(APP_LED_RED_PORT, APP_LED_RED_PIN, 0);
}

}  // namespace

// The image header as linked, version 7.
[[gnu::used, gnu::section(".img_header")]] constinit const SL_APP_IMAGE_HEADER_T g_appImageHeader =
    appImageHeader(PIN_SETUP, 7);

int main(void) {
    GPIOInit();
    KEY_Init();
    redLedOn();
    for (;;) {
        if (Get_Key_Value() == 0) {
            Delay();
            redLedOn();
            // Returns only when the boot loader refuses the setup; then keep trying while the
            // key stays pressed.
            bootSecondaryLoader(&g_appImageHeader.header.hostifPinCfg);
        }
    }
}
