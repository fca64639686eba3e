/*
 * Turns console keys and typed parameters into sensor-hub requests, each sent through shExchange.
 * The prompting commands read one line, parse it with parseCommaList and fill in missing values
 * from the stored defaults or fixed ones. batchDefault records a sensor in the enabledSensors_ bit
 * mask, which disableAll later walks to switch those sensors off. The two default setters send
 * nothing; they change what later batch requests carry.
 */
#include "sensor_commands.h"

#include <limits>

#include "le_bytes.h"

namespace {

constexpr size_t SH_PARAM_LINE_MAX = 99;
// Command byte, id byte and three 32-bit fields: 1 + 1 + 3 * 4 = 14.
constexpr size_t SH_BATCH_REQ_SZ = 14;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One "%d" conversion at pos: blanks skipped, a sign, digits, 32-bit range.
bool parseInt(const std::string& s, size_t& pos, int32_t& value) {
    size_t i = pos;
    while (i < s.size() && isBlank(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const size_t digitsStart = i;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        // Checked after each digit, so v cannot overflow its 64 bits however long the input is.
        // The limit is one above the int32 maximum because 2147483648 is still valid after a minus
        // sign.
        if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) {
            return false;
        }
        ++i;
    }
    // Blanks or a sign without a digit are no number. On failure neither pos nor value has been
    // changed.
    if (i == digitsStart) {
        return false;
    }
    v = negative ? -v : v;
    // Now that the sign is applied, this rejects +2147483648 while -2147483648 passes.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    value = static_cast<int32_t>(v);
    pos = i;
    return true;
}

}  // namespace

// The order is part of the protocol, since the index is sent as the sensor id: '1' is 0, 'a' is 9
// and 'f' is 14, which matches QVTSH_SENSOR_ID_ROTATION_VECTOR. Moving an entry would make its key
// address another sensor.
const std::array<SensorKey, QVTSH_SENSOR_COUNT> SENSOR_KEYS = {{
    {'1', "QVTSH_SENSOR_ID_ACCELEROMETER"},
    {'2', "QVTSH_SENSOR_ID_ACCELEROMETER_UNCALIBRATED"},
    {'3', "QVTSH_SENSOR_ID_MAGNETIC_FIELD"},
    {'4', "QVTSH_SENSOR_ID_MAGNETIC_FIELD_UNCALIBRATED"},
    {'5', "QVTSH_SENSOR_ID_GYROSCOPE"},
    {'6', "QVTSH_SENSOR_ID_GYROSCOPE_UNCALIBRATED"},
    {'7', "QVTSH_SENSOR_ID_LIGHT"},
    {'8', "QVTSH_SENSOR_ID_PRESSURE"},
    {'9', "QVTSH_SENSOR_ID_PROXIMITY"},
    {'a', "QVTSH_SENSOR_ID_RELATIVE_HUMIDITY"},
    {'b', "QVTSH_SENSOR_ID_AMBIENT_TEMPERATURE"},
    {'c', "QVTSH_SENSOR_ID_GRAVITY"},
    {'d', "QVTSH_SENSOR_ID_LINEAR_ACCELERATION"},
    {'e', "QVTSH_SENSOR_ID_ORIENTATION"},
    {'f', "QVTSH_SENSOR_ID_ROTATION_VECTOR"},
    {'g', "QVTSH_SENSOR_ID_GEOMAGNETIC_ROTATION_VECTOR"},
    {'h', "QVTSH_SENSOR_ID_GAME_ROTATION_VECTOR"},
    {'i', "QVTSH_SENSOR_ID_STEP_DETECTOR"},
    {'j', "QVTSH_SENSOR_ID_STEP_COUNTER"},
    {'k', "QVTSH_SENSOR_ID_SIGNIFICANT_MOTION"},
    {'l', "QVTSH_SENSOR_ID_ACTIVITY_CLASSIFICATION"},
    {'m', "QVTSH_SENSOR_ID_AUG_REALITY_COMPASS"},
    {'n', "QVTSH_SENSOR_ID_TAP_DETECTOR"},
    {'o', "QVTSH_SENSOR_ID_SHAKE_DETECTOR"},
    {'p', "QVTSH_SENSOR_ID_STEP_SEGMENT_DETECTOR"},
    {'q', "QVTSH_SENSOR_ID_VOICE_TRIGGER"},
}};

int sensorIdForKey(int key) {
    for (size_t id = 0; id < SENSOR_KEYS.size(); ++id) {
        if (SENSOR_KEYS[id].key == key) {
            return static_cast<int>(id);
        }
    }
    return -1;
}

// Parsing stops at the first field that does not fit, and the rest of the text is ignored. "3, 4"
// gives two values because blanks may precede a number, but "3 ,4" gives one because the comma
// must touch the number before it. "1,,2" also gives one. Entries past the count are not written,
// so callers zero the array first.
int parseCommaList(const std::string& text, int32_t* values, int maxValues) {
    size_t pos = 0;
    int count = 0;
    while (count < maxValues) {
        if (count > 0) {
            // A literal comma must follow directly, as in the "%d,%d" format.
            if (pos >= text.size() || text[pos] != ',') {
                break;
            }
            ++pos;
        }
        if (!parseInt(text, pos, values[count])) {
            break;
        }
        ++count;
    }
    return count;
}

// The wire order differs from the argument order: flags come at byte 2, ahead of the sample rate
// at byte 6 and the latency at byte 10, all little-endian. The id travels as a single byte.
int32_t SensorCommands::sendBatchMode(int32_t id, int32_t sampleRate, int32_t latency,
                                      int32_t flags) {
    env_.out.print("Sending 'SPI_SH_SENSOR_SET_BATCH_MODE', id=%d, sr= %d, lat=%d, flags=%d \r\n",
                   id, sampleRate, latency, flags);
    std::array<uint8_t, SH_BATCH_REQ_SZ> req{};
    req[0] = SPI_SH_SENSOR_SET_BATCH_MODE;
    req[1] = static_cast<uint8_t>(id);
    store32le(&req[2], static_cast<uint32_t>(flags));
    store32le(&req[6], static_cast<uint32_t>(sampleRate));
    store32le(&req[10], static_cast<uint32_t>(latency));
    return env_.transport.shExchange(req.data(), req.size(), nullptr, 0, 1);
}

int SensorCommands::batchDefault(int id) {
    // The id must be a table index, 0 to 25, to select a bit of the mask. The bit is set before
    // the exchange, so disableAll covers the sensor even if the enable fails.
    enabledSensors_ |= 1u << id;
    // The last byte is the switch: 0xFF here enables the sensor, and 0x00 in disableAll disables
    // it.
    const std::array<uint8_t, 3> enable{QVTSH_CMD_SENSOR_ENABLE, static_cast<uint8_t>(id), 0xFF};
    // The enable's result is not used, unless it failed for want of an answer: the batch request
    // would only wait as long again.
    if (const int32_t res = env_.transport.shExchange(enable.data(), enable.size(), nullptr, 0, 1);
        bridgeCallFailed(res)) {
        return res;
    }
    return sendBatchMode(id, defaultSampleRate_, defaultBatchLatency_, 0);
}

// Sensors '1' and 'f' enabled give the mask 0x4001, so ids 0 and 14 are sent a disable. Sensors
// batched through setBatchMode are not in the mask. Returns the last exchange's result, or 0 when
// no bit was set.
int SensorCommands::disableAll() {
    int32_t res = 0;
    for (int id = 0; id < QVTSH_SENSOR_COUNT; ++id) {
        if ((enabledSensors_ & (1u << id)) == 0) {
            continue;
        }
        enabledSensors_ &= ~(1u << id);
        const std::array<uint8_t, 3> disable{QVTSH_CMD_SENSOR_ENABLE, static_cast<uint8_t>(id),
                                             0x00};
        res = env_.transport.shExchange(disable.data(), disable.size(), nullptr, 0, 1);
        // Sensors after the failing one keep their bits, so the next call carries on with them.
        if (res < 0) {
            break;
        }
    }
    return res;
}

// An empty optional means no line could be read, and callers then do nothing. A bare <CR> comes
// back as an empty string instead, which selects the defaults.
std::optional<std::string> SensorCommands::promptParams(const char* prompt) {
    env_.in.getChar();  // the newline after the key
    env_.out.print("%s", prompt);
    auto line = env_.in.readLine(SH_PARAM_LINE_MAX);
    if (!line) {
        return std::nullopt;
    }
    return line->text;
}

// Only the first number counts: "7,3" gives 7. When nothing parses, the debug line shows 0.
std::optional<int32_t> SensorCommands::parseSingle(const std::string& line) {
    int32_t value = 0;
    const int count = parseCommaList(line, &value, 1);
    env_.out.print("**DEBUG**  count = %d, parsing input %d\n\r", count, value);
    if (count == 0) {
        return std::nullopt;
    }
    return value;
}

int SensorCommands::setBatchMode() {
    const auto line =
        promptParams("Enter Batch params:  SensId, SR, BL, opt (<CR> for defaults): ");
    if (!line) {
        return 0;
    }
    int32_t v[4] = {0, 0, 0, 0};
    const int count = parseCommaList(*line, v, 4);
    env_.out.print("**DEBUG**  count = %d, parsing input, %d, %d, %d, %d\n\r", count, v[0], v[1],
                   v[2], v[3]);
    // The count decides which fields were typed. "14,10000" gives 2, so the latency comes from the
    // default and the flags are 0.
    switch (count) {
        case 4:
            return sendBatchMode(v[0], v[1], v[2], v[3]);
        case 3:
            return sendBatchMode(v[0], v[1], v[2], 0);
        case 2:
            return sendBatchMode(v[0], v[1], defaultBatchLatency_, 0);
        case 1:
            return sendBatchMode(v[0], defaultSampleRate_, defaultBatchLatency_, 0);
        // Reached for text that starts with no number as well as for an empty line.
        default:
            return sendBatchMode(QVTSH_SENSOR_ID_ROTATION_VECTOR, defaultSampleRate_,
                                 defaultBatchLatency_, 0);
    }
}

int SensorCommands::setBatchFlush() {
    const auto line = promptParams("Enter Flush param:  SensId (<CR> for default): ");
    if (!line) {
        return 0;
    }
    const int32_t id = parseSingle(*line).value_or(QVTSH_SENSOR_ID_ROTATION_VECTOR);
    env_.out.print("Sending 'SPI_SH_SENSOR_BATCH_SET_FLUSH', id=%d\r\n", id);
    const std::array<uint8_t, 2> req{SPI_SH_SENSOR_BATCH_SET_FLUSH, static_cast<uint8_t>(id)};
    return env_.transport.shExchange(req.data(), req.size(), nullptr, 0, 1);
}

int SensorCommands::setHostSuspend() {
    const auto line =
        promptParams("Enter Suspend param: active=0, suspd=1 (<CR> for default: active): ");
    if (!line) {
        return 0;
    }
    // Any value other than 0 suspends, negative ones included.
    const int32_t suspend = parseSingle(*line).value_or(0);
    uint8_t cmd = QVTSH_CMD_SET_RESUME;
    if (suspend != 0) {
        env_.out.print("Sending 'QVTSH_CMD_SET_SUSPEND'\r\n");
        cmd = QVTSH_CMD_SET_SUSPEND;
    } else {
        env_.out.print("Sending 'QVTSH_CMD_SET_RESUME'\r\n");
    }
    return env_.transport.shExchange(&cmd, 1, nullptr, 0, 1);
}

int SensorCommands::setSampleRateDefault() {
    return setDefault("Enter SampleRate value:  (<CR> for default: 20000 uSec): ",
                      defaultSampleRate_, SH_DEFAULT_SAMPLE_RATE_US);
}

int SensorCommands::setBatchLatencyDefault() {
    return setDefault("Enter Batch Latency value:  (<CR> for default: 60000 uSec): ",
                      defaultBatchLatency_, SH_DEFAULT_BATCH_LATENCY_US);
}

// Both defaults report themselves with the sample-rate wording.
int SensorCommands::setDefault(const char* prompt, int32_t& value, int32_t fallback) {
    const auto line = promptParams(prompt);
    if (!line) {
        return 0;
    }
    // Input without a number restores the built-in fallback, not the previous setting; the early
    // return above leaves the value as it was.
    value = parseSingle(*line).value_or(fallback);
    env_.out.print("Setting 'SampleRate' default = %d\r\n", value);
    return 0;
}
