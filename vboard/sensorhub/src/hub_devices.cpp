// Adapters from the chip model's device interfaces to the hub.
#include <utility>

#include "sensorhub/sensor_hub.h"

namespace sensorhub {
namespace {

// Forwards the chip model's I2C calls to the hub, which keeps all transaction state; the adapter
// holds only shared ownership.
class HubI2c : public chip::I2cDevice {
  public:
    explicit HubI2c(std::shared_ptr<SensorHub> hub) : hub_(std::move(hub)) {}
    bool start(uint8_t addr7, bool read) override { return hub_->i2cStart(addr7, read); }
    bool write(uint8_t byte) override { return hub_->i2cWrite(byte); }
    // The flag is ignored: the hub moves on one reply byte per call and returns 0x00 past the end.
    uint8_t read(bool) override { return hub_->i2cRead(); }
    void stop() override { hub_->i2cStop(); }

  private:
    std::shared_ptr<SensorHub> hub_;
};

class HubSpi : public chip::SpiDevice {
  public:
    explicit HubSpi(std::shared_ptr<SensorHub> hub) : hub_(std::move(hub)) {}
    void select() override { hub_->spiSelect(); }
    // Returns 0x00 while command bytes are taken in; the reply comes out in a later selection.
    uint8_t exchange(uint8_t mosi) override { return hub_->spiExchange(mosi); }
    void deselect() override { hub_->spiDeselect(); }

  private:
    std::shared_ptr<SensorHub> hub_;
};

}  // namespace

void attachHub(chip::Chip& chip, const std::shared_ptr<SensorHub>& hub, const chip::I2cWiring& i2c,
               const chip::SpiWiring& spi) {
    // Both adapters get the same hub, so the two buses share one reply buffer and event queue.
    chip.attachI2cDevice(i2c, std::make_shared<HubI2c>(hub));
    chip.attachSpiDevice(spi, std::make_shared<HubSpi>(hub));
}

}  // namespace sensorhub
