/*
 * Walks through the scripted exchanges as a chain of callbacks: each transfer goes to the chip
 * model with a completion function, and the next step starts there or in the pin listener. next_
 * names the exchange in progress and advances only once its response is stored, so a request with
 * responseLen 0 is the last one sent. The listener captures this object and is therefore removed
 * in the destructor.
 */
#include "host_script.h"

#include <utility>

#include "sl_protocol.h"

namespace boot_test {

namespace {

constexpr uint32_t kSpiBitRate = 1000000;
constexpr uint32_t kI2cBitRate = 400000;
constexpr uint8_t kI2cAddr = SL_I2C_SLAVE_ADDR_0;
// Lead time of the first selection: the boot loader finishes arming before the first frame.
constexpr uint32_t kFirstLeadNs = 50000;

uint64_t writeUnderruns = 0;  // see HostScript::requestWriteUnderruns

}  // namespace

// ---- HostScript -------------------------------------------------------------------------------

HostScript::HostScript(chip::Chip& c, Bus bus, chip::PortPin irqPin,
                       std::vector<Exchange> exchanges)
    : chip_(c), bus_(bus), irqPin_(irqPin), exchanges_(std::move(exchanges)) {
    chip_.setPinListener([this](const chip::PinChange& change) { onPin(change); });
}

HostScript::~HostScript() {
    chip_.setPinListener(nullptr);
}

uint64_t HostScript::requestWriteUnderruns() {
    return writeUnderruns;
}

void HostScript::startNow() {
    if (!started_) {
        started_ = true;
        // A host that held its IRQ input low through the reset lets it go now.
        chip_.setDrive(irqPin_, chip::Drive::PullUp);
        writeNext();
    }
}

void HostScript::onPin(const chip::PinChange& change) {
    if (!started_ && change.pin == P1_15 && !change.level) {
        startNow();
    } else if (waitingForIrq_ && change.pin == irqPin_ && !change.level) {
        // Cleared before the read starts, so that another fall of the line during the read cannot
        // start a second one.
        waitingForIrq_ = false;
        readResponse();
    }
}

void HostScript::writeNext() {
    if (next_ >= exchanges_.size()) {
        return;
    }
    const std::vector<uint8_t> tx = exchanges_[next_].request;
    // The wait begins when the write completes; a fall of the IRQ line before that is ignored.
    auto written = [this] {
        if (exchanges_[next_].responseLen != 0) {
            waitingForIrq_ = true;
        }
    };
    if (bus_ == Bus::Spi) {
        chip::SpiTiming timing;
        // The lead of 50000 ns is 50 bit times at 1 MHz; later requests keep the default timing.
        if (next_ == 0) {
            timing.leadNs = kFirstLeadNs;
        }
        chip_.spiMasterTransfer(
            kSpiWiring, tx, kSpiBitRate,
            [written](const chip::SpiResult& r) {
                writeUnderruns += r.underruns;
                written();
            },
            timing);
    } else {
        chip_.i2cMasterTransfer(kI2cWiring, kI2cAddr, tx, 0, chip::I2cOptions{}, kI2cBitRate,
                                [written](const chip::I2cResult&) { written(); });
    }
}

void HostScript::readResponse() {
    Exchange& ex = exchanges_[next_];
    // next_ moves on before writeNext reads it; after the last exchange writeNext just returns.
    auto done = [this](std::vector<uint8_t> rx) {
        exchanges_[next_].response = std::move(rx);
        exchanges_[next_].answered = true;
        ++next_;
        writeNext();
    };
    if (bus_ == Bus::Spi) {
        // An SPI master receives only while it sends, so zeros clock the response out.
        chip_.spiMasterTransfer(kSpiWiring, std::vector<uint8_t>(ex.responseLen, 0), kSpiBitRate,
                                [done](const chip::SpiResult& r) { done(r.rx); });
    } else {
        chip_.i2cMasterTransfer(kI2cWiring, kI2cAddr, {}, ex.responseLen, chip::I2cOptions{},
                                kI2cBitRate, [done](const chip::I2cResult& r) { done(r.rx); });
    }
}

}  // namespace boot_test
