/*
 * Builds the input files for the image loader tests in memory and writes them to disk. The same
 * segment list can be turned into a minimal ELF or into Intel HEX text, so a test can compare how
 * both formats are placed. Multi-byte ELF and header fields go through the little-endian put
 * helpers, which write into space that must already exist. The write helpers throw on failure, so
 * a bad disk write does not pass for a loader fault.
 */
#include "image_files.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace imgtest {
namespace {

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

}  // namespace

Bytes makeElf(const std::vector<Segment>& segments) {
    constexpr size_t kEhdr = 52;
    constexpr size_t kPhdr = 32;
    // Space for all headers is reserved first, zero-filled, so the segment data can be appended
    // behind them.
    Bytes elf(kEhdr + kPhdr * segments.size());
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    put16(elf, 16, 2);   // ET_EXEC
    put16(elf, 18, 40);  // EM_ARM
    put32(elf, 20, 1);
    put32(elf, 24, 0x2125);
    put32(elf, 28, kEhdr);
    put16(elf, 40, kEhdr);
    put16(elf, 42, kPhdr);
    put16(elf, 44, static_cast<uint32_t>(segments.size()));
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        const size_t ph = kEhdr + kPhdr * i;
        put32(elf, ph, s.type);
        // Read before the data is appended, so the current size is the file offset at which this
        // segment's bytes will start.
        put32(elf, ph + 4, static_cast<uint32_t>(elf.size()));
        put32(elf, ph + 8, s.paddr + 0x10000000u);  // virtual address: not where it loads
        put32(elf, ph + 12, s.paddr);
        put32(elf, ph + 16, static_cast<uint32_t>(s.data.size()));
        put32(elf, ph + 20, static_cast<uint32_t>(s.data.size()));
        put32(elf, ph + 24, 5);
        elf.insert(elf.end(), s.data.begin(), s.data.end());
    }
    return elf;
}

std::string hexRecord(uint8_t type, uint16_t offset, const Bytes& data, int checksumDelta) {
    Bytes rec = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                 static_cast<uint8_t>(offset), type};
    rec.insert(rec.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : rec) {
        sum = static_cast<uint8_t>(sum + b);
    }
    // The checksum makes all record bytes add up to 0 modulo 256: the end record 00 00 00 01 gets
    // FF. A non-zero delta gives a wrong checksum on purpose.
    rec.push_back(static_cast<uint8_t>(-sum + checksumDelta));
    std::string line = ":";
    char two[3];
    for (uint8_t b : rec) {
        std::snprintf(two, sizeof two, "%02X", b);
        line += two;
    }
    return line + "\n";
}

std::string makeHex(const std::vector<Segment>& segments) {
    std::string text;
    for (const Segment& s : segments) {
        for (size_t i = 0; i < s.data.size(); i += 16) {
            const uint32_t addr = s.paddr + static_cast<uint32_t>(i);
            // The upper address half is written only once per segment, so a segment must not cross
            // a 64 KB boundary; the 16-bit offset would wrap to the start of the same page.
            if (i == 0) {
                text += hexRecord(
                    0x04, 0, {static_cast<uint8_t>(addr >> 24), static_cast<uint8_t>(addr >> 16)});
            }
            const size_t n = std::min<size_t>(16, s.data.size() - i);
            text += hexRecord(0x00, static_cast<uint16_t>(addr),
                              Bytes(s.data.begin() + i, s.data.begin() + i + n));
        }
    }
    return text + hexRecord(0x01, 0, {});
}

// The size must be at least 0x110, because crc_len is written at 0x10C to 0x10F without a check.
Bytes withHeader(size_t n, uint32_t crcLen) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    put32(b, 0x100, 0xFEEDA5A5u);
    put32(b, 0x10C, crcLen);
    return b;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers both
    // opening and writing.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace imgtest
