// Whether a stamped image can ever start from application slot 1.
#pragma once

#include <cstdint>

#include "sl_protocol.h"

// Slot 1 reaches from SL_BOOTAPP_ADDR1 to the end of flash. The boot loader computes no CRC for
// a crc_len beyond that (computeAppCRC, sl_crc_check.cpp), so such a header never checks out.
inline constexpr uint32_t SLOT1_MAX_IMAGE_BYTES = SL_FLASH_END - SL_BOOTAPP_ADDR1;

// Prints a warning on the error stream when the padded image of `paddedLen` bytes, stamped in
// `crcMode`, is longer than slot 1, and returns whether it did. In modes 1 and 3 crc_len is then
// beyond what the boot loader checks; in mode 2 the image does not fit.
bool warnIfBeyondSlot1(uint64_t paddedLen, int crcMode);
