// Minimal reader of the 32-bit little-endian ELF files the firmware build writes: load segments
// and symbols, enough to check the flat images against their ELF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace image_test {

struct ElfSegment {
    uint32_t loadAddr;
    std::vector<uint8_t> bytes;
};

struct ElfSymbol {
    std::string name;  // demangled for C++ names
    uint32_t value;
    bool function;
};

struct ElfFile {
    std::vector<ElfSegment> segments;
    std::vector<ElfSymbol> symbols;
    // First symbol whose (demangled) name equals `name` or starts with `name(`.
    std::optional<ElfSymbol> find(const std::string& name) const;
};

// Empty optional with `error` set when the file cannot be read or is not such an ELF.
std::optional<ElfFile> readElf(const std::string& path, std::string& error);

std::vector<uint8_t> readFile(const std::string& path);

}  // namespace image_test
