// Key files, their companion blocks, and the block-wise encryption of a stamped image.
//
// A key file is one 512-byte block laid out like the first block of an image: random words, with
// an image header at 0x100 whose pin setup marks it as a key. Its first 64 bytes are the share
// block from which the four XXTEA key words are derived. The companions are blocks of the same
// shape with other image types; two of them are stored encrypted with the key.
#pragma once

#include <cstdint>
#include <cstdio>

#include "img_create_opts.h"

inline constexpr uint8_t IMG_SEC_KEY = 0xC0;
inline constexpr uint8_t IMG_SEC_DISABLE = 0xC1;
inline constexpr uint8_t IMG_FCTRY_UPD = 0x99;

inline constexpr const char* KEY_SUFFIX_DIS_SEC = "_dis_sec";
inline constexpr const char* KEY_SUFFIX_FCTRY_UPD_UNS = "_fctry_upd_uns";
inline constexpr const char* KEY_SUFFIX_FCTRY_UPD_SEC = "_fctry_upd_sec";

inline constexpr uint32_t KEY_BLOCK_BYTES = 512;
inline constexpr uint32_t KEY_BLOCK_WORDS = KEY_BLOCK_BYTES / 4;

// Builds a 512-byte block of random words whose 24 bytes at 0x100 hold the marker, the pin setup
// with `imgType`/`checksum` and the other fixed pin bytes, and three zero words. Returns false
// (errno set) when the random source fails.
bool buildKeyBlock(uint8_t* block, uint8_t imgType, uint8_t checksum);

// Encrypts one 512-byte block (128 little-endian words) in place with the four key words.
void encryptImageBlock(uint8_t* block, const uint32_t* keyWords);

// Reads the 16 share words from the file's current position and returns the number of whole
// words read. Only a full share block (KEY_FILE_OK) sets opts.keyWords; with 0 to 15 words the
// key is left unchanged. A count rather than 0 for success, so that an empty file cannot pass
// for a good key.
inline constexpr int KEY_FILE_OK = 16;
int readKeyFile(std::FILE* file, IMG_CREATE_OPTS_T& opts);

// The writers below return 0, or -1 after printing what failed (random source, write).
int writeKeyFile(std::FILE* file, const char* path);
int writeDisableSecureFile(std::FILE* file, const char* path, const IMG_CREATE_OPTS_T& opts);
int writeFactoryUpdateFiles(const char* keyName, const IMG_CREATE_OPTS_T& opts);

// Key generation for -g: writes the key file `keyName`, reads the key back from it (so the
// companions use exactly the key the file yields) and writes the three companions. Every file is
// created with permissions 0600. Returns 0, or -1 after printing what failed.
int generateKeyFiles(const char* keyName, IMG_CREATE_OPTS_T& opts);

// Encrypts opts.imageLen bytes of opts.imageData block by block and writes them to
// opts.outFile. Returns 0, or 1 after printing the error when the write fails.
int encryptImage(IMG_CREATE_OPTS_T& opts);
