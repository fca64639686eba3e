// A stand-in for the sensor-hub firmware on the target: a peer in the chip model's bus world
// that answers the sensor-hub commands at I2C address 0x18 and over SPI (replies framed as a
// 4-byte header with the payload length in bytes 2-3, then the payload, paced by the IRQ line),
// announces pending data by driving the target's IRQ pin low, and logs what it was sent.
// docs/sensorhub.md describes its scripted behaviour and the log.
//
// All calls come from the thread that runs the chip model (the bus master engines).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "chip/chip.h"

namespace sensorhub {

enum class Mode : uint8_t {
    Normal,  // answers the sensor-hub protocol
    Silent,  // acknowledges its address, answers zeros, never drives the IRQ line
    BadCrc,  // also answers boot-loader requests, with a corrupted CRC word
};

// Parses "normal", "silent" or "badcrc"; false for anything else.
bool parseMode(const std::string& text, Mode& mode);

struct HubConfig {
    chip::PortPin irqPin = 15;  // target pin of the host IRQ line
    Mode mode = Mode::Normal;
    std::ostream* log = nullptr;  // one line per bus event; nullptr: no log
};

inline constexpr uint8_t kHubI2cAddr = 0x18;
inline constexpr uint8_t kHubWhoAmI = 0x5A;    // WHO_AM_I reply and the byte of a bare read
inline constexpr uint8_t kFrameMarker = 0x48;  // byte 0 of every SPI reply header
inline constexpr uint8_t kUnsolicited = 0xFF;  // byte 1 of the header of announced data
inline constexpr uint16_t kTypeSensor = 0x0000;
inline constexpr uint16_t kTypeIrTxRequest = 0x2000;
inline constexpr uint16_t kTypeIrRxData = 0x4000;
inline constexpr uint16_t kIrChunkBytes = 120;

class SensorHub {
  public:
    SensorHub(chip::Chip& chip, const HubConfig& cfg);

    // I2C slave side (see chip::I2cDevice).
    bool i2cStart(uint8_t addr7, bool read);
    bool i2cWrite(uint8_t byte);
    uint8_t i2cRead();
    void i2cStop();
    // SPI slave side (see chip::SpiDevice).
    void spiSelect();
    uint8_t spiExchange(uint8_t mosi);
    void spiDeselect();

  private:
    enum class Bus : uint8_t { I2c, Spi };
    struct Event {
        uint16_t type;
        std::vector<uint8_t> data;
    };

    void command(const std::vector<uint8_t>& cmd, Bus bus);
    void sensorCommand(const std::vector<uint8_t>& cmd, Bus bus, std::vector<uint8_t>& reply);
    void bootLoaderCommand(const std::vector<uint8_t>& cmd, std::vector<uint8_t>& reply);
    void irTransmitChunk(const std::vector<uint8_t>& cmd);
    std::vector<uint8_t> learnedMessage() const;
    void announce(uint16_t type, std::vector<uint8_t> data);
    void setReply(std::vector<uint8_t> bytes, bool viaIrq, bool oneRead = false);
    void nextSpiFrame();
    void updateIrq();
    void log(const std::string& line);

    chip::Chip& chip_;
    HubConfig cfg_;
    Bus lastBus_ = Bus::I2c;

    // Bytes the master reads next (I2C read part, or the SPI frame being read).
    std::vector<uint8_t> reply_;
    size_t replyPos_ = 0;
    bool replyWaits_ = false;    // announced on the IRQ line and not yet started
    bool replyOneRead_ = false;  // dropped after the first read, whatever was left

    // Pending data: queued announcements, and the one whose data READ_DATA returns on I2C.
    std::deque<Event> events_;
    std::vector<uint8_t> current_;
    size_t currentPos_ = 0;
    bool replyIsData_ = false;  // reply_ came from READ_DATA: consumed bytes leave current_

    // I2C transaction in progress.
    bool i2cReading_ = false;
    bool commandBeforeRead_ = false;  // the next read returns a command's reply
    std::vector<uint8_t> i2cCmd_;
    size_t i2cRead_ = 0;

    // SPI selection in progress.
    bool spiReading_ = false;
    std::vector<uint8_t> spiCmd_;

    uint32_t enabled_ = 0;
    uint8_t sampleSeq_ = 0;
    bool suspended_ = false;
    std::vector<uint8_t> irPattern_;  // what the host transmitted, by offset
    bool irLow_ = false;
};

// Puts the hub on the bridge's I2C lines and SPI lines of `chip`.
void attachHub(chip::Chip& chip, const std::shared_ptr<SensorHub>& hub, const chip::I2cWiring& i2c,
               const chip::SpiWiring& spi);

}  // namespace sensorhub
