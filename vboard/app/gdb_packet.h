// Framing of the GDB remote serial protocol: `$data#cc` packets, the acknowledgements and the
// interrupt byte, and the hex and binary encodings used inside packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::gdb {

// "$...#cc" with '#', '$', '}' and '*' escaped.
std::string frame(std::string_view data);

// Collects packets from the byte stream a debugger sends.
class PacketReader {
  public:
    struct Event {
        enum Kind { Packet, BadChecksum, Interrupt } kind;
        std::string data;  // a packet's content, binary escapes undone
    };
    void feed(const char* bytes, size_t n);
    std::optional<Event> next();

  private:
    std::string buf_;
};

std::string toHex(const uint8_t* data, size_t n);
std::string toHex(std::string_view text);
// Hex digits to bytes; std::nullopt on an odd count or a non-hex character.
std::optional<std::vector<uint8_t>> fromHex(std::string_view hex);
// A hex number; std::nullopt when empty or not hex.
std::optional<uint64_t> parseHexNumber(std::string_view hex);
// Register value as gdb sends it: little-endian target bytes.
std::string u32Hex(uint32_t v);

}  // namespace vboard::gdb
