#include "sensorhub/sensor_hub.h"

#include <algorithm>
#include <cstdio>

namespace sensorhub {
namespace {

// Sensor-hub command codes as the host sends them.
constexpr uint8_t QVTSH_CMD_WHO_AM_I = 0x00;
constexpr uint8_t QVTSH_CMD_GET_DATA_LENGTH = 0x03;
constexpr uint8_t QVTSH_CMD_READ_DATA = 0x04;
constexpr uint8_t QVTSH_CMD_SET_SUSPEND = 0x05;
constexpr uint8_t QVTSH_CMD_SET_RESUME = 0x06;
constexpr uint8_t QVTSH_CMD_SENSOR_ENABLE = 0x20;
constexpr uint8_t SPI_SH_SENSOR_SET_BATCH_MODE = 0x24;
constexpr uint8_t SPI_SH_SENSOR_BATCH_SET_FLUSH = 0x25;
constexpr uint8_t QVTSH_IR_BLASTER_TX = 0x50;
constexpr uint8_t QVTSH_IR_LEARN_START = 0x52;
constexpr uint8_t QVTSH_IR_LEARN_READ = 0x53;

constexpr size_t kMaxCommandBytes = 600;  // longer writes are cut (the longest command is 520)
constexpr size_t kIrMessageBytes = 128;
constexpr size_t kIrHeaderBytes = 8;
constexpr size_t kSampleBytes = 8;
constexpr uint8_t kSensorCount = 26;

// Boot-loader requests, answered only in BadCrc mode.
constexpr uint8_t kBlFirst = 0xA0;
constexpr uint8_t kBlLast = 0xAF;
constexpr uint8_t kBlReadBlock = 0xA7;
constexpr uint8_t kBlPageRead = 0xAB;
constexpr uint8_t kBlReadSubBlock = 0xAD;
constexpr uint8_t kBlHeader = 0x55;

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

void putLe16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    putLe16(v, at, x);
    putLe16(v, at + 2, x >> 16);
}

uint16_t le16(const std::vector<uint8_t>& v, size_t at) {
    return at + 1 < v.size() ? static_cast<uint16_t>(v[at] | (v[at + 1] << 8)) : 0;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (const uint8_t x : bytes) {
        std::snprintf(b, sizeof b, " %02x", x);
        s += b;
    }
    return s;
}

std::string hex16(uint32_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04x", v & 0xFFFFu);
    return b;
}

const char* busName(bool spi) {
    return spi ? "spi" : "i2c";
}

bool hasReply(uint8_t code, Mode mode) {
    switch (code) {
        case QVTSH_CMD_WHO_AM_I:
        case QVTSH_CMD_GET_DATA_LENGTH:
        case QVTSH_CMD_READ_DATA:
        case QVTSH_IR_LEARN_READ:
            return true;
        default:
            return mode == Mode::BadCrc && code >= kBlFirst && code <= kBlLast;
    }
}

}  // namespace

bool parseMode(const std::string& text, Mode& mode) {
    if (text == "normal") {
        mode = Mode::Normal;
    } else if (text == "silent") {
        mode = Mode::Silent;
    } else if (text == "badcrc") {
        mode = Mode::BadCrc;
    } else {
        return false;
    }
    return true;
}

SensorHub::SensorHub(chip::Chip& chip, const HubConfig& cfg) : chip_(chip), cfg_(cfg) {}

void SensorHub::log(const std::string& line) {
    if (cfg_.log != nullptr) {
        *cfg_.log << line << '\n';
        cfg_.log->flush();
    }
}

// ---- I2C -----------------------------------------------------------------------------------

bool SensorHub::i2cStart(uint8_t addr7, bool read) {
    const bool mine = addr7 == kHubI2cAddr;
    char line[48];
    std::snprintf(line, sizeof line, "i2c start 0x%02x %s %s", addr7, read ? "read" : "write",
                  mine ? "ack" : "nack");
    log(line);
    if (!mine) {
        return false;
    }
    // A repeated START straight after the command bytes: the command is complete.
    if (!i2cReading_ && !i2cCmd_.empty()) {
        command(i2cCmd_, Bus::I2c);
        i2cCmd_.clear();
    }
    i2cReading_ = read;
    i2cRead_ = 0;
    if (read) {
        if (!commandBeforeRead_) {
            // A read with no command before it (a probe or a bus scan).
            setReply({cfg_.mode == Mode::Silent ? uint8_t{0} : kHubWhoAmI}, false);
        }
        if (replyWaits_) {
            replyWaits_ = false;
            updateIrq();
        }
    }
    return true;
}

bool SensorHub::i2cWrite(uint8_t byte) {
    if (i2cCmd_.size() < kMaxCommandBytes) {
        i2cCmd_.push_back(byte);
    }
    return true;
}

uint8_t SensorHub::i2cRead() {
    ++i2cRead_;
    return replyPos_ < reply_.size() ? reply_[replyPos_++] : 0x00;
}

void SensorHub::i2cStop() {
    if (!i2cReading_) {
        if (!i2cCmd_.empty()) {
            command(i2cCmd_, Bus::I2c);
        }
        i2cCmd_.clear();
        return;
    }
    i2cReading_ = false;
    commandBeforeRead_ = false;
    if (replyIsData_) {
        currentPos_ = std::min(current_.size(), currentPos_ + i2cRead_);
        replyIsData_ = false;
    }
    reply_.clear();
    replyPos_ = 0;
}

// ---- SPI -----------------------------------------------------------------------------------

void SensorHub::spiSelect() {
    // A selection while a reply frame is unread reads it; otherwise it carries a command.
    spiReading_ = replyPos_ < reply_.size();
    spiCmd_.clear();
    if (spiReading_ && replyWaits_) {
        replyWaits_ = false;
        updateIrq();
    }
}

uint8_t SensorHub::spiExchange(uint8_t mosi) {
    if (spiReading_) {
        return replyPos_ < reply_.size() ? reply_[replyPos_++] : 0x00;
    }
    if (spiCmd_.size() < kMaxCommandBytes) {
        spiCmd_.push_back(mosi);
    }
    return 0x00;
}

void SensorHub::spiDeselect() {
    if (spiReading_) {
        spiReading_ = false;
        if (replyPos_ >= reply_.size() || replyOneRead_) {
            reply_.clear();
            replyPos_ = 0;
            nextSpiFrame();
        }
        return;
    }
    if (!spiCmd_.empty()) {
        command(spiCmd_, Bus::Spi);
    }
    spiCmd_.clear();
}

// On SPI announced data go out as frames of their own once no reply is waiting to be read.
void SensorHub::nextSpiFrame() {
    if (lastBus_ != Bus::Spi || !reply_.empty() || events_.empty()) {
        updateIrq();
        return;
    }
    Event e = std::move(events_.front());
    events_.pop_front();
    std::vector<uint8_t> frame(4);
    frame[0] = kFrameMarker;
    frame[1] = kUnsolicited;
    putLe16(frame, 2, static_cast<uint32_t>(e.data.size()));
    frame.insert(frame.end(), e.data.begin(), e.data.end());
    setReply(std::move(frame), true);
}

// ---- Commands ------------------------------------------------------------------------------

void SensorHub::setReply(std::vector<uint8_t> bytes, bool viaIrq, bool oneRead) {
    reply_ = std::move(bytes);
    replyPos_ = 0;
    replyWaits_ = viaIrq;
    replyOneRead_ = oneRead;
    replyIsData_ = false;
    updateIrq();
}

void SensorHub::command(const std::vector<uint8_t>& cmd, Bus bus) {
    lastBus_ = bus;
    // Commands without a reply leave a later bare read (a probe) to the hub's id byte.
    commandBeforeRead_ = bus == Bus::I2c && hasReply(cmd[0], cfg_.mode);
    log(std::string("cmd ") + busName(bus == Bus::Spi) + hex(cmd));
    std::vector<uint8_t> reply;
    const uint8_t code = cmd[0];
    if (cfg_.mode == Mode::Silent) {
        setReply({}, false);
        return;
    }
    if (code >= kBlFirst && code <= kBlLast) {
        if (cfg_.mode == Mode::BadCrc) {
            // The boot loader's responses are read in one go, however long the read.
            bootLoaderCommand(cmd, reply);
            setReply(std::move(reply), true, true);
        } else {
            setReply({}, false);
        }
        return;
    }
    sensorCommand(cmd, bus, reply);
    const bool data = code == QVTSH_CMD_READ_DATA;
    if (bus == Bus::Spi) {
        // Every SPI command is answered by a frame; a command without a reply gets one byte.
        if (reply.empty()) {
            reply.push_back(0x00);
        }
        std::vector<uint8_t> frame(4);
        frame[0] = kFrameMarker;
        frame[1] = code;
        putLe16(frame, 2, static_cast<uint32_t>(reply.size()));
        frame.insert(frame.end(), reply.begin(), reply.end());
        setReply(std::move(frame), true);
        return;
    }
    setReply(std::move(reply), false);
    replyIsData_ = data;
}

void SensorHub::sensorCommand(const std::vector<uint8_t>& cmd, Bus bus,
                              std::vector<uint8_t>& reply) {
    const uint8_t id = cmd.size() > 1 ? cmd[1] : 0;
    switch (cmd[0]) {
        case QVTSH_CMD_WHO_AM_I:
            reply = {kHubWhoAmI};
            return;
        case QVTSH_CMD_GET_DATA_LENGTH: {
            uint32_t word = 0;
            if (!events_.empty()) {
                Event e = std::move(events_.front());
                events_.pop_front();
                word = e.type | (static_cast<uint32_t>(e.data.size()) & 0x1FFFu);
                current_ = std::move(e.data);
                currentPos_ = 0;
                log("fetch " + hex16(word));
            }
            reply.assign(2, 0);
            putLe16(reply, 0, word);
            return;
        }
        case QVTSH_CMD_READ_DATA:
            reply.assign(current_.begin() + static_cast<std::ptrdiff_t>(currentPos_),
                         current_.end());
            return;
        case QVTSH_CMD_SET_SUSPEND:
            suspended_ = true;
            return;
        case QVTSH_CMD_SET_RESUME:
            suspended_ = false;
            // A hub that was handed IR data asks again where the pattern goes on.
            if (!irPattern_.empty()) {
                announce(kTypeIrTxRequest, std::vector<uint8_t>(kIrChunkBytes, 0));
            }
            return;
        case QVTSH_CMD_SENSOR_ENABLE:
            if (id < kSensorCount && cmd.size() > 2) {
                enabled_ = cmd[2] != 0 ? (enabled_ | (1u << id)) : (enabled_ & ~(1u << id));
            }
            return;
        case SPI_SH_SENSOR_SET_BATCH_MODE:
        case SPI_SH_SENSOR_BATCH_SET_FLUSH: {
            // On SPI announced data hold back every later command until they are read, so
            // there only a flush produces a sample.
            if (cmd[0] == SPI_SH_SENSOR_SET_BATCH_MODE && bus == Bus::Spi) {
                return;
            }
            std::vector<uint8_t> sample(kSampleBytes);
            sample[0] = id;
            sample[1] = sampleSeq_++;
            for (size_t k = 2; k < kSampleBytes; ++k) {
                sample[k] = static_cast<uint8_t>((k - 1) * 0x10 + id);
            }
            announce(kTypeSensor, std::move(sample));
            return;
        }
        case QVTSH_IR_BLASTER_TX:
            irTransmitChunk(cmd);
            return;
        case QVTSH_IR_LEARN_START:
            announce(kTypeIrRxData, learnedMessage());
            return;
        case QVTSH_IR_LEARN_READ: {
            const std::vector<uint8_t> msg = learnedMessage();
            reply.assign(kIrMessageBytes, 0);
            reply[0] = QVTSH_IR_LEARN_READ;
            const size_t n = std::min(msg.size(), kIrMessageBytes - kIrHeaderBytes);
            putLe16(reply, 6, static_cast<uint32_t>(n));
            std::copy_n(msg.begin(), n, reply.begin() + kIrHeaderBytes);
            return;
        }
        default:
            log("unknown command");
            return;
    }
}

// Offset u16 at 4, size u16 at 6, payload from 8. A full chunk means more is to come, so the
// hub asks for the next one; a short chunk ends the pattern.
void SensorHub::irTransmitChunk(const std::vector<uint8_t>& cmd) {
    const uint16_t offset = le16(cmd, 4);
    const uint16_t size = std::min<uint16_t>(le16(cmd, 6), kIrChunkBytes);
    if (offset == 0) {
        irPattern_.clear();
    }
    const size_t have = cmd.size() > kIrHeaderBytes ? cmd.size() - kIrHeaderBytes : 0;
    const size_t n = std::min<size_t>(size, have);
    if (irPattern_.size() < static_cast<size_t>(offset) + n) {
        irPattern_.resize(static_cast<size_t>(offset) + n, 0);
    }
    std::copy_n(cmd.begin() + kIrHeaderBytes, n,
                irPattern_.begin() + static_cast<std::ptrdiff_t>(offset));
    if (size == kIrChunkBytes) {
        announce(kTypeIrTxRequest, std::vector<uint8_t>(kIrChunkBytes, 0));
    }
}

// The hub learns back what it transmitted last (freq u16, count u16, count values u16); before
// any transmission it has learned a three-value message.
std::vector<uint8_t> SensorHub::learnedMessage() const {
    if (irPattern_.size() >= 4) {
        return irPattern_;
    }
    std::vector<uint8_t> msg(10);
    putLe16(msg, 0, 38000);
    putLe16(msg, 2, 3);
    putLe16(msg, 4, 9000);
    putLe16(msg, 6, 4500);
    putLe16(msg, 8, 560);
    return msg;
}

void SensorHub::bootLoaderCommand(const std::vector<uint8_t>& cmd, std::vector<uint8_t>& reply) {
    size_t dataBytes = 0;
    switch (cmd[0]) {
        case kBlReadBlock:
            dataBytes = 512;
            break;
        case kBlPageRead:
            dataBytes = chip::kPageSize;
            break;
        case kBlReadSubBlock:
            dataBytes = 32u << ((cmd.size() > 1 ? cmd[1] : 0) >> 6);
            break;
        default:
            break;
    }
    if (dataBytes == 0) {
        reply.assign(8, 0);  // header and status 0
        reply[0] = kBlHeader;
        reply[1] = cmd[0];
        putLe16(reply, 2, 4);
        return;
    }
    reply.assign(4 + dataBytes + 4, 0);
    reply[0] = kBlHeader;
    reply[1] = cmd[0];
    putLe16(reply, 2, static_cast<uint32_t>(dataBytes + 8));  // header, data and CRC
    for (size_t i = 0; i < dataBytes; ++i) {
        reply[4 + i] = static_cast<uint8_t>(i);
    }
    // The CRC word of a sound response, with its lowest bit flipped.
    putLe32(reply, 4 + dataBytes, crc32(reply.data(), 4 + dataBytes) ^ 1u);
}

// ---- Pending data --------------------------------------------------------------------------

void SensorHub::announce(uint16_t type, std::vector<uint8_t> data) {
    log("announce " + hex16(type) + " " + std::to_string(data.size()));
    // On SPI the data follow as a frame once the reply of the current command has been read.
    events_.push_back({type, std::move(data)});
    updateIrq();
}

// Low while a reply waits to be read or (on I2C) data are pending.
void SensorHub::updateIrq() {
    const bool low =
        cfg_.mode != Mode::Silent && (replyWaits_ || (lastBus_ == Bus::I2c && !events_.empty()));
    if (low == irLow_) {
        return;
    }
    irLow_ = low;
    chip_.setDrive(cfg_.irqPin, low ? chip::Drive::Low : chip::Drive::None);
    log(low ? "irq low" : "irq high");
}

}  // namespace sensorhub
