// Files and built programs around a virtual board process, shared by the board tests, the
// end-to-end tests and the board figures: where the images and programs are, whole-file reads
// and writes, a temporary directory, the board's fast flash timing, stamping with sblimage, and
// the little-endian and CRC-32 helpers the expected bytes are built with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvt_board {

// Built artefacts.
std::string firmwarePath(const std::string& name);  // build/firmware/<name>
std::string vboardPath();
std::string sblimagePath();

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string readText(const std::string& path);

// A fresh directory, removed with everything in it when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// vboard options for short flash times (the behaviour does not depend on them and the tests run
// faster) and, with `irqOnP0_15`, the I2C image's host IRQ line.
std::vector<std::string> fastFlashArgs(bool irqOnP0_15);

// Stamps `input` with sblimage into `output`; throws when sblimage fails.
void stamp(const std::string& input, const std::string& output);

// Byte-wise reflected CRC-32 (IEEE 802.3).
uint32_t crc32(const uint8_t* p, size_t n);
inline uint32_t crc32(const std::vector<uint8_t>& v) {
    return crc32(v.data(), v.size());
}

// Little-endian words, bounds-checked.
uint32_t le32(const std::vector<uint8_t>& v, size_t at);
void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t value);

}  // namespace qvt_board
