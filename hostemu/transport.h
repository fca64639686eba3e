// Bus transport between the console features and the bridge library: IRQ line reading, raw
// transfers on the selected bus, and the two paced exchanges (boot loader and sensor hub).
// Every transfer returns the last bridge result: above 0 success, HOST_ERR_TIMEOUT time-out.
#pragma once

#include <cstdint>

#include "bridge_context.h"
#include "console_output.h"
#include "host_clock.h"

inline constexpr int32_t HOST_ERR_TIMEOUT = QVTBRIDGE_ERR_TIMEOUT;
inline constexpr uint16_t TARGET_I2C_ADDR = 0x18;

inline constexpr uint8_t HOST_IRQ_PORT = 1;  // bridge GPIO port 1 pin 2: the target's IRQ line
inline constexpr uint8_t HOST_IRQ_PIN = 2;
inline constexpr uint32_t HOST_IRQ_MASK = 1u << HOST_IRQ_PIN;

inline constexpr size_t SH_SPI_BUFF_SZ = 256;  // largest sensor-hub command and reply payload

class Transport {
  public:
    Transport(BridgeContext& ctx, ConsoleOutput& out, HostClock& clock)
        : ctx_(ctx), out_(out), clock_(clock) {}

    BridgeContext& context() { return ctx_; }

    // Value of bridge GPIO port 1; a failed read reports itself and counts as 0 (line low).
    uint32_t readIrqPort();
    // True when the target drives the IRQ line low (a response or data is ready).
    bool irqAsserted() { return (readIrqPort() & HOST_IRQ_MASK) == 0; }

    int32_t spiXfer(const uint8_t* tx, uint16_t length, uint8_t* rx);
    // One raw write (tx given) or read (tx null) on the selected bus.
    int32_t targetTransfer(const uint8_t* tx, uint16_t txLength, uint8_t* rx, uint16_t rxLength);
    int32_t sblExchange(const uint8_t* request, uint16_t requestLength, uint8_t* response,
                        uint16_t responseLength);
    int32_t shExchange(const uint8_t* command, uint16_t commandLength, uint8_t* reply,
                       uint16_t replyLength, uint16_t options);
    int32_t shSpiExchange(const uint8_t* command, uint16_t commandLength, uint8_t* reply,
                          uint16_t replyMax);
    // A plain 1-byte I2C read of a 7-bit address (options 0): the probe and the bus scan.
    int32_t i2cProbeRead(uint16_t address, uint8_t* value);

  private:
    int32_t i2cXfer(const uint8_t* tx, uint16_t txLength, uint8_t* rx, uint16_t rxLength,
                    uint16_t options, uint16_t address);
    void selectSpiTarget();

    BridgeContext& ctx_;
    ConsoleOutput& out_;
    HostClock& clock_;
};
