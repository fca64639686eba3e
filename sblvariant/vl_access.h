// Requests the variant refuses before their handler runs, from the key state alone: in secure
// mode and with a damaged key PAGE_WRITE (it would program clear data) and every read whose
// bytes overlap the key area; with a damaged key also WRITE_BLOCK and the erase commands.
#pragma once

#include <stdint.h>

#include "vl_secure.h"

// True when the accepted request `req` of `bytes` bytes is refused with SL_ERR_CRC_OR_RANGE.
bool vlRequestRefused(const uint8_t* req, uint32_t bytes, VL_KEY_STATE_T key);
