/*
 * A background thread waits for the capture event, takes the bus lock and, if the IRQ line is
 * asserted, fetches one announcement from the sensor hub and prints it as hex. Over I2C the hub
 * first reports a type and a length, and the type decides whether an IR chunk is sent or data is
 * read; over SPI a header gives the length. The lock is held for the whole fetch, so console
 * traffic cannot come between the announcement and its data.
 */
#include "capture_thread.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "le_bytes.h"

namespace {

constexpr uint16_t SH_READ_CHUNK_MAX = 128;

// Prints n bytes as "XX " with a line break after every `perLine` of them, then "\r\n".
void printHexBytes(ConsoleOutput& out, const uint8_t* p, size_t n, size_t perLine) {
    for (size_t i = 0; i < n; ++i) {
        out.print("%02X ", p[i]);
        if ((i + 1) % perLine == 0) {
            out.print("\n");
        }
    }
    out.print("\r\n");
}

void fetchI2c(Transport& transport, ConsoleOutput& out, IrBlaster& ir) {
    const uint8_t lengthCmd = QVTSH_CMD_GET_DATA_LENGTH;
    std::array<uint8_t, 2> word{};
    if (transport.shExchange(&lengthCmd, 1, word.data(), word.size(), 1) < 0) {
        return;
    }
    // The top 3 bits are the type and the low 13 the length: the bytes 20 40 load as 0x4020, type
    // 0x4000 (IR receive) and length 32.
    const uint16_t pending = load16le(word.data());
    const uint16_t type = pending & SH_DATA_TYPE_MASK;
    const uint16_t length = pending & SH_DATA_LENGTH_MASK;
    out.print("\nIR datalength = 0x%x, readType=%d, TX= %d, RX=%d\n", length, type,
              SH_DATA_TYPE_IR_TX, SH_DATA_TYPE_IR_RX);
    if (type == SH_DATA_TYPE_IR_TX) {
        out.print("\nIR Transmit send len: %d\n", length);
        ir.sendIrChunk();
        return;
    }
    if (type == SH_DATA_TYPE_IR_RX) {
        out.print("\nIR Receive read len: %d\n", length);
        const uint8_t learnCmd = QVTSH_IR_LEARN_READ;
        std::array<uint8_t, 2> unused{};
        transport.shExchange(&learnCmd, 1, unused.data(), unused.size(), 1);
    } else {
        out.print("\nLen:%d \n", length);
    }
    const uint8_t readCmd = QVTSH_CMD_READ_DATA;
    std::array<uint8_t, SH_READ_CHUNK_MAX> chunk{};
    for (uint16_t done = 0; done < length;) {
        const uint16_t n = std::min<uint16_t>(length - done, SH_READ_CHUNK_MAX);
        // Counted before the exchange, so a failed chunk is passed over and the loop still ends. A
        // length of 300 is asked for as 128, 128 and 44.
        done = static_cast<uint16_t>(done + n);
        const int32_t res = transport.shExchange(&readCmd, 1, chunk.data(), n, 1);
        if (boardGone(res)) {
            return;
        }
        if (res < 0) {
            continue;
        }
        printHexBytes(out, chunk.data(), n, 16);
    }
}

void fetchSpi(Transport& transport, ConsoleOutput& out) {
    std::array<uint8_t, 4> zeros{};
    std::array<uint8_t, 4> header{};
    if (transport.spiXfer(zeros.data(), header.size(), header.data()) <= 0) {
        return;
    }
    const uint16_t length = load16le(&header[2]);
    out.print("\nLen:%d \n", length);
    std::vector<uint8_t> tx(length, 0);
    std::vector<uint8_t> data(length, 0);
    // A length of 0 skips the second transfer, and only the line end is printed.
    if (length > 0 && transport.spiXfer(tx.data(), length, data.data()) <= 0) {
        return;
    }
    printHexBytes(out, data.data(), length, 15);
}

}  // namespace

void fetchPendingData(Transport& transport, ConsoleOutput& out, IrBlaster& ir) {
    if (transport.context().busSelect == BUS_I2C) {
        fetchI2c(transport, out, ir);
    } else if (transport.context().busSelect == BUS_SPI) {
        fetchSpi(transport, out);
    }
}

// The thread starts inside this initialiser list and uses the three references at once, so thread_
// has to stay the last member declared.
CaptureThread::CaptureThread(Transport& transport, ConsoleOutput& out, IrBlaster& ir)
    : transport_(transport),
      out_(out),
      ir_(ir),
      thread_([this](std::stop_token stop) { run(stop); }) {}

// Only asks for the stop; the std::jthread member then joins as it is destroyed, before the
// references go.
CaptureThread::~CaptureThread() {
    thread_.request_stop();
}

void CaptureThread::run(std::stop_token stop) {
    BridgeContext& ctx = transport_.context();
    while (ctx.captureEnable.wait(stop)) {
        if (stop.stop_requested()) {
            return;
        }
        // Taken anew on each pass, so the console can get the bus between two polls.
        std::lock_guard lock(ctx.busLock);
        if (transport_.irqAsserted()) {
            fetchPendingData(transport_, out_, ir_);
        }
    }
}
