// Factory images: the boot loader image, optionally the key share block of a key file, and the
// stamped application joined into one image of flash from address 0.
#pragma once

#include <cstdint>
#include <vector>

#include "img_create_opts.h"
#include "sl_protocol.h"

inline constexpr uint32_t FACTORY_SBL_BYTES = SL_BOOTAPP_ADDR1;  // the boot loader's 8 KB
inline constexpr uint32_t FACTORY_SBL_VERSION_MAJOR = 0;
inline constexpr uint32_t FACTORY_SBL_VERSION_MINOR = 1;

// Writes the installed-key record after the share block that `image` holds at SL_KEY_ADDR: the
// magic word at SL_KEY_RECORD_ADDR and the CRC-32 of the SL_KEY_BYTES share bytes after it. The
// boot loader takes the key as installed only when both match.
void writeKeyRecord(uint8_t* image);

// Builds a factory image in memory from `sbl` (FACTORY_SBL_BYTES bytes, key area erased),
// `keyShare` (the SL_KEY_BYTES share bytes of a key file, or null for an image without key) and
// `app`, the application padded to whole blocks, of which the first `dataLen` bytes came from its
// file. Prints the size and version lines, then stamps `app` in place as a plain run in `crcMode`
// does (`nowSeconds` for an unset version word). Returns 0 with `out` holding the
// FACTORY_SBL_BYTES + app.size() bytes, or 1 when stamping failed, `out` then empty.
int buildFactoryImage(const uint8_t* sbl, const uint8_t* keyShare, std::vector<uint8_t>& app,
                      uint32_t dataLen, int crcMode, uint32_t nowSeconds,
                      std::vector<uint8_t>& out);

// The factory run with the boot loader image `sbl`: reads the application opts.inPath and, for
// FACTORY_WITH_KEY, the share block of opts.factoryPath, and writes the image to opts.outPath.
// opts.imageData keeps the stamped application; both file handles are closed again. Returns 0;
// -1 when the application cannot be opened, the output cannot be created (or is a file the run
// reads, which is then left untouched) or the key file cannot be read again; 1 when the
// application cannot be stamped or the image not written, the output then empty or incomplete.
int createFactoryImageFrom(IMG_CREATE_OPTS_T& opts, const uint8_t* sbl);

// createFactoryImageFrom with the boot loader image that the program carries (embeddedSbl).
// Defined apart from the rest (factory_embedded.cpp), so that code linking only the steps does
// not need the generated image.
int createFactoryImage(IMG_CREATE_OPTS_T& opts);
