// The options record of one sblimage run and the constants shared by its steps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "file_identity.h"

inline constexpr int CRC_MODE_IMAGE_LENGTH = 1;  // header at 0x100, CRC over the padded image
inline constexpr int CRC_MODE_FIXED_LENGTH = 2;  // header at 0x100, CRC over the first 276 bytes
inline constexpr int CRC_MODE_DYNAMIC = 3;       // header offset taken from image word 0x28

inline constexpr int FACTORY_NONE = 0;
inline constexpr int FACTORY_WITH_KEY = 1;
inline constexpr int FACTORY_WITHOUT_KEY = 2;

// Program status values (main's exit status).
inline constexpr int SBLIMAGE_OK = 0;
inline constexpr int SBLIMAGE_ERR_OPTIONS = -1;
inline constexpr int SBLIMAGE_ERR_STAMP = 1;
inline constexpr int SBLIMAGE_ERR_FILE_OPEN = 9;
inline constexpr int SBLIMAGE_ERR_NO_INPUT_NAME = 22;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Everything a run decides from its command line. Value-initialisation clears it to zero.
// The path fields point into the program's arguments; the two file handles are owned here.
struct IMG_CREATE_OPTS_T {
    int32_t crcMode = 0;  // CRC_MODE_*, 0 until chosen
    FilePtr outFile;
    const char* outPath = nullptr;
    const char* factoryPath = nullptr;
    FilePtr inFile;
    const char* inPath = nullptr;
    uint32_t keyWords[4] = {0, 0, 0, 0};  // XXTEA key derived from the -e key file
    int32_t doEncrypt = 0;
    int32_t factoryKind = FACTORY_NONE;
    std::vector<uint8_t> imageData;  // stamped image handed to encryptImage
    int32_t imageLen = 0;
    // The key file that -e read, so that no run writes its output over it.
    const char* keyPath = nullptr;
    FileIdentity keyId;
};
