// Sensor-hub commands of the console: batching sensors with default or typed parameters,
// disabling them, flushing, suspend and resume, and the two parameter defaults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host_env.h"

inline constexpr uint8_t QVTSH_CMD_WHO_AM_I = 0x00;
inline constexpr uint8_t QVTSH_CMD_SET_SUSPEND = 0x05;
inline constexpr uint8_t QVTSH_CMD_SET_RESUME = 0x06;
inline constexpr uint8_t QVTSH_CMD_SENSOR_ENABLE = 0x20;
inline constexpr uint8_t SPI_SH_SENSOR_SET_BATCH_MODE = 0x24;
inline constexpr uint8_t SPI_SH_SENSOR_BATCH_SET_FLUSH = 0x25;

inline constexpr int QVTSH_SENSOR_COUNT = 26;
inline constexpr int QVTSH_SENSOR_ID_ROTATION_VECTOR = 14;
inline constexpr int32_t SH_DEFAULT_SAMPLE_RATE_US = 20000;
inline constexpr int32_t SH_DEFAULT_BATCH_LATENCY_US = 60000;

struct SensorKey {
    char key;
    const char* name;  // sensor id = position in the table
};

// Console key and full name of each sensor, in id order.
extern const std::array<SensorKey, QVTSH_SENSOR_COUNT> SENSOR_KEYS;

// Sensor id of a console key, -1 when the key names no sensor.
int sensorIdForKey(int key);

class SensorCommands {
  public:
    explicit SensorCommands(HostEnv& env) : env_(env) {}

    int batchDefault(int id);      // keys '1' to '9', 'a' to 'q'
    int disableAll();              // '0'
    int setBatchMode();            // 'A'
    int setBatchFlush();           // 'B'
    int setHostSuspend();          // 'C'
    int setSampleRateDefault();    // 'D'
    int setBatchLatencyDefault();  // 'E'

    uint32_t enabledSensors() const { return enabledSensors_; }
    int32_t defaultSampleRate() const { return defaultSampleRate_; }
    int32_t defaultBatchLatency() const { return defaultBatchLatency_; }

  private:
    int32_t sendBatchMode(int32_t id, int32_t sampleRate, int32_t latency, int32_t flags);
    // Drops the newline after the key, prompts and reads the parameter line.
    std::optional<std::string> promptParams(const char* prompt);
    // Asks for a default with `prompt` and stores it in `value` (`fallback` for an empty line).
    int setDefault(const char* prompt, int32_t& value, int32_t fallback);
    // Parses one optional value and prints the debug line of B to E; 0 values: empty.
    std::optional<int32_t> parseSingle(const std::string& line);

    HostEnv& env_;
    uint32_t enabledSensors_ = 0;
    int32_t defaultSampleRate_ = SH_DEFAULT_SAMPLE_RATE_US;
    int32_t defaultBatchLatency_ = SH_DEFAULT_BATCH_LATENCY_US;
};

// Parses up to maxValues decimal numbers separated by single commas, as "%d,%d,..." would;
// values[i] keeps 0 where nothing was parsed. Returns the count parsed.
int parseCommaList(const std::string& text, int32_t* values, int maxValues);
