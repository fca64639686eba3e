// The checksum byte of a host pin setup, one definition for the boot loader, the example
// applications and the host tools.
#pragma once

#include <stdint.h>

#include "sl_protocol.h"

// XOR of bytes 0-6 of a pin setup (img_type through hostSckPortPin): the value its checksum
// byte must hold. constexpr so that a linked-in setup can be checked at compile time.
constexpr uint8_t pinSetupChecksum(const SL_PINSETUP_T& s) {
    return static_cast<uint8_t>(s.img_type ^ s.ifSel ^ s.hostIrqPortPin ^ s.hostMisoPortPin ^
                                s.hostMosiPortPin ^ s.hostSselPortPin ^ s.hostSckPortPin);
}

static_assert(sizeof(SL_PINSETUP_T) == 8 && offsetof(SL_PINSETUP_T, checksum) == 7,
              "the checksum is the last of eight bytes");
static_assert(pinSetupChecksum({0x00, 0x04, 0x0E, 0x14, 0x19, 0x15, 0x38, 0}) == 0x2A);
