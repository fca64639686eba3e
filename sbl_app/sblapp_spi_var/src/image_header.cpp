// Image header of the SPI example application built for the secure variant: the pin setup of
// the key files, SPI0 with SCK P1_3, MOSI P0_12, MISO P0_13, SSEL P0_14 and the host IRQ line on
// P0_8, all pins the variant's check allows. Version 3. The code is sblapp_spi's.
#include "app_image.h"
#include "sl_protocol.h"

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

}  // namespace

[[gnu::used, gnu::section(".img_header")]] constinit const SL_APP_IMAGE_HEADER_T g_appImageHeader =
    appImageHeader(PIN_SETUP, 3);
