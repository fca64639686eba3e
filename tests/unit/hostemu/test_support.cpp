/*
 * Builds the byte sequences that the tests use as requests and replies, and turns the bridge's
 * call log back into text that one string comparison can check. The reply builders are stacked on
 * the little-endian and joining helpers, so the byte order is decided in one place. The log and
 * problem renderers read the state of the fake bridge, which all tests share as one instance. A
 * temporary directory completes the set; its lifetime is that of the object that made it.
 */
#include "test_support.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "sl_crc32.h"

namespace hostemu_test {

// Separators go before each byte but the first, so {0xA5, 0x04} gives "A5 04" and an empty input
// gives "".
std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", b[i]);
        s += (i ? " " : "");
        s += buf;
    }
    return s;
}

// Keeps the low 16 bits and drops the rest: 0x0001012C becomes 2C 01.
Bytes le16(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes withCrc(Bytes b) {
    const Bytes crc = le32(crc32Compute(b.data(), b.size()));
    b.insert(b.end(), crc.begin(), crc.end());
    return b;
}

Bytes statusReply(uint8_t cmd, uint32_t status) {
    return concat({{0x55, cmd, 0x04, 0x00}, le32(status)});
}

Bytes dataReply(uint8_t cmd, const Bytes& data, bool corruptCrc) {
    // The length field counts the whole reply: 4 header bytes, the data and 4 CRC bytes. Three
    // data bytes give 11, sent as 0B 00.
    Bytes r = withCrc(concat({{0x55, cmd}, le16(static_cast<uint32_t>(data.size() + 8)), data}));
    if (corruptCrc) {
        // XOR with a nonzero value changes the byte whatever it was, so the CRC is sure to
        // mismatch while length and data stay intact.
        r.back() ^= 0x5A;
    }
    return r;
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // i * 7 alone repeats every 256 bytes; the last term shifts each further block. With seed
        // 3, byte 0 is 3 but byte 256 is 16, so a copy from the wrong block shows up.
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8) * 13);
    }
    return b;
}

std::string trace(const std::vector<fake::Call>& calls, bool withData) {
    std::string s;
    auto add = [&](const std::string& t) {
        s += s.empty() ? "" : " ";
        s += t;
    };
    for (const fake::Call& c : calls) {
        if (c.fn == "GPIO_ReadPort") {
            // A negative result wins over the value. Otherwise bit 2 is the IRQ line: 0x12345674
            // has it set and prints R:H.
            std::string t = c.result < 0 ? "R:E" : ((c.value & 4) ? "R:H" : "R:L");
            // For port reads the mask field is printed as a repeat count, so a run of equal polls
            // stays one item: R:H*3.
            if (c.mask > 1) {
                t += "*" + std::to_string(c.mask);
            }
            add(t);
        } else if (c.fn == "GPIO_ClearPin") {
            add("CLR" + std::to_string(c.port) + "." + std::to_string(c.pin));
        } else if (c.fn == "GPIO_TogglePin") {
            add("TGL" + std::to_string(c.port) + "." + std::to_string(c.pin));
        } else if (c.fn == "GPIO_SetPortOutDir") {
            add("OUT" + std::to_string(c.port) + ":" + std::to_string(c.mask));
        } else if (c.fn == "GPIO_SetPortInDir") {
            add("IN" + std::to_string(c.port) + ":" + std::to_string(c.mask));
        } else if (c.fn == "SPI_Transfer") {
            std::string t = "SPI" + std::to_string(c.txLength);
            if (withData) {
                t += "[" + hex(c.tx) + "]";
            }
            add(t);
        } else if (c.fn == "I2C_FastXfer") {
            char buf[64];
            std::snprintf(buf, sizeof buf, "I2C:w%ur%uo%u@%02X", c.txLength, c.rxLength, c.options,
                          c.address);
            std::string t = buf;
            if (withData && !c.tx.empty()) {
                t += "[" + hex(c.tx) + "]";
            }
            add(t);
        } else {
            // Calls without a format of their own, such as SPI_Reset, appear under their plain
            // name.
            add(c.fn);
        }
    }
    return s;
}

std::string problemReport() {
    std::string s;
    for (const std::string& p : fake::FakeBridge::instance().problems()) {
        s += p + "\n";
    }
    return s;
}

TempDir::TempDir() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("hostemu-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters because an exception
    // leaving a destructor would end the test program.
    std::filesystem::remove_all(dir_, ec);
}

void TempDir::write(const std::string& name, const Bytes& content) const {
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

Bytes TempDir::read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    // A file that cannot be opened yields an empty result, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace hostemu_test
