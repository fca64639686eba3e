// Small image files written by the tests: ELF32 executables with chosen load segments and Intel
// HEX text with chosen records, so each fault of the loader can be shown with a few bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imgtest {

using Bytes = std::vector<uint8_t>;

struct Segment {
    uint32_t paddr;
    Bytes data;
    uint32_t type = 1;  // PT_LOAD
};

// An ELF32 little-endian ARM executable with one program header per segment, the segments' bytes
// after the headers in order.
Bytes makeElf(const std::vector<Segment>& segments);

// One HEX record ":LLAAAATT<data>CC" with its checksum (plus `checksumDelta`, to break it).
std::string hexRecord(uint8_t type, uint16_t offset, const Bytes& data, int checksumDelta = 0);
// HEX text for the segments (each within one 64 KB page): an extended linear address record
// before each, 16-byte data records, and the end-of-file record.
std::string makeHex(const std::vector<Segment>& segments);

// A slot image of `n` bytes with an image header at 0x100 whose crc_len is `crcLen`.
Bytes withHeader(size_t n, uint32_t crcLen);

void writeFile(const std::string& path, const Bytes& bytes);
void writeText(const std::string& path, const std::string& text);

}  // namespace imgtest
