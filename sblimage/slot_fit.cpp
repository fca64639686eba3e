#include "slot_fit.h"

#include <cstdio>

#include "img_create_opts.h"

bool warnIfBeyondSlot1(uint64_t paddedLen, int crcMode) {
    if (paddedLen <= SLOT1_MAX_IMAGE_BYTES) {
        return false;
    }
    // Mode 2 covers only the first 276 bytes, so its check can pass; the rest cannot be held.
    const char* consequence = crcMode == CRC_MODE_FIXED_LENGTH
                                  ? "it does not fit there"
                                  : "its CRC length is beyond what the boot loader checks "
                                    "there, so it can never start";
    std::fprintf(stderr,
                 "WARNING: the image is 0x%llx bytes, more than the 0x%x bytes from slot 1 "
                 "(0x%x) to the end of flash: %s\n",
                 static_cast<unsigned long long>(paddedLen), SLOT1_MAX_IMAGE_BYTES,
                 SL_BOOTAPP_ADDR1, consequence);
    return true;
}
