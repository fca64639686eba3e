// The variant's block-write step: in secure mode the block is decrypted in place before the
// range check and programming; with a damaged key nothing is programmed (never in clear).
#include "sl_flash.h"
#include "sl_protocol.h"
#include "sl_xxtea.h"
#include "vl_secure.h"

uint32_t flashWriteBlock(const uint32_t* src, uint32_t block_nr) {
    if (g_keyState == VL_KEY_DAMAGED) {
        return SL_ERR_CRC_OR_RANGE;
    }
    if (isSecure == 1) {
        // Both callers pass a RAM buffer of the command processor (the request in recvBuff, the
        // sub-block accumulator), which may be decrypted where it lies.
        xxteaDecryptBlock(const_cast<uint32_t*>(src), SL_FLASH_BLOCK_SZ / 4, keyFlash);
    }
    return flashProgramBlock(src, block_nr);
}
