// The block-write step of the command processor: the block is programmed as received.
#include "sl_flash.h"

uint32_t flashWriteBlock(const uint32_t* src, uint32_t block_nr) {
    return flashProgramBlock(src, block_nr);
}
