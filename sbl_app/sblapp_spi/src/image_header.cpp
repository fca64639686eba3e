// Image header of the SPI example application: SPI0 on the board's default bridge pins, the
// host IRQ line on P0_14. Version 2.
#include "app_image.h"
#include "sl_protocol.h"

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

}  // namespace

[[gnu::used, gnu::section(".img_header")]] constinit const SL_APP_IMAGE_HEADER_T g_appImageHeader =
    appImageHeader(PIN_SETUP, 2);
