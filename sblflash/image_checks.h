// The checks of an image file before anything is sent: the header is there and the CRC
// matches by the boot loader's own rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sblflash {

// An empty string when the image may be written into slot 1, else why not.
std::string imageProblem(const std::vector<uint8_t>& image);
// The image does not fit between 0x2000 and the end of flash.
bool imageTooLarge(const std::vector<uint8_t>& image);

}  // namespace sblflash
