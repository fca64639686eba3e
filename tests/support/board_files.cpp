/*
 * Gives board tests their file paths, whole-file access, scratch directories, image stamping and
 * checksum helpers. Program and firmware locations are fixed at build time through macros. Binary
 * reads and writes, directory creation and stamping report failure by throwing, so a test stops
 * there instead of going on with bad data. Stamping runs a separate program on files, so its input
 * must be on disk first.
 */
#include "board_files.h"

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "vboard/board_process.h"

namespace qvt_board {

namespace {

std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            // Bits leave at the low end: index 128 shifts down to 1 in seven steps, and the eighth
            // makes the entry 0xEDB88320.
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        }
        t[i] = c;
    }
    return t;
}

}  // namespace

std::string firmwarePath(const std::string& name) {
    return std::string(QVT_BOARD_FILES_FW_DIR) + "/" + name;
}
std::string vboardPath() {
    return QVT_BOARD_FILES_VBOARD;
}
std::string sblimagePath() {
    return QVT_BOARD_FILES_SBLIMAGE;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A file that cannot be opened yields an empty string, not an exception as in readFile.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvt-board-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> fastFlashArgs(bool irqOnP0_15) {
    std::vector<std::string> a = {"--erase-us", "100",          "--page-erase-us",
                                  "100",        "--program-us", "20"};
    if (irqOnP0_15) {
        a.insert(a.end(), {"--irq", "P0_15"});
    }
    return a;
}

void stamp(const std::string& input, const std::string& output) {
    std::string err;
    const int st = vboard::runToExit(sblimagePath(), {input, output}, err);
    if (st != 0) {
        throw std::runtime_error("sblimage failed (" + std::to_string(st) + "): " + err);
    }
}

uint32_t crc32(const uint8_t* p, size_t n) {
    // Built once, on the first call.
    static const std::array<uint32_t, 256> table = makeCrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    }
    // With n of 0 the inversion gives 0.
    return ~c;
}

uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
    // Bytes 78 56 34 12 (hex) read as 0x12345678.
    return static_cast<uint32_t>(v.at(at)) | static_cast<uint32_t>(v.at(at + 1)) << 8 |
           static_cast<uint32_t>(v.at(at + 2)) << 16 | static_cast<uint32_t>(v.at(at + 3)) << 24;
}

void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // The vector is never grown; at() throws when a byte lies past its end, with earlier bytes
        // already written.
        v.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace qvt_board
