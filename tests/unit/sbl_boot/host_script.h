// A scripted host for boot flow tests: command exchanges over the host interface's SPI or I2C
// wiring, paced by the boot loader's IRQ line, driven by the chip model's pin events. It needs
// only the chip model, so it serves the host build's tests and the emulated runs of the real
// images alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chip/chip.h"

namespace boot_test {

inline constexpr chip::PortPin P0_7 = chip::portPin(0, 7);
inline constexpr chip::PortPin P0_14 = chip::portPin(0, 14);
inline constexpr chip::PortPin P0_15 = chip::portPin(0, 15);
inline constexpr chip::PortPin P0_20 = chip::portPin(0, 20);
inline constexpr chip::PortPin P0_21 = chip::portPin(0, 21);
inline constexpr chip::PortPin P0_24 = chip::portPin(0, 24);
inline constexpr chip::PortPin P0_25 = chip::portPin(0, 25);
inline constexpr chip::PortPin P1_15 = chip::portPin(1, 15);

// Bus wiring of the host interface.
inline constexpr chip::SpiWiring kSpiWiring{P0_24, P0_25, P0_20, P0_21};
inline constexpr chip::I2cWiring kI2cWiring{P0_14, P0_7};

// One request and the response expected for it (responseLen 0: the request gets none).
struct Exchange {
    std::vector<uint8_t> request;
    size_t responseLen = 0;
    std::vector<uint8_t> response{};  // filled by the script
    bool answered = false;
};

// Plays the host: once the boot loader switches its status LED on (it then arms its first
// transfer and enters the service loop), writes each request in one transfer, waits for the IRQ
// line to fall and reads the response in a second transfer. Works on the chip's pin events. At
// the start it releases the IRQ line if the test held it low through the reset.
class HostScript {
  public:
    enum class Bus { Spi, I2c };
    HostScript(chip::Chip& c, Bus bus, chip::PortPin irqPin, std::vector<Exchange> exchanges);
    ~HostScript();
    const std::vector<Exchange>& exchanges() const { return exchanges_; }
    // Starts at once instead of waiting for the LED (the boot loader is already resident).
    void startNow();
    // SPI underruns in the request writes of every script so far (the slave has nothing to send
    // while the host writes): the boot flow's fault verdict counts them apart.
    static uint64_t requestWriteUnderruns();

  private:
    void onPin(const chip::PinChange& change);
    void writeNext();
    void readResponse();

    chip::Chip& chip_;
    Bus bus_;
    chip::PortPin irqPin_;
    std::vector<Exchange> exchanges_;
    size_t next_ = 0;
    bool started_ = false;
    bool waitingForIrq_ = false;
};

}  // namespace boot_test
