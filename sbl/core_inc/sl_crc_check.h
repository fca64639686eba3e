// CRC-32 of buffers and of application slots, computed on the CRC engine.
#pragma once

#include <stdint.h>

#include "sl_protocol.h"

// Flash address of a slot (app_number 1: slot 1, anything else: slot 2), the numbering every
// slot function here and in the boot flow uses.
constexpr uint32_t slotBase(uint32_t app_number) {
    return app_number == 1 ? SL_BOOTAPP_ADDR1 : SL_BOOTAPP_ADDR2;
}

// Flash address of the one word that the slot CRC leaves out (the slot's crc_value while
// checkAppCRC runs, else 0).
extern uint32_t pValCRC;

// CRC-32 of the first 4 * (bytes / 4) bytes at data; trailing bytes are ignored.
uint32_t computeCrc32(const uint32_t* data, uint32_t bytes);
// CRC-32 over the covered words of a slot (app_number 1: slot 1, anything else: slot 2), or the
// slot's crc_len itself when it is 0 or reaches beyond the flash.
uint32_t computeAppCRC(uint32_t app_number);
// 0 when the slot's stored CRC matches, else the value computeAppCRC returned.
uint32_t checkAppCRC(uint32_t app_number);
