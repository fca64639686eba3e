// IR blaster commands of the sensor-hub console: load a pattern file and send its first chunk
// ('I'), start learning ('J'), fetch the learned message ('K'). Further chunks go out on the
// hub's IR transmit requests, which the capture thread answers with sendIrChunk().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_env.h"

inline constexpr uint8_t QVTSH_IR_BLASTER_TX = 0x50;
inline constexpr uint8_t QVTSH_IR_LEARN_START = 0x52;
inline constexpr uint8_t QVTSH_IR_LEARN_READ = 0x53;

inline constexpr size_t IR_MSG_SZ = 128;
inline constexpr size_t IR_MSG_HDR_SZ = 8;
inline constexpr size_t IR_CHUNK_MAX = IR_MSG_SZ - IR_MSG_HDR_SZ;  // 120

inline constexpr const char* IR_PATTERN_PREFIX = "../../../../irblast/irdata/IRdata";

class IrBlaster {
  public:
    explicit IrBlaster(HostEnv& env) : env_(env) {}

    int loadAndSend();
    int sendIrChunk();
    int learnStart();
    int learnRead();

    // The pattern file of a typed pattern ID.
    static std::string patternFileName(const std::string& id);

  private:
    using IrMessage = std::array<uint8_t, IR_MSG_SZ>;
    // Builds the request of the next chunk and counts the chunk as sent; empty (after the
    // no-data line) when nothing is left. The caller holds busLock.
    std::optional<IrMessage> takeNextChunk();
    // Sends a chunk taken before, outside busLock of its own: on SPI the exchange waits for
    // the line to go idle, which needs the capture thread to get the bus.
    int32_t transmit(const std::optional<IrMessage>& msg);

    HostEnv& env_;
    // The loaded pattern; read and changed only under busLock, since the capture thread sends
    // chunks too.
    std::vector<uint8_t> pattern_;
    uint16_t patternSize_ = 0;
    uint16_t sentCount_ = 0;
};
