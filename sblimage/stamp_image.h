// Header stamping: pads an application image to whole 512-byte blocks, finds its image header
// for the CRC mode, and stamps the CRC length, the version word and the CRC value.
#pragma once

#include <cstdint>

#include "img_create_opts.h"

inline constexpr uint32_t STAMP_MODE1_LIMIT = 0x78000;
inline constexpr uint32_t STAMP_MODE2_LIMIT = 0x114;  // vector table, code and header to crc_len
inline constexpr uint32_t STAMP_MODE3_LIMIT = 0x80000;
inline constexpr uint32_t STAMP_MODE3_OFS_WORD = 0x28;  // image word naming the header offset
inline constexpr uint32_t STAMP_MODE3_MAX_OFS = 0x7FFF0;
inline constexpr uint32_t STAMP_HEADER_BYTES = 24;  // IMG_HEADER_T plus the version word

// Padded length of an input of `dataLen` bytes: rounded up to whole 512-byte blocks.
uint64_t paddedLength(uint64_t dataLen);

// Stamps the header of the padded image in `image` (paddedLen bytes, of which the first dataLen
// came from the file, the rest 0xFF). `normalisePins` applies the pin-setup rule of encrypted
// images. `announce` prints the mode's announcement line first; `nowSeconds` is the time stamp
// for an unset version word. Returns 0, or 1 after printing why the image cannot be stamped.
int stampHeader(uint8_t* image, uint32_t dataLen, uint32_t paddedLen, int crcMode,
                bool normalisePins, bool announce, uint32_t nowSeconds);

// stampHeader with the announcement and the current time.
int stampHeader(uint8_t* image, uint32_t dataLen, uint32_t paddedLen, int crcMode,
                bool normalisePins);

// The plain or encrypted run: reads opts.inFile, stamps, and writes the image (encrypted when
// opts.doEncrypt is set) to opts.outFile; opts.imageData keeps the padded image. Returns 0, or 1
// when nothing could be stamped (a directory or an input of more than 0x7FFFFE00 bytes is
// refused) or the output could not be written.
int stampImageFile(IMG_CREATE_OPTS_T& opts);
