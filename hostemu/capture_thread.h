// The data-capture thread: while captureEnable is set it polls the IRQ line under busLock and
// fetches the data the sensor hub announces, answering IR transmit requests with the next chunk
// of the loaded IR pattern.
#pragma once

#include <thread>

#include "ir_blaster.h"
#include "transport.h"

inline constexpr uint8_t QVTSH_CMD_GET_DATA_LENGTH = 0x03;
inline constexpr uint8_t QVTSH_CMD_READ_DATA = 0x04;

inline constexpr uint16_t SH_DATA_TYPE_MASK = 0xE000;
inline constexpr uint16_t SH_DATA_LENGTH_MASK = 0x1FFF;
inline constexpr uint16_t SH_DATA_TYPE_SENSOR = 0x0000;
inline constexpr uint16_t SH_DATA_TYPE_IR_TX = 0x2000;
inline constexpr uint16_t SH_DATA_TYPE_IR_RX = 0x4000;

// Reads what the hub has announced; the caller holds busLock.
void fetchPendingData(Transport& transport, ConsoleOutput& out, IrBlaster& ir);

// Runs captureThread from construction until destruction (the end of the console).
class CaptureThread {
  public:
    CaptureThread(Transport& transport, ConsoleOutput& out, IrBlaster& ir);
    ~CaptureThread();

    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

  private:
    void run(std::stop_token stop);

    Transport& transport_;
    ConsoleOutput& out_;
    IrBlaster& ir_;
    std::jthread thread_;
};
