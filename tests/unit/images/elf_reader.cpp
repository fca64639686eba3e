/*
 * Reads a 32-bit little-endian ELF image into memory and reduces it to what image tests need: the
 * loadable bytes with their physical addresses, and the named symbols. The file is loaded whole
 * and then addressed by offset. Problems are reported through the error text together with an
 * empty result, so a caller gets either a complete image or none.
 */
#include "elf_reader.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace image_test {

namespace {

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint8_t STT_FUNC = 2;

// Does no range check, so the caller must know that four bytes exist at o. The top byte is widened
// to unsigned first, because 0x80 or more shifted by 24 would not fit an int.
uint32_t get32(const std::vector<uint8_t>& d, size_t o) {
    return d[o] | d[o + 1] << 8 | d[o + 2] << 16 | static_cast<uint32_t>(d[o + 3]) << 24;
}
uint16_t get16(const std::vector<uint8_t>& d, size_t o) {
    return static_cast<uint16_t>(d[o] | d[o + 1] << 8);
}

std::string demangle(const char* name) {
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter. A plain C
    // name such as main is not a mangled name and is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

bool inside(const std::vector<uint8_t>& d, size_t ofs, size_t len) {
    // Subtracting instead of adding avoids overflow: with 100 bytes, offset 90 and length 20, the
    // test is 20 <= 10 and fails.
    return ofs <= d.size() && len <= d.size() - ofs;
}

}  // namespace

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::optional<ElfSymbol> ElfFile::find(const std::string& name) const {
    for (const ElfSymbol& s : symbols) {
        // Demangled functions carry their parameters, so "foo" finds "foo(int)" but not "foobar".
        // Among overloads the first in table order wins.
        if (s.name == name || s.name.rfind(name + "(", 0) == 0) {
            return s;
        }
    }
    return std::nullopt;
}

std::optional<ElfFile> readElf(const std::string& path, std::string& error) {
    const std::vector<uint8_t> d = readFile(path);
    // 52 bytes is the size of the ELF32 header, so the fixed-offset reads below stay inside the
    // data. An unreadable file arrives here empty and fails this test too.
    if (d.size() < 52 ||
        std::memcmp(d.data(),
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        d[4] != 1 || d[5] != 1) {
        error = path + ": not a 32-bit little-endian ELF file";
        return std::nullopt;
    }
    ElfFile elf;
    const uint32_t phoff = get32(d, 28);
    const uint32_t shoff = get32(d, 32);
    const uint16_t phentsize = get16(d, 42), phnum = get16(d, 44);
    const uint16_t shentsize = get16(d, 46), shnum = get16(d, 48);
    if (!inside(d, phoff, size_t{phentsize} * phnum) ||
        !inside(d, shoff, size_t{shentsize} * shnum)) {
        error = path + ": header tables outside the file";
        return std::nullopt;
    }
    for (uint16_t i = 0; i < phnum; ++i) {
        const size_t p = phoff + size_t{i} * phentsize;
        const uint32_t offset = get32(d, p + 4), paddr = get32(d, p + 12),
                       filesz = get32(d, p + 16);
        // A segment without file bytes, such as zero-initialised memory, adds nothing to the
        // image.
        if (get32(d, p) != PT_LOAD || filesz == 0) {
            continue;
        }
        if (!inside(d, offset, filesz)) {
            error = path + ": segment outside the file";
            return std::nullopt;
        }
        elf.segments.push_back({paddr, {d.begin() + offset, d.begin() + offset + filesz}});
    }
    for (uint16_t i = 0; i < shnum; ++i) {
        const size_t s = shoff + size_t{i} * shentsize;
        if (get32(d, s + 4) != SHT_SYMTAB) {
            continue;
        }
        const uint32_t symOfs = get32(d, s + 16), symSize = get32(d, s + 20);
        // The link field of a symbol table is the section index of the string table that holds its
        // names.
        const uint32_t link = get32(d, s + 24);
        const size_t strHdr = shoff + size_t{link} * shentsize;
        const uint32_t strOfs = get32(d, strHdr + 16), strSize = get32(d, strHdr + 20);
        if (link >= shnum || !inside(d, symOfs, symSize) || !inside(d, strOfs, strSize)) {
            error = path + ": symbol table outside the file";
            return std::nullopt;
        }
        for (uint32_t e = symOfs; e + 16 <= symOfs + symSize; e += 16) {
            const uint32_t nameOfs = get32(d, e);
            if (nameOfs >= strSize) {
                continue;
            }
            const char* name = reinterpret_cast<const char*>(d.data() + strOfs + nameOfs);
            // The terminator must lie inside the string table before the name is used as a C
            // string. Unnamed symbols are dropped.
            if (std::memchr(name, 0, strSize - nameOfs) == nullptr || *name == 0) {
                continue;
            }
            // The low four bits of the info byte are the symbol type, the high four its binding:
            // 0x12 is a global function.
            elf.symbols.push_back({demangle(name), get32(d, e + 4), (d[e + 12] & 0xF) == STT_FUNC});
        }
    }
    return elf;
}

}  // namespace image_test
