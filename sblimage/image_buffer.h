// An application file in memory: its bytes, padded with 0xFF to whole 512-byte blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Largest padded image whose length fits imageLen (signed 32 bits): 2 GiB less one block.
inline constexpr uint32_t IMAGE_MAX_PADDED_BYTES = 0x7FFFFE00;

// Measures `in` (named `path` in messages) and fills `buf` with its padded length of 0xFF bytes;
// `dataLen` is the file's length. A directory, an input whose padded length exceeds
// IMAGE_MAX_PADDED_BYTES or a failed allocation prints "Couldn't allocate file buffer,
// exiting..." and why, an input that cannot be measured only why; each returns 1. Else 0.
int allocateImageBuffer(std::FILE* in, const char* path, std::vector<uint8_t>& buf,
                        uint32_t& dataLen);

// Reads the first `dataLen` bytes of `in` into `buf` (allocated above). With `reportSize` prints
// "File size = %d" with the count read. Returns 0, or 1 after printing that the file was short.
int readImageData(std::FILE* in, const char* path, std::vector<uint8_t>& buf, uint32_t dataLen,
                  bool reportSize);
