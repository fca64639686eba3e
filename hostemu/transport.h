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

// Most stale responses an SPI boot-loader exchange reads before its request: the target keeps
// at most one, so a line that stays low after these is held low by something else.
inline constexpr int SBL_STALE_READS_MAX = 4;

// The board is gone: the bridge lost it or it sent no reply within the bridge's limit.
inline bool boardGone(int32_t res) {
    return res == QVTBRIDGE_ERR_NODEV;
}
// A bridge call that failed for want of an answer (the board gone, or a time-out). An exchange,
// and the console item that made it, stops at the first such call: every later call would
// wait as long again and only repeat the failure.
inline bool bridgeCallFailed(int32_t res) {
    return boardGone(res) || res == HOST_ERR_TIMEOUT;
}

class Transport {
  public:
    Transport(BridgeContext& ctx, ConsoleOutput& out, HostClock& clock)
        : ctx_(ctx), out_(out), clock_(clock) {}

    BridgeContext& context() { return ctx_; }

    // Value of bridge GPIO port 1; a failed read reports itself and counts as 0 (line low).
    uint32_t readIrqPort();
    // The same, with the bridge result of the read in `res` (below 0: failed).
    uint32_t readIrqPort(int32_t& res);
    // True when the target drives the IRQ line low (a response or data is ready).
    bool irqAsserted() { return (readIrqPort() & HOST_IRQ_MASK) == 0; }
    bool irqAsserted(int32_t& res) { return (readIrqPort(res) & HOST_IRQ_MASK) == 0; }

    // Passes a bridge result on; a board that is gone is reported once on the error stream,
    // where the console item that made the call stops.
    int32_t checked(int32_t res);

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
    int32_t selectSpiTarget();
    // SPI: reads responses left over from earlier requests and selects the target. 0 when the
    // line is idle; else the result of a failed bridge call, or HOST_ERR_TIMEOUT (after
    // "Timeout!") when the line stays low.
    int32_t drainStaleResponses(uint8_t* response, uint16_t responseLength);
    // Waits of the paced exchanges end like the response wait of sblExchange: once the
    // calendar second exceeds `startSecond` by more than 1.
    bool waitExpired(int64_t startSecond);
    int32_t timedOut();

    BridgeContext& ctx_;
    ConsoleOutput& out_;
    HostClock& clock_;
};
