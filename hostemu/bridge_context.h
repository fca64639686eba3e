// The process-wide bridge state: the device, the port of the selected bus, the bus choice, the
// lock that serialises bus traffic between the console and the capture thread, the capture
// event, and the dummy buffer that SPI reads send and SPI writes receive into.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "manual_reset_event.h"
#include "qvtbridge.h"

inline constexpr int BUS_I2C = 0;
inline constexpr int BUS_SPI = 1;

inline constexpr size_t HOST_DUMMY_BUFF_SZ = 1024;

struct BridgeContext {
    QVTBRIDGE_HANDLE device = nullptr;
    QVTBRIDGE_PORT i2cPort = nullptr;
    QVTBRIDGE_PORT spiPort = nullptr;
    int busSelect = BUS_I2C;
    std::recursive_mutex busLock;
    ManualResetEvent captureEnable;
    // Holds what the last SPI write received (zeros at start).
    std::array<uint8_t, HOST_DUMMY_BUFF_SZ> dummy{};
};
