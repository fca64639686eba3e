// What an example application carries at image offset 0x100: the image header and the version
// word that follows it (section .img_header, placed at 0x2100 by the linker script).
#pragma once

#include <stdint.h>

#include "sl_pin_checksum.h"
#include "sl_protocol.h"

struct SL_APP_IMAGE_HEADER_T {
    IMG_HEADER_T header;
    uint32_t version;
};

static_assert(sizeof(SL_APP_IMAGE_HEADER_T) == 0x18);
static_assert(offsetof(SL_APP_IMAGE_HEADER_T, version) ==
              SL_IMG_VERSION_OFS - SL_BOOTAPP_IMGHDR_OFS);

// The image header as linked: marker, pin setup and version word; the image creator stamps the
// CRC fields (left 0 here) and keeps the version.
constexpr SL_APP_IMAGE_HEADER_T appImageHeader(const SL_PINSETUP_T& pins, uint32_t version) {
    return {.header = {.header_marker = IMG_HEADER_MARKER,
                       .hostifPinCfg = pins,
                       .crc_len = 0,
                       .crc_value = 0},
            .version = version};
}

// Board pins of the example applications.
inline constexpr uint32_t APP_KEY_PORT = 0;  // key, input, low = pressed
inline constexpr uint32_t APP_KEY_PIN = 13;
inline constexpr uint32_t APP_LED_RED_PORT = 0;  // red LED, low = on
inline constexpr uint32_t APP_LED_RED_PIN = 12;
inline constexpr uint32_t APP_LED_BLUE_PORT = 1;  // blue LED, low = on
inline constexpr uint32_t APP_LED_BLUE_PIN = 15;

// Iterations of Delay's empty loop.
inline constexpr uint32_t APP_DELAY_COUNT = 100000;
