// Backend of the bridge library that plays the bridge against the virtual board: every call
// is one request on the board's socket (vboard/server/include/vboard/wire.h).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board_link.h"
#include "open_device.h"
#include "qvtbridge.h"
#include "reply_limit.h"
#include "vboard/wire.h"

using qvtbridge::Clock;
using qvtbridge::UniqueFd;
using vboard::wire::Op;
using vboard::wire::Reader;
using vboard::wire::Status;
using vboard::wire::Writer;

namespace {

// The environment is read anew at each call, and a variable that is set but empty counts as unset.
// QVTBRIDGE_GetNumPorts and QVTBRIDGE_Open both ask here, so they reach the same board as long as
// the environment does not change between them.
std::string socketPath() {
    const char* env = std::getenv("QVTBRIDGE_SOCKET");
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return vboard::wire::defaultSocketPath();
}

// One request and its reply within `limit`: the reply status, or nothing when the board went
// away or did not answer in time.
bool exchange(int fd, Op op, const std::vector<uint8_t>& payload, std::chrono::milliseconds limit,
              Status& status, std::vector<uint8_t>& reply) {
    // status is written only on success. After a failure reply may already be resized or partly
    // filled, so callers must not read it.
    uint8_t code = 0;
    if (!qvtbridge::exchangeBy(fd, static_cast<uint8_t>(op), payload, Clock::now() + limit, code,
                               reply)) {
        return false;
    }
    status = static_cast<Status>(code);
    return true;
}

}  // namespace

// One bridge device: its connection to the board and what is needed to make that connection again.
// openDevice fills path, margin and version before handing the device out; after that, requests
// change only fd, and they do so under mu.
struct QvtBridgeDevice {
    std::mutex mu;  // one request/reply at a time on the connection
    UniqueFd fd;
    std::string path;
    std::string version;
    std::chrono::milliseconds margin{qvtbridge::kDefaultReplyMarginMs};

    // -17 when the board is gone or sent no reply within the request's bus time plus the
    // margin (the connection is dropped, since a late reply would be taken for the next
    // request's; the next call reconnects).
    int32_t request(Op op, const std::vector<uint8_t>& payload, std::chrono::milliseconds busTime,
                    Status& status, std::vector<uint8_t>& reply) {
        // The lock covers connecting, sending and receiving, so frames of two threads cannot mix
        // on the stream. The reply deadline is computed after the lock is held, so waiting for
        // another thread's transfer does not use up this request's time.
        std::lock_guard<std::mutex> lock(mu);
        if (!fd.valid()) {
            fd = qvtbridge::connectBoard(path, margin);
        }
        // A failed connect leaves fd at -1, which exchangeBy refuses, so that case also ends in
        // -17. The request is not repeated here: the board may have carried it out before the
        // reply was lost.
        if (!exchange(fd.get(), op, payload, busTime + margin, status, reply)) {
            fd.reset();
            return QVTBRIDGE_ERR_NODEV;
        }
        return 0;
    }
};

// Borrows its device, so the device must stay open while the port is used for transfers. The rate
// is sent with each transfer and also determines how long its reply may take.
struct QvtBridgePort {
    QvtBridgeDevice* dev;
    uint32_t rateHz;
};

extern "C" {

int32_t QVTBRIDGE_GetNumPorts(uint16_t vid, uint16_t pid) {
    if (vid != QVTBRIDGE_VID || pid != QVTBRIDGE_PID) {
        return 0;
    }
    const std::chrono::milliseconds margin = qvtbridge::replyMarginFromEnv();
    // This connection is separate from any open device and closes on return. A listening socket
    // alone is not enough for a count of 1: the board must also answer Info with Ok.
    const UniqueFd fd = qvtbridge::connectBoard(socketPath(), margin);
    if (!fd.valid()) {
        return 0;
    }
    Status st{};
    std::vector<uint8_t> reply;
    return exchange(fd.get(), Op::Info, {}, margin, st, reply) && st == Status::Ok ? 1 : 0;
}

QVTBRIDGE_HANDLE QVTBRIDGE_Open(uint32_t index) {
    if (index != 0) {
        return nullptr;
    }
    return qvtbridge::openDevice(socketPath());
}

}  // extern "C"

// The first request makes the connection, since fd starts out invalid. Until release() passes
// ownership to the caller, each failing return deletes the device and closes its socket.
QVTBRIDGE_HANDLE qvtbridge::openDevice(const std::string& path) {
    auto dev = std::make_unique<QvtBridgeDevice>();
    dev->path = path;
    dev->margin = qvtbridge::replyMarginFromEnv();
    Status st{};
    std::vector<uint8_t> reply;
    if (dev->request(Op::Info, {}, {}, st, reply) != 0 || st != Status::Ok) {
        return nullptr;
    }
    try {
        Reader in(reply);
        // The leading 32-bit value is read only to step over it, because the version string comes
        // after it.
        in.u32();
        dev->version = in.str();
    } catch (const vboard::wire::DecodeError&) {
        return nullptr;
    }
    return dev.release();
}

extern "C" {

// The text belongs to the device, so the pointer must not be freed by the caller or used after
// QVTBRIDGE_Close.
const char* QVTBRIDGE_GetVersion(QVTBRIDGE_HANDLE dev) {
    return dev != nullptr ? dev->version.c_str() : "";
}

void QVTBRIDGE_Close(QVTBRIDGE_HANDLE dev) {
    delete dev;
}

QVTBRIDGE_PORT I2C_Open(QVTBRIDGE_HANDLE dev, const BridgeI2cConfig* config, uint32_t portIndex) {
    // Opening sends nothing to the board; it checks the arguments and records the rate. The upper
    // limit itself is still accepted.
    if (dev == nullptr || config == nullptr || portIndex != 0 || config->clockRate == 0 ||
        config->clockRate > 5'000'000) {
        return nullptr;
    }
    return new QvtBridgePort{dev, config->clockRate};
}

QVTBRIDGE_PORT SPI_Open(QVTBRIDGE_HANDLE dev, const BridgeSpiConfig* config, uint32_t portIndex) {
    if (dev == nullptr || config == nullptr || portIndex != 0 || config->busSpeed == 0 ||
        config->busSpeed > 30'000'000) {
        return nullptr;
    }
    return new QvtBridgePort{dev, config->busSpeed};
}

int32_t I2C_FastXfer(QVTBRIDGE_PORT port, BridgeI2cXfer* xfer) {
    // A buffer is required only when its length is above 0. Addresses above 0x7F are refused here,
    // before the cast to one byte could cut them to a different address.
    if (port == nullptr || xfer == nullptr || xfer->slaveAddr > 0x7F ||
        (xfer->txLength > 0 && xfer->txBuff == nullptr) ||
        (xfer->rxLength > 0 && xfer->rxBuff == nullptr)) {
        return QVTBRIDGE_ERR_FAIL;
    }
    Writer w;
    w.u8(vboard::wire::kDefaultPin)
        .u8(vboard::wire::kDefaultPin)
        .u8(static_cast<uint8_t>(xfer->slaveAddr))
        .u16(xfer->options)
        .u32(port->rateHz)
        .u16(xfer->rxLength)
        .bytes(xfer->txBuff, xfer->txLength);
    Status st{};
    std::vector<uint8_t> reply;
    const auto busTime = qvtbridge::i2cBusTime(port->rateHz, xfer->txLength, xfer->rxLength);
    if (const int32_t r = port->dev->request(Op::I2cXfer, w.take(), busTime, st, reply); r != 0) {
        return r;
    }
    // Only a time-out reported by the board gives -32; a board that stays silent has already led
    // to -17 above.
    if (st == Status::Timeout) {
        return QVTBRIDGE_ERR_TIMEOUT;
    }
    if (st != Status::Ok) {
        return QVTBRIDGE_ERR_FAIL;
    }
    try {
        const std::vector<uint8_t> rx = Reader(reply).bytes();
        // The length is compared before the copy, so a longer reply cannot run past the caller's
        // buffer.
        if (rx.size() != xfer->rxLength) {
            return QVTBRIDGE_ERR_FAIL;
        }
        std::memcpy(xfer->rxBuff, rx.data(), rx.size());
    } catch (const vboard::wire::DecodeError&) {
        return QVTBRIDGE_ERR_FAIL;
    }
    // Writing 2 bytes and reading 6 returns 8. With both lengths 0 the sum would be 0, which
    // callers read as failure, so 1 is returned instead.
    const int32_t moved = static_cast<int32_t>(xfer->txLength) + xfer->rxLength;
    return moved > 0 ? moved : 1;  // an address probe that was acknowledged
}

int32_t SPI_Transfer(QVTBRIDGE_PORT port, BridgeSpiXfer* xfer) {
    // Success returns the length, so a transfer of 0 bytes could not be told from a failure.
    if (port == nullptr || xfer == nullptr || xfer->length == 0) {
        return QVTBRIDGE_ERR_FAIL;
    }
    Writer w;
    w.u8(vboard::wire::kDefaultPin)
        .u8(vboard::wire::kDefaultPin)
        .u8(vboard::wire::kDefaultPin)
        .u8(vboard::wire::kDefaultPin)
        .u32(port->rateHz);
    if (xfer->txBuff != nullptr) {
        w.bytes(xfer->txBuff, xfer->length);
    } else {
        w.bytes(std::vector<uint8_t>(xfer->length, 0));  // no data: zeros go out
    }
    Status st{};
    std::vector<uint8_t> reply;
    const auto busTime = qvtbridge::spiBusTime(port->rateHz, xfer->length);
    if (const int32_t r = port->dev->request(Op::SpiXfer, w.take(), busTime, st, reply); r != 0) {
        return r;
    }
    if (st != Status::Ok) {
        return QVTBRIDGE_ERR_FAIL;
    }
    try {
        const std::vector<uint8_t> rx = Reader(reply).bytes();
        if (rx.size() != xfer->length) {
            return QVTBRIDGE_ERR_FAIL;
        }
        // The board's bytes are checked for length even when the caller passes no receive buffer;
        // then they are dropped.
        if (xfer->rxBuff != nullptr) {
            std::memcpy(xfer->rxBuff, rx.data(), rx.size());
        }
    } catch (const vboard::wire::DecodeError&) {
        return QVTBRIDGE_ERR_FAIL;
    }
    return xfer->length;
}

// The board's bus master finishes or times out every transfer; nothing is left to recover.
void I2C_Reset(QVTBRIDGE_PORT) {}
void SPI_Reset(QVTBRIDGE_PORT) {}
// Frees only the port record. The device and its connection stay open for other ports and for GPIO
// calls.
void I2C_Close(QVTBRIDGE_PORT port) {
    delete port;
}
void SPI_Close(QVTBRIDGE_PORT port) {
    delete port;
}

namespace {

// `payload` starts with the port byte.
int32_t gpioRequest(QVTBRIDGE_HANDLE dev, Op op, uint8_t port, const std::vector<uint8_t>& payload,
                    std::vector<uint8_t>& reply) {
    if (dev == nullptr || port > 1) {
        return QVTBRIDGE_ERR_FAIL;
    }
    Status st{};
    // A GPIO call has no bus time, so the margin alone limits the wait for its reply.
    if (const int32_t r = dev->request(op, payload, {}, st, reply); r != 0) {
        return r;
    }
    return st == Status::Ok ? 0 : QVTBRIDGE_ERR_FAIL;
}

// The pin is checked here and the port in gpioRequest, so a bad number returns -1 without reaching
// the board.
int32_t gpioPin(QVTBRIDGE_HANDLE dev, Op op, uint8_t port, uint8_t pin) {
    if (pin > 31) {
        return QVTBRIDGE_ERR_FAIL;
    }
    std::vector<uint8_t> reply;
    return gpioRequest(dev, op, port, Writer().u8(port).u8(pin).take(), reply);
}

}  // namespace

int32_t GPIO_ReadPort(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t* value) {
    if (value == nullptr) {
        return QVTBRIDGE_ERR_FAIL;
    }
    std::vector<uint8_t> reply;
    const int32_t r = gpioRequest(dev, Op::GpioRead, port, Writer().u8(port).take(), reply);
    if (r != 0) {
        return r;
    }
    // If decoding throws, the assignment does not take place, so *value keeps its old content on
    // failure.
    try {
        *value = Reader(reply).u32();
    } catch (const vboard::wire::DecodeError&) {
        return QVTBRIDGE_ERR_FAIL;
    }
    return 0;
}

// The mask goes out unchanged, and only the reply's status decides the result.
int32_t GPIO_SetPortOutDir(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t mask) {
    std::vector<uint8_t> reply;
    return gpioRequest(dev, Op::GpioOutDir, port, Writer().u8(port).u32(mask).take(), reply);
}

int32_t GPIO_SetPortInDir(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t mask) {
    std::vector<uint8_t> reply;
    return gpioRequest(dev, Op::GpioInDir, port, Writer().u8(port).u32(mask).take(), reply);
}

int32_t GPIO_SetPin(QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin) {
    return gpioPin(dev, Op::GpioSet, port, pin);
}

int32_t GPIO_ClearPin(QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin) {
    return gpioPin(dev, Op::GpioClear, port, pin);
}

int32_t GPIO_TogglePin(QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin) {
    return gpioPin(dev, Op::GpioToggle, port, pin);
}

}  // extern "C"
