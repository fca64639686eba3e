// Fuzzer of the host transports' receive paths: the SPI slave transport (or, selected by the first
// input byte, the I2C slave transport) brought up on the chip model as the boot loader brings it
// up, with the model's bus masters playing arbitrary traffic while the transport's poll step and
// the command processor run as the service loop runs them.
//
// Input: byte 0 chooses the transport (bit 0: I2C) and the poll step (bit 1 clear: the image's
// event-waiting one, loopHostIfSPIOnEvent or loopHostIfI2COnEvent; set: loopHostIfSPI or
// loopHostIfI2C), then a sequence of bus operations, each an operation byte followed by its
// parameters and data:
//   op & 3 == 0, 1  SPI selection: 2-byte length (mod 1101, so zero frames and selections longer
//                   than the packet buffer occur), the bytes sent; bits 2-3 pick the bit rate.
//   op & 3 == 2     I2C transaction: address byte (7 bits), 2-byte write length and 2-byte read
//                   length (each mod 701), the bytes written; bit 2 asks for a repeated start,
//                   bits 3-4 pick the bit rate.
//   op & 3 == 3     idle: the loop runs for the next byte times 256 cycles.
// Bit 7 of an SPI or I2C operation replaces the last word of the sent bytes by the CRC-32 of the
// bytes before it, so the write requests get past their CRC check. Bytes missing at the input's
// end are sent as 0xFF.
//
// Checked: no access outside the buffers (AddressSanitizer on the transports and the command
// processor), the boot loader region of flash unchanged, a count the buffer cannot hold never
// answered, every answered response well formed, the I2C receive count within the buffer. A
// reset, the start of an application and the end of the cycle budget end an input normally.
//
// Speed: one model serves every input. At an input's end its transfers still queued or running
// are cancelled and the model is put back by a power-on reset and the flash snapshot. Idle polls
// change nothing, so the loop leaves out the ones before the model's next event and moves the
// clock on by whole poll periods instead (the first poll that can see the event is still made).
// The transports' own waits (SPI: for a select, a frame, the end of a selection; I2C: for the next
// event of a transfer) poll STAT in loops that count nothing; the hardware layer leaves out their
// repeats in the same way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "chip/chip.h"
#include "model_reset.h"
#include "qvt_hal.h"
#include "sbl_state.h"
#include "sl_crc32.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "sl_hostif_spi.h"
#include "sl_main.h"
#include "slot_image.h"
#include "system.h"
#include "transport_bringup.h"

namespace {

constexpr uint32_t kMaxOps = 24;
constexpr uint32_t kMaxSpiBytes = 1100;
constexpr uint32_t kMaxI2cBytes = 700;
constexpr uint32_t kSpiRates[] = {500000, 1000000, 2000000, 4000000};
constexpr uint32_t kI2cRates[] = {100000, 400000, 1000000, 400000};
// Cycles the loop keeps running after a transfer has completed, so the firmware sees its end.
constexpr uint64_t kSettleCycles = 3000;
// Per-operation limit beyond the bus time: covers the I2C master's clock-stretch time-out.
constexpr uint64_t kMarginCycles = 4000000;
constexpr uint64_t kIdleCycles = 16;  // a poll step that made no access still lets time pass

constexpr uint32_t kSpiEvents = SPI_STAT_RXOV | SPI_STAT_TXUR | SPI_STAT_SSA | SPI_STAT_SSD;
constexpr uint32_t kI2cEvents = I2C_INTSTAT_MASK & (I2C_STAT_SLVPENDING | I2C_STAT_SLVDESEL);
// Cycles a cancelled transfer may take to let go of the bus (an I2C master ends the byte in
// flight and sends a STOP); a model still busy after that is replaced.
constexpr uint64_t kDrainCycles = 4000000;

bool g_spiActive = true;  // the transport of the current input
bool g_onEvent = true;    // the image's event-waiting poll step rather than the plain one

// The bus operations of the current input: their tickets, for the cancel at its end, and the
// number of the last one completed (completions run in order on each master).
struct Operations {
    std::vector<uint64_t> spiTickets, i2cTickets;
    uint32_t issued = 0;
    uint32_t completed = 0;
};
Operations g_ops;

template <typename T>
uint32_t busAddr(const T* reg) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg));
}

// The command processor re-arms the transport through this word: the SPI image re-arms its
// slave, the I2C image needs nothing.
void rearmActive(void) {
    if (g_spiActive) {
        startHostIfSPI();
    }
}

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<uint8_t> makeSnapshot() {
    std::vector<uint8_t> flash(SL_FLASH_END, 0xFF);
    // Some boot loader bytes, so a change below 0x2000 is visible whatever it writes.
    for (uint32_t i = 0; i < SL_BOOTAPP_ADDR1; ++i) {
        flash[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    // A stamped 4 KB image in slot 1, so CHECK_IMAGE and the read paths have something to see.
    uint8_t* img = flash.data() + SL_BOOTAPP_ADDR1;
    const uint32_t len = 0x1000;
    for (uint32_t i = 0; i < len; ++i) {
        img[i] = static_cast<uint8_t>(i ^ (i >> 8));
    }
    const uint32_t words[] = {0x10001FF0, 0x000020C1};
    std::memcpy(img, words, sizeof words);
    qvt_test::stampImage({img, len}, len, IMG_NORMAL, 1);
    return flash;
}

const std::vector<uint8_t>& snapshot() {
    static const std::vector<uint8_t> s = makeSnapshot();
    return s;
}

// Reads the input front to back; past its end it yields 0xFF.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool atEnd() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0xFF; }
    uint32_t word16() {
        const uint32_t lo = byte();
        return lo | uint32_t{byte()} << 8;
    }
    std::vector<uint8_t> bytes(uint32_t n, bool crcLast) {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v) {
            b = byte();
        }
        if (crcLast && n >= 8) {
            const uint32_t crc = crc32Compute(v.data(), n - 4);
            std::memcpy(v.data() + n - 4, &crc, 4);
        }
        return v;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The boot loader's service loop, one poll step at a time, with the checks after every packet.
class ServiceLoop {
  public:
    explicit ServiceLoop(chip::Chip& c) : chip_(c) {}

    // One pass of the service loop; `until` bounds the idle time left out.
    void step(uint64_t until) {
        const uint64_t t = chip_.now();
        if (g_onEvent) {
            // This poll step waits for an event itself: it is entered once there is one, the
            // wait being the idle polls below.
            if (idle()) {
                // One pass of its wait loop.
                if (g_spiActive) {
                    (void)QVT_SPI0->STAT;
                } else {
                    (void)QVT_I2C0->STAT;
                }
                if (chip_.now() == t) {
                    chip_.advance(kIdleCycles);
                }
                skipIdle(until, chip_.now() - t);
                return;
            }
            if (g_spiActive) {
                loopHostIfSPIOnEvent(0);
            } else {
                loopHostIfI2COnEvent(0);
            }
        } else if (g_spiActive) {
            loopHostIfSPI(0);
        } else {
            loopHostIfI2C(0);
        }
        if (!g_spiActive) {
            // The I2C receive path stops storing at the buffer end.
            check(recvBuff.bytes <= SL_HOSTIFBUFFSIZE);
        }
        if (chip_.now() == t) {
            chip_.advance(kIdleCycles);
        }
        if (idle() && !buffXferPending) {
            skipIdle(until, chip_.now() - t);
        }
        if (!hostIfPacketPending()) {
            return;
        }
        if (responseRead_) {
            responseRead_ = false;
            return;
        }
        buffXferPending = 0;
        const uint32_t bytes = recvBuff.bytes;
        const uint8_t code = recvBuff.buffer[0];
        responseRead_ = true;
        processHostIfPacket(&recvBuff, &sendBuff);
        checkAfterPacket(bytes, code);
    }

    // Steps until `done` holds and kSettleCycles more have passed, or until `limit` (absolute);
    // the cycle budget stops the loop at the limit.
    void runUntil(uint32_t op, uint64_t limit) {
        hal::setCycleBudget(limit);
        uint64_t settleAt = UINT64_MAX;
        while (chip_.now() < settleAt) {
            step(std::min(settleAt, limit));
            if (g_ops.completed >= op && settleAt == UINT64_MAX) {
                settleAt = chip_.now() + kSettleCycles;
            }
        }
        hal::clearCycleBudget();
    }

  private:
    // True when a poll step would find nothing to do: the status bits its idle test reads are
    // clear. Read from the model directly, so the look costs no virtual time.
    bool idle() {
        if (g_spiActive) {
            return (chip_.read(busAddr(&QVT_SPI0->STAT), 4) & kSpiEvents) == 0;
        }
        return (chip_.read(busAddr(&QVT_I2C0->INTSTAT), 4) & kI2cEvents) == 0;
    }

    // Moves the clock on by the idle polls, each `period` cycles long, that would come before
    // the model's next event (or `until`); the poll after them is made as usual.
    void skipIdle(uint64_t until, uint64_t period) {
        if (period == 0) {
            return;
        }
        const uint64_t now = chip_.now();
        const uint64_t next = std::min(chip_.nextEventAt(), until);
        if (next > now + period) {
            chip_.advance((next - now) / period * period - period);
        }
    }

    void checkAfterPacket(uint32_t bytes, uint8_t code) {
        const std::vector<uint8_t>& s = snapshot();
        check(std::memcmp(chip_.flash().data(), s.data(), SL_BOOTAPP_ADDR1) == 0);
        // An empty transfer or a count the buffer cannot hold is never a request.
        if (bytes == 0 || bytes > SL_HOSTIFBUFFSIZE) {
            check(sendBuff.bytes == 0);
            return;
        }
        if (sendBuff.bytes == 0) {
            return;
        }
        const uint32_t length = sendBuff.buffer[2] | sendBuff.buffer[3] << 8;
        check(sendBuff.buffer[0] == CFG_BOOT_WHO_AM_I);
        check(sendBuff.buffer[1] == code);
        check(sendBuff.bytes == length + SH_RESP_HEADER_SIZE);
        check(sendBuff.bytes <= SL_HOSTIFBUFFSIZE);
        check(g_SubBlockWrOffset < SL_FLASH_BLOCK_SZ);
    }

    chip::Chip& chip_;
    bool responseRead_ = false;
};

void startTransport(chip::Chip& c, bool spi, bool onEvent) {
    qvt_fuzz::resetModel(c, snapshot());
    hal::attach(&c);
    hal::clearCycleBudget();
    SystemInit();  // 30 MHz, as the boot loader runs
    qvt_test::clearBootLoaderState();
    slIfConfig.hostIrqPortPin = {0, SL_PORTPIN_NONE};
    g_spiActive = spi;
    g_onEvent = onEvent;
    if (spi) {
        const uint32_t stat = busAddr(&QVT_SPI0->STAT);
        hal::skipRepeatedPolls(&stat, 1);
        qvt_test::bringUpSpiTransport();
        startHostIfSPI();
        slIfConfig.pSPI = QVT_SPI0;
    } else {
        const uint32_t stat = busAddr(&QVT_I2C0->STAT);
        hal::skipRepeatedPolls(&stat, 1);
        qvt_test::bringUpI2cTransport(0);
        slIfConfig.ifSel = SL_I2C0;
        slIfConfig.pI2C = QVT_I2C0;
    }
}

// Plays one bus operation from the input and runs the loop until it has completed.
void playOperation(chip::Chip& c, ServiceLoop& loop, Reader& in) {
    const uint8_t op = in.byte();
    const bool crcLast = (op & 0x80) != 0;
    const uint32_t id = ++g_ops.issued;
    const auto complete = [id] { g_ops.completed = id; };
    uint64_t busCycles = 0;
    switch (op & 3) {
        case 0:
        case 1: {
            const uint32_t len = in.word16() % (kMaxSpiBytes + 1);
            const uint32_t hz = kSpiRates[(op >> 2) & 3];
            g_ops.spiTickets.push_back(
                c.spiMasterTransfer(qvt_test::kSpiTransportWiring, in.bytes(len, crcLast), hz,
                                    [complete](const chip::SpiResult&) { complete(); }));
            busCycles = uint64_t{8} * (len + 2) * c.cpuHz() / hz;
            break;
        }
        case 2: {
            const uint8_t addr = in.byte() & 0x7F;
            const uint32_t txLen = in.word16() % (kMaxI2cBytes + 1);
            const uint32_t rxLen = in.word16() % (kMaxI2cBytes + 1);
            const uint32_t hz = kI2cRates[(op >> 3) & 3];
            chip::I2cOptions opt;
            opt.repeatedStart = (op & 4) != 0;
            g_ops.i2cTickets.push_back(c.i2cMasterTransfer(
                qvt_test::kI2cTransportWiring, addr, in.bytes(txLen, crcLast), rxLen, opt, hz,
                [complete](const chip::I2cResult&) { complete(); }));
            busCycles = uint64_t{9} * (txLen + rxLen + 3) * c.cpuHz() / hz;
            break;
        }
        default:
            complete();
            busCycles = uint64_t{in.byte()} * 256;
            break;
    }
    loop.runUntil(id, c.now() + 4 * busCycles + kMarginCycles);
}

// Ends what the input left on the buses: nothing of it may complete into the next input. True
// when the buses are quiet again.
bool cancelOperations(chip::Chip& c) {
    for (auto it = g_ops.spiTickets.rbegin(); it != g_ops.spiTickets.rend(); ++it) {
        c.cancelSpiMasterTransfer(qvt_test::kSpiTransportWiring, *it);
    }
    for (auto it = g_ops.i2cTickets.rbegin(); it != g_ops.i2cTickets.rend(); ++it) {
        c.cancelI2cMasterTransfer(qvt_test::kI2cTransportWiring, *it);
    }
    g_ops = Operations{};
    const uint64_t end = c.now() + kDrainCycles;
    while ((c.spiBusy(qvt_test::kSpiTransportWiring) || c.i2cBusy(qvt_test::kI2cTransportWiring)) &&
           c.now() < end) {
        c.advanceTo(std::min(c.nextEventAt(), end));
    }
    return !c.spiBusy(qvt_test::kSpiTransportWiring) && !c.i2cBusy(qvt_test::kI2cTransportWiring);
}

chip::Chip& model(bool fresh) {
    static std::unique_ptr<chip::Chip> c;
    if (!c || fresh) {
        c = std::make_unique<chip::Chip>();
    }
    return *c;
}

}  // namespace

// The command processor's re-arm word, bound to the transport of the current input.
void (*const g_hostIfRearm)(void) = rearmActive;

// The BOOT command hands over to the boot flow; here that ends the input as a start would.
[[noreturn]] void doCleanBoot(uint32_t appBootAddr) {
    throw hal::AppStarted{0, appBootAddr};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    chip::Chip& c = model(false);
    Reader in(data, size);
    const uint8_t select = in.byte();
    startTransport(c, (select & 1) == 0, (select & 2) == 0);
    ServiceLoop loop(c);
    try {
        for (uint32_t n = 0; n < kMaxOps && !in.atEnd(); ++n) {
            playOperation(c, loop, in);
        }
    } catch (const hal::BudgetExhausted&) {
        // The bus stayed busy past its operation's limit: the input ends here.
    } catch (const hal::ResetRequested&) {
    } catch (const hal::AppStarted&) {
    }
    hal::clearCycleBudget();
    // Whatever ended the input, the boot loader region is as it was.
    check(std::memcmp(c.flash().data(), snapshot().data(), SL_BOOTAPP_ADDR1) == 0);
    hal::attach(nullptr);
    if (!cancelOperations(c)) {
        model(true);
    }
    return 0;
}
