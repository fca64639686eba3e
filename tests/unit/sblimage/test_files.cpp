/*
 * Creates and removes test directories, moves whole files in and out of byte vectors, and builds,
 * checksums and decrypts image bytes. Word access goes through get32 and put32, which are
 * little-endian and throw std::out_of_range past the end of the vector. A directory that cannot be
 * created or a file that cannot be opened raises std::runtime_error.
 */
#include "test_files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sl_crc32.h"
#include "sl_xxtea.h"

ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sblimage-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = tmpl;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

uint32_t get32(const Bytes& b, size_t ofs) {
    return uint32_t(b.at(ofs)) | uint32_t(b.at(ofs + 1)) << 8 | uint32_t(b.at(ofs + 2)) << 16 |
           uint32_t(b.at(ofs + 3)) << 24;
}

void put32(Bytes& b, size_t ofs, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.at(ofs + i) = static_cast<uint8_t>(v >> (8 * i));
    }
}

Bytes makeApp(const AppLayout& layout) {
    Bytes b(layout.size);
    for (size_t i = 0; i < b.size(); ++i) {
        // i * 7 repeats every 256 bytes; adding i >> 8 makes neighbouring pages differ, so byte 0
        // is 0 and byte 256 is 1.
        b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    }
    const size_t h = layout.headerOfs;
    if ((h != 0x100 || layout.offsetWord) && b.size() >= 0x2C) {
        put32(b, 0x28, layout.headerOfs);
    }
    if (b.size() < h + 24) {
        return b;
    }
    put32(b, h, layout.marker ? 0xFEEDA5A5u : 0x12345678u);
    uint8_t sum = 0;
    for (int i = 0; i < 7; ++i) {
        b[h + 4 + i] = layout.pins[i];
        sum ^= layout.pins[i];
    }
    // XOR of the seven pin bytes; the default pins give 0x26.
    b[h + 11] = sum;
    put32(b, h + 12, 0);
    put32(b, h + 16, 0);
    put32(b, h + 20, layout.version);
    return b;
}

uint32_t crcSkipping(const Bytes& image, uint32_t n, uint32_t crcOfs) {
    uint32_t reg = crc32Update(SL_CRC32_INIT, image.data(), crcOfs);
    // n must be at least crcOfs, since the first run covers every byte before that offset; at n ==
    // crcOfs + 4 nothing follows the field.
    if (n > crcOfs + 4) {
        reg = crc32Update(reg, image.data() + crcOfs + 4, n - crcOfs - 4);
    }
    return ~reg;
}

Bytes decryptBlocks(const Bytes& data, const uint32_t* key) {
    Bytes out = data;
    // A tail shorter than 512 bytes stays as it is: of 1100 bytes, the last 76 are copied
    // unchanged.
    for (size_t ofs = 0; ofs + 512 <= out.size(); ofs += 512) {
        uint32_t w[128];
        for (size_t i = 0; i < 128; ++i) {
            w[i] = get32(out, ofs + 4 * i);
        }
        xxteaDecryptBlock(w, 128, key);
        for (size_t i = 0; i < 128; ++i) {
            put32(out, ofs + 4 * i, w[i]);
        }
    }
    return out;
}

void keyFromFile(const Bytes& keyFile, uint32_t* key) {
    uint32_t shares[16];
    for (size_t i = 0; i < 16; ++i) {
        shares[i] = get32(keyFile, 4 * i);
    }
    xxteaDeriveKey(shares, key);
}
