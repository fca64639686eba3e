/*
 * Makes and reads the 512-byte key blocks and encrypts images with the key they yield. Each block
 * written as a key or companion file takes one path: random words, a header with the image type,
 * encryption if key words are given, then a checked write. The key words live in opts.keyWords,
 * and readKeyFile must have set them before a secured companion or an image is encrypted, since
 * the writers don't test for that. Key generation therefore writes the key file, reads it back,
 * and only then writes the companions.
 */
#include "key_files.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "le_bytes.h"
#include "private_file.h"
#include "random_words.h"
#include "sl_protocol.h"
#include "sl_xxtea.h"

namespace {

// Pin bytes 1-6 of every key and companion block (ifSel SPI0 and its pins).
constexpr uint8_t kKeyPins[6] = {0x04, 0x08, 0x0D, 0x0C, 0x0E, 0x23};

// XORs the type with the six pin bytes, so that the type, the pins and this checksum together XOR
// to zero. The six pins alone give 0x20, hence 0xC0 becomes 0xE0, 0xC1 becomes 0xE1 and 0x99
// becomes 0xB9.
constexpr uint8_t pinChecksum(uint8_t imgType) {
    uint8_t x = imgType;
    for (uint8_t b : kKeyPins) {
        x ^= b;
    }
    return x;
}
static_assert(pinChecksum(IMG_SEC_KEY) == 0xE0);
static_assert(pinChecksum(IMG_SEC_DISABLE) == 0xE1);
static_assert(pinChecksum(IMG_FCTRY_UPD) == 0xB9);

void reportOpenError(const char* path, const char* why) {
    std::fprintf(stderr, "ERROR OPEN [%s]: %s\r\n", path, why);
}

// Reads errno, so it has to be called straight after the call that failed.
void reportOpenError(const char* path) {
    reportOpenError(path, std::strerror(errno));
}

// Creates a key or companion file (0600, regular files only); reports a failure with its name.
FilePtr createKeyOutput(const char* path) {
    std::string whyNot;
    FilePtr file = createPrivateFile(path, whyNot);
    if (!file) {
        reportOpenError(path, whyNot.c_str());
    }
    return file;
}

void reportRandomError() {
    std::fprintf(stderr, "ERROR: random source failed: %s\r\n", std::strerror(errno));
}

// Writes one block and flushes; reports a failing write with the file name.
int writeBlock(std::FILE* file, const char* path, const uint8_t* block) {
    // fwrite may only fill the stdio buffer; the flush makes a full disk show up here, while the
    // block is being written.
    if (std::fwrite(block, 1, KEY_BLOCK_BYTES, file) != KEY_BLOCK_BYTES || std::fflush(file) != 0) {
        std::fprintf(stderr, "ERROR WRITE [%s]: %s\r\n", path, std::strerror(errno));
        return -1;
    }
    return 0;
}

// Builds, optionally encrypts, and writes one block.
int writeTypedBlock(std::FILE* file, const char* path, uint8_t imgType, const uint32_t* keyWords) {
    uint8_t block[KEY_BLOCK_BYTES];
    if (!buildKeyBlock(block, imgType, pinChecksum(imgType))) {
        reportRandomError();
        return -1;
    }
    // A null key leaves the block in clear. The key file needs this, because readKeyFile takes its
    // share words without decrypting them.
    if (keyWords != nullptr) {
        encryptImageBlock(block, keyWords);
    }
    const int status = writeBlock(file, path, block);
    std::memset(block, 0, sizeof block);
    return status;
}

int closeChecked(FilePtr& file, const char* path) {
    // The handle is released whatever fclose returns, so FilePtr won't close it again.
    if (std::fclose(file.release()) != 0) {
        std::fprintf(stderr, "ERROR WRITE [%s]: %s\r\n", path, std::strerror(errno));
        return -1;
    }
    return 0;
}

// Creates `name` (0600), writes one block into it and closes it.
int writeCompanion(const std::string& name, uint8_t imgType, const uint32_t* keyWords) {
    FilePtr file = createKeyOutput(name.c_str());
    if (!file) {
        return -1;
    }
    if (writeTypedBlock(file.get(), name.c_str(), imgType, keyWords) != 0) {
        return -1;
    }
    return closeChecked(file, name.c_str());
}

}  // namespace

bool buildKeyBlock(uint8_t* block, uint8_t imgType, uint8_t checksum) {
    uint32_t words[KEY_BLOCK_WORDS];
    if (!randomWords(words, KEY_BLOCK_WORDS)) {
        return false;
    }
    for (uint32_t i = 0; i < KEY_BLOCK_WORDS; ++i) {
        store32le(block + 4 * i, words[i]);
    }
    std::memset(words, 0, sizeof words);

    uint8_t* hdr = block + SL_BOOTAPP_IMGHDR_OFS;
    // The marker takes 4 bytes, the pins 8 and the three zero words 12, which makes 24. The share
    // words in the first 64 bytes of the block lie before this header and stay random.
    std::memset(hdr, 0, 24);  // header, crc_len, crc_value and version word
    store32le(hdr + offsetof(IMG_HEADER_T, header_marker), IMG_HEADER_MARKER);
    uint8_t* pins = hdr + offsetof(IMG_HEADER_T, hostifPinCfg);
    pins[0] = imgType;
    std::memcpy(pins + 1, kKeyPins, sizeof kKeyPins);
    pins[7] = checksum;
    return true;
}

void encryptImageBlock(uint8_t* block, const uint32_t* keyWords) {
    // All 128 words go through the cipher as one unit. The explicit little-endian load and store
    // give the same bytes whatever the host's byte order.
    uint32_t words[KEY_BLOCK_WORDS];
    for (uint32_t i = 0; i < KEY_BLOCK_WORDS; ++i) {
        words[i] = load32le(block + 4 * i);
    }
    xxteaEncryptBlock(words, KEY_BLOCK_WORDS, keyWords);
    for (uint32_t i = 0; i < KEY_BLOCK_WORDS; ++i) {
        store32le(block + 4 * i, words[i]);
    }
}

int readKeyFile(std::FILE* file, IMG_CREATE_OPTS_T& opts) {
    uint8_t shares[SL_KEY_BYTES];
    const size_t got = std::fread(shares, 1, sizeof shares, file);
    // The division drops an incomplete word: 63 bytes give 15 words and are rejected, 64 give the
    // 16 that are needed. Anything after the share block is ignored.
    const int words = static_cast<int>(got / 4);
    if (words < static_cast<int>(SL_KEY_SHARE_WORDS)) {
        return words;
    }
    uint32_t shareWords[SL_KEY_SHARE_WORDS];
    for (uint32_t i = 0; i < SL_KEY_SHARE_WORDS; ++i) {
        shareWords[i] = load32le(shares + 4 * i);
    }
    xxteaDeriveKey(shareWords, opts.keyWords);
    return KEY_FILE_OK;
}

int writeKeyFile(std::FILE* file, const char* path) {
    return writeTypedBlock(file, path, IMG_SEC_KEY, nullptr);
}

int writeDisableSecureFile(std::FILE* file, const char* path, const IMG_CREATE_OPTS_T& opts) {
    return writeTypedBlock(file, path, IMG_SEC_DISABLE, opts.keyWords);
}

int writeFactoryUpdateFiles(const char* keyName, const IMG_CREATE_OPTS_T& opts) {
    // Each file gets its own random words: the clear block reveals nothing about the other.
    if (writeCompanion(std::string(keyName) + KEY_SUFFIX_FCTRY_UPD_UNS, IMG_FCTRY_UPD, nullptr) !=
        0) {
        return -1;
    }
    return writeCompanion(std::string(keyName) + KEY_SUFFIX_FCTRY_UPD_SEC, IMG_FCTRY_UPD,
                          opts.keyWords);
}

int encryptImage(IMG_CREATE_OPTS_T& opts) {
    const size_t len = static_cast<size_t>(opts.imageLen);
    uint8_t* data = opts.imageData.data();
    // Blocks are encrypted in place, so a second call on the same data would encrypt it again.
    // With imageLen 1024 the offsets are 0 and 512, and the bound keeps the last block inside the
    // data.
    for (size_t ofs = 0; ofs + SL_FLASH_BLOCK_SZ <= len; ofs += SL_FLASH_BLOCK_SZ) {
        encryptImageBlock(data + ofs, opts.keyWords);
    }
    if (std::fwrite(data, 1, len, opts.outFile.get()) != len) {
        std::fprintf(stderr, "ERROR: writing output file %s failed: %s\n", opts.outPath,
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

int generateKeyFiles(const char* keyName, IMG_CREATE_OPTS_T& opts) {
    {
        FilePtr file = createKeyOutput(keyName);
        if (!file) {
            return -1;
        }
        // The file must be complete and closed before it is read back below. If a later step
        // fails, the files already made stay on disk.
        if (writeKeyFile(file.get(), keyName) != 0 || closeChecked(file, keyName) != 0) {
            return -1;
        }
    }
    {
        FilePtr file(std::fopen(keyName, "rb"));
        if (!file) {
            reportOpenError(keyName);
            return -1;
        }
        // Sets opts.keyWords, with which the secured companions below are encrypted.
        const int words = readKeyFile(file.get(), opts);
        if (words != KEY_FILE_OK) {
            std::fprintf(stderr, "ERROR: Invalid Key in file [%s]! %d\r\n", keyName, words);
            return -1;
        }
    }
    const std::string disSec = std::string(keyName) + KEY_SUFFIX_DIS_SEC;
    {
        FilePtr file = createKeyOutput(disSec.c_str());
        if (!file) {
            return -1;
        }
        if (writeDisableSecureFile(file.get(), disSec.c_str(), opts) != 0 ||
            closeChecked(file, disSec.c_str()) != 0) {
            return -1;
        }
    }
    return writeFactoryUpdateFiles(keyName, opts);
}
