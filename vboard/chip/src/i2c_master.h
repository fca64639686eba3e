// The outside world's I2C master on one wiring: transactions queued and run on the virtual
// clock, waiting while a chip slave stretches the clock.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "peripheral.h"
#include "scheduler.h"

namespace chip {

class I2c;

class I2cMaster {
  public:
    I2cMaster(Ctx& ctx, I2cWiring w) : ctx_(ctx), w_(w) {}
    const I2cWiring& wiring() const { return w_; }
    // Returns the transaction's ticket for cancel().
    uint64_t submit(uint8_t addr7, std::vector<uint8_t> tx, size_t rxLen, I2cOptions opt,
                    uint32_t bitRateHz, I2cCompletion done);
    // A queued transaction is dropped; the one in progress ends at the next point where a
    // master may stop: after the byte in flight (a read byte taken then is NACKed, so the
    // slave lets go of SDA), then STOP. Its completion is not called. False when the ticket
    // is neither queued nor in progress (or already given up).
    bool cancel(uint64_t ticket);
    bool busy() const { return active_ || !queue_.empty(); }
    std::vector<std::shared_ptr<I2cDevice>> devices;

    // From the chip slave: the firmware wrote SLVCTL (ack = continue, else NACK).
    void slaveAnswered(I2c* slave, bool ack);
    // From the chip slave: it was disabled or reset while the master waited on it.
    void slaveGone(I2c* slave);

  private:
    struct Txn {
        uint64_t ticket;
        uint8_t addr;
        std::vector<uint8_t> tx;
        size_t rxLen;
        I2cOptions opt;
        uint32_t bitHz;
        I2cCompletion done;
    };
    enum class Wait { None, Addr, Rx, Tx };

    void startNext();
    void addressPhase();
    void afterAddressAck();
    void writeByte();
    void writtenByteAnswered(bool ack);
    void readByte();
    void gotReadByte(uint8_t b, bool slaveStays);
    void endSegment();
    void stop(bool thenNext);
    void finish();
    void waitFor(Wait what);
    uint64_t bits(unsigned n) const;

    // Waveform of the lines (Chip::setBitLevelPins): each call draws one symbol into bit time
    // `k` counted from now, inside an interval the master has already scheduled, so the
    // transfer's timing stays as it is without the drawing.
    bool drawing() const;
    void line(unsigned eighth, PortPin pin, bool high);  // eighth: of a bit time, from now
    void drawStart(unsigned k);                          // START or repeated START
    void drawBit(unsigned k, bool bit);
    void drawByte(unsigned k, uint8_t b);  // bits k .. k + 7, MSB first
    void drawAck(unsigned k, bool ack);    // the ninth clock of a byte
    void drawAddress(unsigned k);          // START and the current part's address byte
    void drawStop(unsigned k);             // with the owed acknowledge clock (a NACK) first
    bool readSegment() const { return seg_ == 1; }

    Ctx& ctx_;
    const I2cWiring w_;
    std::deque<Txn> queue_;
    bool active_ = false;
    Txn cur_{};
    I2cResult res_{};
    int seg_ = 0;           // 0: write part, 1: read part
    size_t byte_ = 0;       // index inside the current part
    I2c* slave_ = nullptr;  // chip slave addressed by the current part
    std::shared_ptr<I2cDevice> dev_;
    bool slaveLeft_ = false;  // the slave NACKed a transmit byte and let go of the bus
    Wait wait_ = Wait::None;
    Scheduler::Id timeout_{};
    bool timeoutArmed_ = false;
    bool givenUp_ = false;  // cancelled while in progress: STOP at the next byte boundary
    size_t written_ = 0;    // bytes of the write part clocked onto the bus
    bool ackOwed_ = false;  // drawn: a byte's eight bits, not yet its acknowledge clock
    uint64_t nextTicket_ = 1;
};

}  // namespace chip
