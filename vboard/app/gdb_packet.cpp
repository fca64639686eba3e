/*
 * Wraps outgoing text in checksummed packets and recovers packets from incoming bytes, however the
 * connection splits them. feed() only appends to the buffer; next() takes one event at a time off
 * its front and returns std::nullopt when more bytes are needed, so it is called repeatedly after
 * each feed(). The hex helpers keep no state and reject bad digits through hexValue().
 */
#include "gdb_packet.h"

#include <cstdio>

namespace vboard::gdb {

namespace {

// Returns -1 for anything but a hex digit; callers test for it before combining digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// The checksum is the sum modulo 256 of the bytes as sent, escapes included: "OK" is 0x4f + 0x4b =
// 0x9a, giving "$OK#9a".
std::string frame(std::string_view data) {
    std::string out = "$";
    uint8_t sum = 0;
    for (char c : data) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            out += '}';
            sum += '}';
            c = static_cast<char>(c ^ 0x20);
        }
        out += c;
        sum += static_cast<uint8_t>(c);
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum);
    return out + tail;
}

void PacketReader::feed(const char* bytes, size_t n) {
    buf_.append(bytes, n);
}

std::optional<PacketReader::Event> PacketReader::next() {
    for (;;) {
        if (buf_.empty()) {
            return std::nullopt;
        }
        // Only a 0x03 between packets is an interrupt; inside a packet it is data, for instance an
        // escaped '#'.
        if (buf_[0] == '\x03') {
            buf_.erase(0, 1);
            return Event{Event::Interrupt, {}};
        }
        if (buf_[0] != '$') {
            buf_.erase(0, 1);  // acknowledgements and noise between packets
            continue;
        }
        const size_t hash = buf_.find('#');
        // Both checksum digits must have arrived: "$OK#9" has '#' at 3 and 5 bytes, but 6 are
        // needed. The buffer stays as it is for the next call.
        if (hash == std::string::npos || buf_.size() < hash + 3) {
            return std::nullopt;
        }
        uint8_t sum = 0;
        std::string data;
        for (size_t i = 1; i < hash; ++i) {
            sum += static_cast<uint8_t>(buf_[i]);
            // The sum covers the raw bytes, the data the unescaped ones. A '}' right before '#'
            // has nothing to escape and is kept.
            if (buf_[i] == '}' && i + 1 < hash) {
                ++i;
                sum += static_cast<uint8_t>(buf_[i]);
                data += static_cast<char>(buf_[i] ^ 0x20);
            } else {
                data += buf_[i];
            }
        }
        const int hi = hexValue(buf_[hash + 1]);
        const int lo = hexValue(buf_[hash + 2]);
        // Removed before the verdict, so a damaged packet is not read again.
        buf_.erase(0, hash + 3);
        if (hi < 0 || lo < 0 || ((hi << 4) | lo) != sum) {
            return Event{Event::BadChecksum, {}};
        }
        return Event{Event::Packet, std::move(data)};
    }
}

std::string toHex(const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string toHex(std::string_view text) {
    return toHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::optional<std::vector<uint8_t>> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return out;
}

std::optional<uint64_t> parseHexNumber(std::string_view hex) {
    // Sixteen digits fill 64 bits, so the shifts below lose nothing.
    if (hex.empty() || hex.size() > 16) {
        return std::nullopt;
    }
    uint64_t v = 0;
    for (char c : hex) {
        const int d = hexValue(c);
        if (d < 0) {
            return std::nullopt;
        }
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    return v;
}

// 0x12345678 becomes "78563412".
std::string u32Hex(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return toHex(b, 4);
}

}  // namespace vboard::gdb
