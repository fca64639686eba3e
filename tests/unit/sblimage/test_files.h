// Fixtures shared by the sblimage tests: scratch directories, files and application images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh directory removed again when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

  private:
    std::filesystem::path dir_;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& data);

uint32_t get32(const Bytes& b, size_t ofs);
void put32(Bytes& b, size_t ofs, uint32_t v);

struct AppLayout {
    size_t size = 10000;
    uint32_t headerOfs = 0x100;                                    // where the header is placed
    uint8_t pins[7] = {0x00, 0x04, 0x0E, 0x0D, 0x0C, 0x0E, 0x23};  // img_type..hostSckPortPin
    uint32_t version = 0;
    bool marker = true;
    bool offsetWord = false;  // also write word 0x28 for a header at 0x100
};

// An application image with distinct code bytes, a valid pin-setup checksum and zero CRC fields.
// When the header is not at 0x100, word 0x28 names its offset.
Bytes makeApp(const AppLayout& layout);

// CRC-32 over [0, n) without the four bytes at crcOfs.
uint32_t crcSkipping(const Bytes& image, uint32_t n, uint32_t crcOfs);

// Block-wise XXTEA decryption of an encrypted image or key block with the given key words.
Bytes decryptBlocks(const Bytes& data, const uint32_t* key);

// Key words derived from the first 64 bytes of a key file.
void keyFromFile(const Bytes& keyFile, uint32_t* key);
