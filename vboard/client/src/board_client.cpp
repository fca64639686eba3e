/*
 * Turns each typed call into one request frame on a Unix stream socket and reads its reply before
 * returning. The order of the Writer calls is the layout of the request, and the Reader calls must
 * take the reply's fields in the order the board sends them. Most requests go through callOk(),
 * which throws on any status but Ok, while i2c() uses call() to hand the status back. All calls
 * share one descriptor and replies carry no request number here, so two calls must not overlap.
 */
#include "vboard/board_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace vboard {

using wire::Op;
using wire::Reader;
using wire::Status;
using wire::Writer;

BoardClient::BoardClient(const std::string& socketPath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equality is refused too, because the copy below includes the terminating zero. A sun_path of
    // 108 bytes therefore takes at most 107 characters.
    if (socketPath.size() >= sizeof addr.sun_path) {
        throw BoardError("socket path too long: " + socketPath, Status::BadRequest);
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The destructor does not run when a constructor throws, so a socket that was opened but
        // not connected has to be closed here.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
        throw BoardError("no board at " + socketPath, Status::BadRequest);
    }
}

BoardClient::~BoardClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Returns any status the board sends, without judging it. Only a failed send or receive throws,
// and the BadRequest in that error is set by the client, not received from the board. There is no
// reconnect; a new client is needed.
Status BoardClient::call(Op op, const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply) {
    uint8_t status = 0;
    if (!wire::sendFrame(fd_, static_cast<uint8_t>(op), payload) ||
        !wire::recvFrame(fd_, status, reply)) {
        throw BoardError("board connection lost", Status::BadRequest);
    }
    return static_cast<Status>(status);
}

// For requests where only Ok is useful. The exception carries the board's own status, so a caller
// can still tell one refusal from another.
std::vector<uint8_t> BoardClient::callOk(Op op, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> reply;
    const Status s = call(op, payload, reply);
    if (s != Status::Ok) {
        throw BoardError("board refused request " + std::to_string(static_cast<int>(op)) +
                             " with status " + std::to_string(static_cast<int>(s)),
                         s);
    }
    return reply;
}

std::string BoardClient::version() {
    const auto r = callOk(Op::Info, {});
    Reader in(r);
    // The leading number is read only to move the reader on to the string behind it.
    in.u32();
    return in.str();
}

std::vector<uint8_t> BoardClient::spi(const std::vector<uint8_t>& tx, uint32_t rateHz) {
    // The four pin bytes come before the rate, and a rate of 0 is sent unchanged.
    const auto r = callOk(Op::SpiXfer, Writer()
                                           .u8(wire::kDefaultPin)
                                           .u8(wire::kDefaultPin)
                                           .u8(wire::kDefaultPin)
                                           .u8(wire::kDefaultPin)
                                           .u32(rateHz)
                                           .bytes(tx)
                                           .take());
    return Reader(r).bytes();
}

// A refused transfer is a result here, not an exception; only a lost connection throws. Callers
// must look at the status before using the data.
I2cReply BoardClient::i2c(uint8_t addr7, const std::vector<uint8_t>& tx, uint16_t rxLen,
                          uint16_t options, uint32_t rateHz) {
    std::vector<uint8_t> reply;
    const Status s = call(Op::I2cXfer,
                          Writer()
                              .u8(wire::kDefaultPin)
                              .u8(wire::kDefaultPin)
                              .u8(addr7)
                              .u16(options)
                              .u32(rateHz)
                              .u16(rxLen)
                              .bytes(tx)
                              .take(),
                          reply);
    I2cReply out{s, {}, 0};
    Reader in(reply);
    // The payload's form depends on the status: received bytes for Ok, a position for DataNack.
    // For other statuses it is not decoded, so rx stays empty and nackAt stays 0.
    if (s == Status::Ok) {
        out.rx = in.bytes();
    } else if (s == Status::DataNack) {
        out.nackAt = in.u16();
    }
    return out;
}

uint32_t BoardClient::gpioRead(uint8_t port) {
    const auto r = callOk(Op::GpioRead, Writer().u8(port).take());
    return Reader(r).u32();
}
void BoardClient::gpioOutDir(uint8_t port, uint32_t mask) {
    callOk(Op::GpioOutDir, Writer().u8(port).u32(mask).take());
}
void BoardClient::gpioInDir(uint8_t port, uint32_t mask) {
    callOk(Op::GpioInDir, Writer().u8(port).u32(mask).take());
}
void BoardClient::gpioSet(uint8_t port, uint8_t pin) {
    callOk(Op::GpioSet, Writer().u8(port).u8(pin).take());
}
void BoardClient::gpioClear(uint8_t port, uint8_t pin) {
    callOk(Op::GpioClear, Writer().u8(port).u8(pin).take());
}
void BoardClient::gpioToggle(uint8_t port, uint8_t pin) {
    callOk(Op::GpioToggle, Writer().u8(port).u8(pin).take());
}
// The byte picks the kind of reset: 0 here, 1 in powerOnReset().
void BoardClient::systemReset() {
    callOk(Op::Reset, Writer().u8(0).take());
}
void BoardClient::powerOnReset() {
    callOk(Op::Reset, Writer().u8(1).take());
}
// The three power fault requests share one layout: a mode byte, then two 32-bit numbers. Fields a
// mode has no use for are sent as 0, so the payload keeps its length.
void BoardClient::powerCutAfterFlashOps(uint32_t n) {
    callOk(Op::PowerFault, Writer().u8(1).u32(n).u32(0).take());
}
void BoardClient::powerCutDuringFlashOp(uint32_t n, uint32_t bytesDone) {
    callOk(Op::PowerFault, Writer().u8(2).u32(n).u32(bytesDone).take());
}
void BoardClient::clearPowerFault() {
    callOk(Op::PowerFault, Writer().u8(0).u32(0).u32(0).take());
}
void BoardClient::powerOn() {
    callOk(Op::PowerOn, {});
}

BoardStatus BoardClient::status() {
    const auto r = callOk(Op::Status, {});
    Reader in(r);
    BoardStatus s{};
    // Each read moves the reader forward, so these statements must stay in this order.
    s.powerLost = in.u8() != 0;
    s.lockedUp = in.u8() != 0;
    s.sleeping = in.u8() != 0;
    s.cycle = in.u64();
    s.cpuHz = in.u32();
    return s;
}

void BoardClient::holdPin(uint8_t portPin, PinDrive drive) {
    // The enum's numeric value goes on the wire, so renumbering PinDrive would change the request.
    callOk(Op::HoldPin, Writer().u8(portPin).u8(static_cast<uint8_t>(drive)).take());
}

// A reply holds a bounded number of changes and says whether more remain; the rest is asked
// for from the last cycle received, passing over the changes at that cycle already held.
std::vector<PinEvent> BoardClient::pinRecord(uint8_t portPin, uint64_t sinceCycle) {
    std::vector<PinEvent> out;
    uint64_t since = sinceCycle;
    uint32_t skip = 0;
    for (;;) {
        const auto r = callOk(Op::PinRecord, Writer().u8(portPin).u64(since).u32(skip).take());
        Reader in(r);
        const uint32_t n = in.u32();
        for (uint32_t i = 0; i < n; ++i) {
            PinEvent e{};
            e.cycle = in.u64();
            e.pin = in.u8();
            e.level = in.u8() != 0;
            out.push_back(e);
        }
        const bool more = in.u8() != 0;
        // An empty reply ends the loop even if it claims more, since the same request would
        // otherwise repeat forever. It also ensures that out has a last element below.
        if (!more || n == 0) {
            return out;
        }
        since = out.back().cycle;
        skip = 0;
        // Counts back through everything collected, not just the last reply. With changes at
        // cycles 100, 200 and 200, the next request is since 200, skip 2. If that brings one more
        // at 200, the following one skips 3. Counting only the last reply would give 1 and fetch
        // duplicates.
        for (auto it = out.rbegin(); it != out.rend() && it->cycle == since; ++it) {
            ++skip;
        }
    }
}

std::map<std::string, uint64_t> BoardClient::counters() {
    const auto r = callOk(Op::Counters, {});
    Reader in(r);
    const uint32_t n = in.u32();
    std::map<std::string, uint64_t> out;
    for (uint32_t i = 0; i < n; ++i) {
        // The name is read in its own statement because in out[in.str()] = in.u64() the right side
        // would be evaluated first, taking the number before the name. If a name came twice, the
        // later value would stay.
        std::string name = in.str();
        out[name] = in.u64();
    }
    return out;
}

void BoardClient::flashWrite(uint32_t offset, const std::vector<uint8_t>& data) {
    callOk(Op::FlashWrite, Writer().u32(offset).bytes(data).take());
}

std::vector<uint8_t> BoardClient::flashRead(uint32_t offset, uint32_t length) {
    const auto r = callOk(Op::FlashRead, Writer().u32(offset).u32(length).take());
    // The result is as long as the reply's data; its size is not compared with the requested
    // length.
    return Reader(r).bytes();
}

uint64_t BoardClient::run(uint64_t cycles) {
    const auto r = callOk(Op::Run, Writer().u64(cycles).take());
    return Reader(r).u64();
}

void BoardClient::stop() {
    // The board has to answer Ok before it goes away; a connection that closes without a reply
    // makes this throw.
    callOk(Op::Stop, {});
}

}  // namespace vboard
