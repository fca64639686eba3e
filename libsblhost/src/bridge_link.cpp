// The Link over the bridge library: one bridge device per board socket, with the port of the
// chosen bus.
#include <vector>

#include "qvtbridge.h"
#include "qvtbridge_board.h"
#include "sblhost/link.h"

namespace sblhost {
namespace {

// Carries bytes between the host and one boot loader by turning each Link call into one bridge
// library call. openBridgeLink opens the board and the port of the chosen bus, sets up the GPIO
// lines and hands both handles to a BridgeLink, which closes them when destroyed. A write or read
// is a single transfer on that port, while the IRQ line is sampled separately through the board
// handle, so the caller decides when an answer is ready to be read.
constexpr uint32_t kSpiSpeedHz = 2'000'000;
constexpr uint32_t kSpiOptions = 0x00031E07;
constexpr uint16_t kSpiXferOptions = 0x0F00;
constexpr uint32_t kI2cClockHz = 400'000;
constexpr uint16_t kI2cTargetOptions = 1;  // write and read as separate transactions
constexpr uint16_t kTargetI2cAddr = 0x18;
constexpr uint8_t kIrqPort = 1;  // bridge port 1 pin 2 is the target's IRQ line
constexpr uint32_t kIrqMask = 1u << 2;
constexpr uint8_t kSpiSelectPort = 0;  // driven low before SPI traffic, as the host does
constexpr uint8_t kSpiSelectPin = 15;

class BridgeLink final : public Link {
  public:
    BridgeLink(QVTBRIDGE_HANDLE dev, QVTBRIDGE_PORT port, Bus bus)
        : dev_(dev), port_(port), bus_(bus) {}
    // Closes the port before the device it was opened on. bus_ picks the close call, so it must
    // name the bus whose open call produced port_.
    ~BridgeLink() override {
        if (bus_ == Bus::Spi) {
            SPI_Close(port_);
        } else {
            I2C_Close(port_);
        }
        QVTBRIDGE_Close(dev_);
    }
    BridgeLink(const BridgeLink&) = delete;
    BridgeLink& operator=(const BridgeLink&) = delete;

    Bus bus() const override { return bus_; }

    int32_t write(const uint8_t* tx, size_t n) override {
        // The transfer structs hold 16-bit lengths: without this check 65536 would be cast to 0.
        if (n == 0 || n > 0xFFFF) {
            return kLinkFailed;
        }
        if (bus_ == Bus::Spi) {
            // SPI clocks in a byte for each byte sent, so the transfer needs a receive buffer of n
            // bytes even though its content is dropped.
            scratch_.resize(n);
            BridgeSpiXfer x{static_cast<uint16_t>(n), kSpiXferOptions, tx, scratch_.data()};
            return SPI_Transfer(port_, &x);
        }
        BridgeI2cXfer x{static_cast<uint16_t>(n), 0,  kI2cTargetOptions,
                        kTargetI2cAddr,           tx, nullptr};
        return I2C_FastXfer(port_, &x);
    }

    int32_t read(uint8_t* rx, size_t n) override {
        if (n == 0 || n > 0xFFFF) {
            return kLinkFailed;
        }
        if (bus_ == Bus::Spi) {
            zeros_.assign(n, 0);
            BridgeSpiXfer x{static_cast<uint16_t>(n), kSpiXferOptions, zeros_.data(), rx};
            return SPI_Transfer(port_, &x);
        }
        BridgeI2cXfer x{0, static_cast<uint16_t>(n), kI2cTargetOptions, kTargetI2cAddr, nullptr,
                        rx};
        return I2C_FastXfer(port_, &x);
    }

    int32_t irqLow(bool& low) override {
        uint32_t v = 0;
        const int32_t r = GPIO_ReadPort(dev_, kIrqPort, &v);
        // A failed read leaves low false, so it can't pass for a waiting answer. With mask 4, a
        // port value of 0 gives low true and 4 gives false.
        low = r >= 0 && (v & kIrqMask) == 0;
        // A read result of 0 counts as success here but as failure under the Link convention,
        // hence the fixed 1.
        return r < 0 ? r : 1;
    }

  private:
    QVTBRIDGE_HANDLE dev_;
    QVTBRIDGE_PORT port_;
    Bus bus_;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> zeros_;
};

}  // namespace

std::unique_ptr<Link> openBridgeLink(const std::string& socketPath, Bus bus) {
    QVTBRIDGE_HANDLE dev = QVTBRIDGE_OpenBoard(socketPath.c_str());
    if (dev == nullptr) {
        return nullptr;
    }
    QVTBRIDGE_PORT port = nullptr;
    if (bus == Bus::Spi) {
        const BridgeSpiConfig cfg{kSpiSpeedHz, kSpiOptions};
        port = SPI_Open(dev, &cfg, 0);
    } else {
        const BridgeI2cConfig cfg{kI2cClockHz, 0};
        port = I2C_Open(dev, &cfg, 0);
    }
    if (port == nullptr) {
        // No BridgeLink owns the device yet, so it has to be closed by hand here.
        QVTBRIDGE_Close(dev);
        return nullptr;
    }
    // The IRQ line is an input of the bridge; SPI exchanges start with the select pin low.
    GPIO_SetPortInDir(dev, kIrqPort, kIrqMask);
    if (bus == Bus::Spi) {
        GPIO_ClearPin(dev, kSpiSelectPort, kSpiSelectPin);
    }
    return std::make_unique<BridgeLink>(dev, port, bus);
}

}  // namespace sblhost
