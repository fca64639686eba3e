// The secure boot loader image that every factory image starts with. Its definition is generated
// at build time from the firmware build's flash image (embed_sbl.cmake), which checks the length
// and that the key area is erased.
#pragma once

#include <cstdint>

inline constexpr uint32_t SBL_IMAGE_SZ = 0x2000;  // flash 0x0000-0x1FFF

extern const uint8_t embeddedSbl[SBL_IMAGE_SZ];
