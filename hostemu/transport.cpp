#include "transport.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "le_bytes.h"

namespace {

constexpr uint8_t SPI_SELECT_PORT = 0;  // port 0 pin 15 is driven low before SPI exchanges
constexpr uint8_t SPI_SELECT_PIN = 15;
constexpr uint8_t ERR_LED_PORT = 0;  // port 0 pin 8 is toggled after a failed port read
constexpr uint8_t ERR_LED_PIN = 8;
constexpr uint16_t SPI_XFER_OPTIONS = 0x0F00;
constexpr uint16_t I2C_TARGET_OPTIONS = 1;
constexpr unsigned SH_POLL_PAUSE_MS = 2;

}  // namespace

uint32_t Transport::readIrqPort() {
    int32_t res = 0;
    return readIrqPort(res);
}

uint32_t Transport::readIrqPort(int32_t& res) {
    uint32_t value = 0;
    res = checked(GPIO_ReadPort(ctx_.device, HOST_IRQ_PORT, &value));
    if (res < 0) {
        out_.print("err %d \n", res);
        GPIO_TogglePin(ctx_.device, ERR_LED_PORT, ERR_LED_PIN);
        value = 0;
    }
    return value;
}

int32_t Transport::checked(int32_t res) {
    if (boardGone(res)) {
        out_.error("hostemu: the board does not answer (bridge result %d); command stopped\n", res);
    }
    return res;
}

int32_t Transport::spiXfer(const uint8_t* tx, uint16_t length, uint8_t* rx) {
    BridgeSpiXfer xfer{length, SPI_XFER_OPTIONS, tx, rx};
    std::lock_guard lock(ctx_.busLock);
    const int32_t res = checked(SPI_Transfer(ctx_.spiPort, &xfer));
    if (res == HOST_ERR_TIMEOUT) {
        SPI_Reset(ctx_.spiPort);
    }
    return res;
}

int32_t Transport::i2cXfer(const uint8_t* tx, uint16_t txLength, uint8_t* rx, uint16_t rxLength,
                           uint16_t options, uint16_t address) {
    BridgeI2cXfer xfer{txLength, rxLength, options, address, tx, rx};
    std::lock_guard lock(ctx_.busLock);
    const int32_t res = checked(I2C_FastXfer(ctx_.i2cPort, &xfer));
    if (res == HOST_ERR_TIMEOUT) {
        I2C_Reset(ctx_.i2cPort);
    }
    return res;
}

int32_t Transport::targetTransfer(const uint8_t* tx, uint16_t txLength, uint8_t* rx,
                                  uint16_t rxLength) {
    if (ctx_.busSelect == BUS_I2C) {
        return i2cXfer(tx, txLength, rx, rxLength, I2C_TARGET_OPTIONS, TARGET_I2C_ADDR);
    }
    if (ctx_.busSelect != BUS_SPI) {
        return 0;
    }
    if (tx != nullptr) {
        // A write receives into the dummy buffer unless the caller wants the bytes.
        if (rx == nullptr && txLength > ctx_.dummy.size()) {
            return QVTBRIDGE_ERR_FAIL;
        }
        return spiXfer(tx, txLength, rx != nullptr ? rx : ctx_.dummy.data());
    }
    if (rxLength > ctx_.dummy.size()) {
        return QVTBRIDGE_ERR_FAIL;
    }
    return spiXfer(ctx_.dummy.data(), rxLength, rx);
}

int32_t Transport::selectSpiTarget() {
    return checked(GPIO_ClearPin(ctx_.device, SPI_SELECT_PORT, SPI_SELECT_PIN));
}

bool Transport::waitExpired(int64_t startSecond) {
    // Whole seconds: the wait lasts more than one and at most two seconds.
    return clock_.nowSeconds() - startSecond > 1;
}

int32_t Transport::timedOut() {
    out_.print("Timeout!\r\n");
    return HOST_ERR_TIMEOUT;
}

int32_t Transport::drainStaleResponses(uint8_t* response, uint16_t responseLength) {
    // A response left over from an earlier request would be taken for this one's. A drain read
    // that fails otherwise ends the draining; a line that stays low (the host driving it after
    // 'f', or a target that keeps it asserted) ends the exchange like an unanswered request.
    const int64_t start = clock_.nowSeconds();
    int32_t res = 0;
    for (int reads = 0;; ++reads) {
        const bool low = irqAsserted(res);
        if (bridgeCallFailed(res)) {
            return res;
        }
        if (!low) {
            break;
        }
        if (reads == SBL_STALE_READS_MAX || waitExpired(start)) {
            return timedOut();
        }
        res = targetTransfer(nullptr, 0, response, responseLength);
        if (bridgeCallFailed(res)) {
            return res;
        }
        if (res <= 0) {
            break;
        }
    }
    if (res = selectSpiTarget(); bridgeCallFailed(res)) {
        return res;
    }
    const bool low = irqAsserted(res);
    if (bridgeCallFailed(res)) {
        return res;
    }
    if (low) {
        if (res = targetTransfer(nullptr, 0, response, responseLength); bridgeCallFailed(res)) {
            return res;
        }
        if (res = selectSpiTarget(); bridgeCallFailed(res)) {
            return res;
        }
    }
    return 0;
}

int32_t Transport::sblExchange(const uint8_t* request, uint16_t requestLength, uint8_t* response,
                               uint16_t responseLength) {
    if (ctx_.busSelect == BUS_SPI) {
        if (const int32_t res = drainStaleResponses(response, responseLength); res != 0) {
            return res;
        }
    }
    // The write's result counts only when the bridge failed: the IRQ line tells the rest.
    if (const int32_t res = targetTransfer(request, requestLength, nullptr, 0);
        bridgeCallFailed(res)) {
        return res;
    }
    const int64_t start = clock_.nowSeconds();
    for (;;) {
        int32_t res = 0;
        if (irqAsserted(res)) {
            // A read that failed otherwise counts as the line low: the response read follows.
            return bridgeCallFailed(res) ? res
                                         : targetTransfer(nullptr, 0, response, responseLength);
        }
        if (waitExpired(start)) {
            return timedOut();
        }
    }
}

int32_t Transport::shExchange(const uint8_t* command, uint16_t commandLength, uint8_t* reply,
                              uint16_t replyLength, uint16_t options) {
    if (ctx_.busSelect == BUS_I2C) {
        return i2cXfer(command, commandLength, reply, replyLength, options, TARGET_I2C_ADDR);
    }
    if (ctx_.busSelect == BUS_SPI) {
        // On SPI a command always waits for and reads its reply.
        if (replyLength == 0) {
            uint8_t ignored = 0;
            return shSpiExchange(command, commandLength, &ignored, 1);
        }
        return shSpiExchange(command, commandLength, reply, replyLength);
    }
    return 0;
}

int32_t Transport::shSpiExchange(const uint8_t* command, uint16_t commandLength, uint8_t* reply,
                                 uint16_t replyMax) {
    if (commandLength > SH_SPI_BUFF_SZ) {
        out_.error("hostemu: sensor-hub command of %u bytes exceeds %zu\n", commandLength,
                   SH_SPI_BUFF_SZ);
        return QVTBRIDGE_ERR_FAIL;
    }
    std::array<uint8_t, SH_SPI_BUFF_SZ> txBuff{};
    std::array<uint8_t, SH_SPI_BUFF_SZ> scratch{};
    if (commandLength > 0) {
        std::memcpy(txBuff.data(), command, commandLength);
    }

    // Data the target announced are read by the capture thread; while they wait (capture off)
    // the line stays low, and the wait for it to go idle ends like the other exchanges' waits.
    std::unique_lock lock(ctx_.busLock, std::defer_lock);
    const int64_t start = clock_.nowSeconds();
    int32_t res = 0;
    for (;;) {
        for (;;) {
            const bool low = irqAsserted(res);
            if (bridgeCallFailed(res)) {
                return res;
            }
            if (!low) {
                break;
            }
            if (waitExpired(start)) {
                return timedOut();
            }
            clock_.sleepMs(SH_POLL_PAUSE_MS);
        }
        lock.lock();
        if (res = selectSpiTarget(); bridgeCallFailed(res)) {
            return res;
        }
        const bool low = irqAsserted(res);
        if (bridgeCallFailed(res)) {
            return res;
        }
        if (!low) {
            break;
        }
        lock.unlock();
    }

    res = spiXfer(txBuff.data(), commandLength, scratch.data());
    if (res <= 0) {
        return res;
    }
    // busLock stays held while the reply is awaited, so the capture thread cannot take it.
    const int64_t sent = clock_.nowSeconds();
    for (;;) {
        const bool low = irqAsserted(res);
        if (bridgeCallFailed(res)) {
            return res;
        }
        if (low) {
            break;
        }
        if (waitExpired(sent)) {
            return timedOut();
        }
        clock_.sleepMs(SH_POLL_PAUSE_MS);
    }
    txBuff.fill(0);
    std::array<uint8_t, 4> header{};
    res = spiXfer(txBuff.data(), static_cast<uint16_t>(header.size()), header.data());
    if (res <= 0) {
        return res;
    }
    const uint16_t announced = load16le(&header[2]);
    // The payload buffer holds 256 bytes; a longer announcement is clamped to it.
    const uint16_t payloadLength = std::min<uint16_t>(announced, SH_SPI_BUFF_SZ);
    if (announced > SH_SPI_BUFF_SZ) {
        out_.error("hostemu: reply of %u bytes clamped to %zu\n", announced, SH_SPI_BUFF_SZ);
    }
    if (payloadLength > 0) {
        res = spiXfer(txBuff.data(), payloadLength, scratch.data());
        if (res <= 0) {
            return res;
        }
    }
    const uint16_t copyLength = std::min(replyMax, payloadLength);
    if (copyLength > 0 && reply != nullptr) {
        std::memcpy(reply, scratch.data(), copyLength);
    }
    return res;
}

int32_t Transport::i2cProbeRead(uint16_t address, uint8_t* value) {
    return i2cXfer(nullptr, 0, value, 1, 0, address);
}
