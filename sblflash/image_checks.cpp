/*
 * Judges an already loaded image by its size, header marker and CRC, reporting the verdict as text
 * in which an empty string means a pass.
 */
#include "image_checks.h"

#include <cstdio>

#include "le_bytes.h"
#include "sl_image_rule.h"
#include "sl_protocol.h"

namespace sblflash {

bool imageTooLarge(const std::vector<uint8_t>& image) {
    return image.size() > SL_FLASH_END - SL_BOOTAPP_ADDR1;
}

std::string imageProblem(const std::vector<uint8_t>& image) {
    constexpr size_t kHeaderEnd = SL_BOOTAPP_IMGHDR_OFS + sizeof(IMG_HEADER_T);
    // The size test comes first so that the marker is read only when the whole header is inside
    // the buffer.
    if (image.size() < kHeaderEnd || load32le(&image[SL_BOOTAPP_IMGHDR_OFS]) != IMG_HEADER_MARKER) {
        return "the image has no header (marker 0xFEEDA5A5 at offset 0x100); stamp it with "
               "sblimage, or use --force";
    }
    // Zero means the CRC matches; otherwise the word goes into the message beside the one stored
    // 16 bytes into the header.
    const uint32_t word = slImageCheckWord(image.data(), image.size(), SL_BOOTAPP_ADDR1);
    if (word != 0) {
        char b[200];
        std::snprintf(b, sizeof b,
                      "the image's CRC does not match its header (the boot loader's check "
                      "would give 0x%08x, the header holds 0x%08x); use --force to write it "
                      "anyway",
                      word, load32le(&image[SL_BOOTAPP_IMGHDR_OFS + 16]));
        return b;
    }
    return "";
}

}  // namespace sblflash
