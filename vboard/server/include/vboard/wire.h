// The virtual board's socket protocol: request and reply frames, shared by the board's server,
// the bridge library's backend and the test client. docs/vboard.md describes the format for
// clients in other languages.
//
// Frame (both directions): u32 length of what follows, then a one-byte code (request: opcode,
// reply: status), then the payload. All numbers little-endian. One reply per request, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::wire {

inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr uint32_t kMaxFrameBytes = 1u << 20;  // larger frames are refused
inline constexpr uint8_t kDefaultPin = 0xFF;          // in a wiring: the board's default
// Connections open at once; one more is closed by the board as soon as it is accepted.
inline constexpr size_t kMaxConnections = 64;
// Records in one PinRecord or FlashLog reply (10 and 18 bytes each), so that the reply fits
// in a frame; a reply that stops there says that more remain.
inline constexpr uint32_t kPinRecordsPerReply = 100'000;
inline constexpr uint32_t kFlashLogRecordsPerReply = 50'000;
// Run requests of this many cycles or more are refused (the clock would wrap).
inline constexpr uint64_t kMaxRunCycles = 1ull << 63;

enum class Op : uint8_t {
    Info = 0x01,        // -> u32 protocol version, str board version
    I2cXfer = 0x10,     // u8 scl, u8 sda, u8 addr7, u16 options, u32 rateHz, u16 rxLen,
                        // bytes tx -> status; bytes rx
    SpiXfer = 0x11,     // u8 sck, u8 mosi, u8 miso, u8 ssel, u32 rateHz, bytes tx -> bytes rx
    GpioRead = 0x20,    // u8 port -> u32 levels
    GpioOutDir = 0x21,  // u8 port, u32 mask
    GpioInDir = 0x22,   // u8 port, u32 mask
    GpioSet = 0x23,     // u8 port, u8 pin
    GpioClear = 0x24,   // u8 port, u8 pin
    GpioToggle = 0x25,  // u8 port, u8 pin
    Reset = 0x30,       // u8 kind (0 system, 1 power-on)
    PowerFault = 0x31,  // u8 mode (0 none, 1 after n ops, 2 during op n), u32 n, u32 bytesDone
    PowerOn = 0x32,     // restores power after a cut
    Status = 0x33,      // -> u8 powerLost, u8 lockedUp, u8 sleeping, u64 cycle, u32 cpuHz
    HoldPin = 0x34,     // u8 portPin, u8 drive (0 none, 1 low, 2 high, 3 pull-up)
    PinRecord = 0x35,   // u8 portPin (0xFF: all), u64 sinceCycle[, u32 skip]
                        // -> u32 n, n x (u64, u8, u8), u8 more
    Counters = 0x36,    // -> u32 n, n x (str name, u64 value)
    FlashWrite = 0x37,  // u32 offset, bytes data
    FlashRead = 0x38,   // u32 offset, u32 length -> bytes data
    Run = 0x39,         // u64 cycles (< kMaxRunCycles): reply once the virtual clock has
                        // advanced that much
    Stop = 0x3A,        // the board flushes its persistent flash and exits
    FlashLog = 0x3B,    // [u32 first] -> u32 n, n x (u8 kind, u32 addr, u32 bytes, u64 cycle,
                        // u8 done), u8 more
};

enum class Status : uint8_t {
    Ok = 0,
    AddrNack = 1,    // I2C: address not acknowledged
    DataNack = 2,    // I2C: a written byte not acknowledged (payload: u16 index)
    Timeout = 3,     // I2C: the slave stretched the clock beyond the board's limit
    BadRequest = 4,  // unknown opcode, malformed payload, argument out of range
    Busy = 5,        // the bus is in use by another transfer
};

class DecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Builds a payload.
class Writer {
  public:
    Writer& u8(uint8_t v) {
        buf_.push_back(v);
        return *this;
    }
    Writer& u16(uint16_t v) { return le(v, 2); }
    Writer& u32(uint32_t v) { return le(v, 4); }
    Writer& u64(uint64_t v) { return le(v, 8); }
    // u32 length + bytes.
    Writer& bytes(const uint8_t* p, size_t n) {
        u32(static_cast<uint32_t>(n));
        buf_.insert(buf_.end(), p, p + n);
        return *this;
    }
    Writer& bytes(const std::vector<uint8_t>& v) { return bytes(v.data(), v.size()); }
    Writer& str(std::string_view s) {
        return bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    const std::vector<uint8_t>& data() const { return buf_; }
    std::vector<uint8_t> take() { return std::move(buf_); }

  private:
    Writer& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
        return *this;
    }
    std::vector<uint8_t> buf_;
};

// Reads a payload; every read checks the remaining length (DecodeError when short).
class Reader {
  public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    explicit Reader(const std::vector<uint8_t>& v) : Reader(v.data(), v.size()) {}
    explicit Reader(std::vector<uint8_t>&&) = delete;  // would read a destroyed temporary

    uint8_t u8() { return static_cast<uint8_t>(le(1)); }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    uint64_t u64() { return le(8); }
    std::vector<uint8_t> bytes() {
        const uint32_t n = u32();
        need(n);
        std::vector<uint8_t> v(p_ + pos_, p_ + pos_ + n);
        pos_ += n;
        return v;
    }
    std::string str() {
        const auto b = bytes();
        return std::string(b.begin(), b.end());
    }
    size_t remaining() const { return n_ - pos_; }
    // Requests carry nothing beyond their fields.
    void end() const {
        if (pos_ != n_) {
            throw DecodeError("trailing bytes");
        }
    }

  private:
    void need(size_t k) const {
        if (n_ - pos_ < k) {
            throw DecodeError("payload too short");
        }
    }
    uint64_t le(int k) {
        need(static_cast<size_t>(k));
        uint64_t v = 0;
        for (int i = 0; i < k; ++i) {
            v |= static_cast<uint64_t>(p_[pos_ + i]) << (8 * i);
        }
        pos_ += static_cast<size_t>(k);
        return v;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// Blocking frame I/O on a stream socket. Both return false when the peer closed the connection
// or the frame is malformed (longer than kMaxFrameBytes, or empty). recvFrame grows `payload`
// with the bytes that arrive, not to the announced length at once.
bool sendFrame(int fd, uint8_t code, const std::vector<uint8_t>& payload);

// The bytes of one frame (length, code, payload); empty when the payload is too long for one.
std::vector<uint8_t> encodeFrame(uint8_t code, const std::vector<uint8_t>& payload);
// The length that a frame's first four bytes announce (code and payload).
uint32_t frameLength(const uint8_t* header);
bool recvFrame(int fd, uint8_t& code, std::vector<uint8_t>& payload);

// The board's default socket: $XDG_RUNTIME_DIR/qvtboard.sock, else /tmp/qvtboard.sock.
std::string defaultSocketPath();

}  // namespace vboard::wire
