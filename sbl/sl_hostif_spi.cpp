#include "sl_hostif_spi.h"

#include <stddef.h>

#include "gpio.h"
#include "qvt_hal.h"
#include "sl_hostif.h"
#include "syscon.h"

const SPIS_CALLBACKS_T spiSlaveCallbacks = {SPISlaveAssert, SPISlaveSendData, SPISlaveRecvData,
                                            SPISlaveDeAssert};
QVT_SBL_STATE SPIS_XFER_T spiSlaveXfer;
QVT_SPI_T* const pSPIArray[1] = {QVT_SPI0};
// Null until setupInterfaceSPI has run; the re-arm and the poll step do nothing before that,
// as the transfer record has no callbacks yet.
QVT_SBL_STATE QVT_SPI_T* savedPort;

namespace {

// CFG bits kept when the SPI is switched off and on again (writable bits without SPI_EN).
constexpr uint32_t SPI_CFG_KEEP = SPI_CFG_BITMASK & ~SPI_CFG_SPI_EN;  // 0x1BC
// CFG bits kept by the slave set-up: SSEL0 polarity (active low) and reserved bits cleared.
constexpr uint32_t SPI_CFG_SLAVE_KEEP = 0xBD;
constexpr uint16_t XFERRED_MAX = 0xFFFF;
constexpr uint32_t GPIO_PINS_PER_PORT = 32;

static_assert(SPI_CFG_KEEP == 0x1BC);

// Status flags that give a poll step something to do; with none of them set it changes nothing.
constexpr uint32_t SPI_STEP_EVENTS = SPI_STAT_RXOV | SPI_STAT_TXUR | SPI_STAT_SSA | SPI_STAT_SSD;

// Tests one status bit by shifting it into the sign position: a single shift and a conditional
// branch on the target, with no mask constant held in a register inside the frame loops.
template <uint32_t MASK>
inline bool statHas(uint32_t stat) {
    static_assert(MASK != 0 && (MASK & (MASK - 1)) == 0, "one bit");
    constexpr int bit = __builtin_ctz(MASK);
    return static_cast<int32_t>(stat << (31 - bit)) < 0;
}

// Adds frames to a selection's count; the count sticks at its maximum instead of wrapping, so a
// very long selection is never mistaken for a short one.
uint16_t addFrames(uint16_t count, uint32_t frames) {
    const uint32_t sum = count + frames;
    return sum > XFERRED_MAX ? XFERRED_MAX : static_cast<uint16_t>(sum);
}

}  // namespace

namespace {

// Hostif_DeAssertIRQ's effect (the SET word of the IRQ pin's port), written here directly: this
// runs between the host's selection and its second frame, and the call chain through the IRQ
// and GPIO modules alone made the second byte of a response late at 2 MHz.
[[gnu::always_inline]] inline void releaseIrqLine() {
    // Port (low byte) and pin (high byte) in one halfword load, checked together: no bit set
    // beyond the port and pin numbers that exist.
    static_assert(offsetof(SL_IFCONFIG_T, hostIrqPortPin) % 2 == 0);
    static_assert(offsetof(SL_PORTPIN_T, port) == 0 && offsetof(SL_PORTPIN_T, pin) == 1);
    constexpr uint32_t PORT_BITS = GPIO_NUM_PORTS - 1;
    constexpr uint32_t PIN_BITS = GPIO_PINS_PER_PORT - 1;
    static_assert((GPIO_NUM_PORTS & PORT_BITS) == 0 && (GPIO_PINS_PER_PORT & PIN_BITS) == 0);
    uint16_t portPin;
    __builtin_memcpy(&portPin, __builtin_assume_aligned(&slIfConfig.hostIrqPortPin, 2),
                     sizeof portPin);
    if ((portPin & ~(PORT_BITS | PIN_BITS << 8)) == 0) {
        hal_reg32_t* const set = QVT_GPIO_PORT->SET;
        set[portPin & PORT_BITS] = 1u << (portPin >> 8);
    }
}

}  // namespace

void SPISlaveAssert(SPIS_XFER_T*) {
    releaseIrqLine();
}

void SPISlaveSendData(SPIS_XFER_T*) {}

void SPISlaveRecvData(SPIS_XFER_T*) {}

void SPISlaveDeAssert(SPIS_XFER_T*) {
    buffXferPending = 1;
}

void setupInterfaceSPI(int) {
    setupSlaveSPI(pSPIArray[0]);
}

void setupSlaveSPI(QVT_SPI_T* pSPI) {
    savedPort = pSPI;
    pSPI->CFG &= SPI_CFG_SLAVE_KEEP;
    pSPI->TXCTRL = SL_SPI_TXCTRL_8BIT;
    Chip_SPI_Enable(pSPI);
    pSPI->INTENSET = SL_SPI_INTEN_HOSTIF;
    spiSlaveXfer.pCB = &spiSlaveCallbacks;
}

void startHostIfSPI(void) {
    QVT_SPI_T* const pSPI = savedPort;
    if (pSPI == nullptr) {
        return;
    }
    spiSlaveXfer.pTXData8 = sendBuff.buffer + 1;
    spiSlaveXfer.txCount = SL_HOSTIFBUFFSIZE;
    spiSlaveXfer.pRXData8 = recvBuff.buffer;
    spiSlaveXfer.rxCount = SL_HOSTIFBUFFSIZE;
    spiSlaveXfer.dataRXferred = 0;
    spiSlaveXfer.dataTXferred = 0;
    // Off and on again drops whatever the last selection left in the transmitter.
    pSPI->CFG = pSPI->CFG & SPI_CFG_KEEP;
    pSPI->CFG = (pSPI->CFG & SPI_CFG_BITMASK) | SPI_CFG_SPI_EN;
    // The first byte of the next selection has to be in TXDAT before the host starts clocking.
    pSPI->TXDAT = sendBuff.buffer[0];
}

void shutdownInterfaceSPI(int) {
    shutdownSlaveSPI(pSPIArray[0], CLK_SPI0);
}

void shutdownSlaveSPI(QVT_SPI_T* pSPI, uint32_t clockSlot) {
    pSPI->CFG &= SPI_CFG_KEEP;
    Disable_Periph_Clock(clockSlot);
}

namespace {

// The two loops below run once per frame at the bus rate: one STAT load per pass, the buffer
// end as a pointer compare, the counts summed up after the selection, no calls.

[[gnu::always_inline]] inline void rxLoop(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer) {
    uint8_t* p = xfer->pRXData8;
    uint8_t* const first = p;
    uint8_t* const end = recvBuff.buffer + SL_HOSTIFBUFFSIZE;
    uint32_t dropped = 0;
    for (;;) {
        const uint32_t stat = pSPI->STAT;
        if (statHas<SPI_STAT_RXRDY>(stat)) {
            // Frames are always read (no overrun); those that would land beyond the buffer
            // are counted but not stored.
            const uint32_t data = pSPI->RXDAT;
            if (p < end) {
                *p++ = static_cast<uint8_t>(data);
            } else {
                ++dropped;
            }
        } else if (statHas<SPI_STAT_SSD>(stat)) {
            // Checked only when no frame waits, so the last frame before de-selection is kept.
            break;
        }
    }
    xfer->pRXData8 = p;
    xfer->dataRXferred = addFrames(xfer->dataRXferred, static_cast<uint32_t>(p - first) + dropped);
}

// Where a read selection's bytes come from: the record's transmit position and the bytes left
// before the end of sendBuff.buffer (none for a position outside it).
struct TxStart {
    const uint8_t* p;
    uint32_t left;
};

[[gnu::always_inline]] inline TxStart txStart(const SPIS_XFER_T* xfer) {
    const uint8_t* const p = xfer->pTXData8;
    const uint32_t room = static_cast<uint32_t>(sendBuff.buffer + SL_HOSTIFBUFFSIZE - p);
    return {p, room <= SL_HOSTIFBUFFSIZE ? room : 0};
}

// `start` is txStart(xfer) as it stands when the loop begins; `counted` is the selection's
// count so far (the select handling passes 0, which it has not stored yet).
[[gnu::always_inline]] inline void txLoop(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer, TxStart start,
                                          uint16_t counted) {
    const uint8_t* p = start.p;
    const uint8_t* const first = p;
    uint32_t left = start.left;  // counted down in a register
    uint32_t fillers = 0;
    // Each frame start frees TXDAT, and after the first frame RXDAT holds the frame that has
    // just ended. The frame's byte and the drain of RXDAT go in one short run of instructions,
    // so that the byte is in TXDAT well before the frame ends. MOSI carries nothing during a
    // read; the drain (also when nothing was received, which reads no frame) keeps RXDAT free
    // of overruns and of a stale frame that the next selection would see.
    while (left != 0) {
        const uint32_t stat = pSPI->STAT;
        if (statHas<SPI_STAT_SSD>(stat)) {
            break;
        }
        if (statHas<SPI_STAT_TXRDY>(stat)) {
            pSPI->TXDAT = *p++;
            static_cast<void>(static_cast<uint32_t>(pSPI->RXDAT));
            --left;
        }
    }
    if (left == 0) {
        // Past the end of sendBuff.buffer: fillers until the host lets go.
        for (;;) {
            const uint32_t stat = pSPI->STAT;
            if (statHas<SPI_STAT_SSD>(stat)) {
                break;
            }
            if (statHas<SPI_STAT_TXRDY>(stat)) {
                pSPI->TXDAT = SL_SPI_TX_FILLER;
                static_cast<void>(static_cast<uint32_t>(pSPI->RXDAT));
                ++fillers;
            }
        }
    }
    // The last frame of the selection completes with no frame start behind it.
    if ((pSPI->STAT & SPI_STAT_RXRDY) != 0) {
        static_cast<void>(static_cast<uint32_t>(pSPI->RXDAT));
    }
    xfer->pTXData8 = const_cast<uint8_t*>(p);
    xfer->dataTXferred = addFrames(counted, static_cast<uint32_t>(p - first) + fillers);
}

// What the select handling decides from the transfer record and g_spiTxPending. Worked out
// before a selection: in the image's poll step before it waits for an event, so that none of
// it lies between the host's selection and the first frames. Nothing changes these while a
// poll step runs or waits: the callbacks change only at set-up, the transmit position only in
// the poll step's own loop and at re-arm, g_spiTxPending only in the command processor. A
// foreign select callback may change anything, so behind one the plan is made again.
struct SelectPlan {
    bool ownCallbacks;   // the record uses this transport's callbacks
    uint32_t txPending;  // g_spiTxPending
    TxStart tx;          // where a read selection starts
};

[[gnu::always_inline]] inline SelectPlan planSelect(const SPIS_XFER_T* xfer) {
    return {xfer->pCB == &spiSlaveCallbacks, g_spiTxPending, txStart(xfer)};
}

// Everything a poll step does besides looking at STAT: error flags, a selection with its
// receive or transmit loop, a de-selection. Inlined into the poll steps: the image's service
// loop waits for an event in loopHostIfSPIOnEvent, so a selection reaches its loop without a
// call.
[[gnu::always_inline]] inline uint32_t handleSlaveEvents(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer,
                                                         uint32_t stat, SelectPlan plan) {
    const uint32_t staterr = stat & (SPI_STAT_RXOV | SPI_STAT_TXUR);
    if ((stat & SPI_STAT_SSA) != 0) {
        // The error flags and the select flag go in one write: each bit written as 1 clears
        // its flag.
        pSPI->STAT = stat & (SPI_STAT_RXOV | SPI_STAT_TXUR | SPI_STAT_SSA);
        // The one RXDAT read that gives the select states also takes a frame that is already
        // waiting (a late poll); that frame is then the selection's first byte and is kept.
        const uint32_t ready = pSPI->STAT & SPI_STAT_RXRDY;
        const uint32_t data = pSPI->RXDAT;
        if (plan.ownCallbacks) {
            // This transport's own select callback, done in place. The select number is
            // decoded once the selection's loop has ended (nothing reads it in between): until
            // then sselNum holds the select-state bits of RXDAT. The loop starts sooner, and a
            // read's second byte is due one frame after the clock starts.
            xfer->sselNum = static_cast<uint8_t>(data >> SPI_RXDAT_RXSSEL_SHIFT);
            releaseIrqLine();
        } else {
            xfer->sselNum = Chip_SPIS_FindSSEL(pSPI, data & SL_SPI_RXDAT_MASK);
            xfer->pCB->slaveXferCSAssert(xfer);
            plan = planSelect(xfer);
        }
        // The read first: its second byte is due sooner than a write's first frame is.
        if (plan.txPending == 1) [[likely]] {
            txLoop(pSPI, xfer, plan.tx, 0);  // SPI_Slave_Tx_Blocking, counting from 0
            g_spiTxPending = 0;
        } else if (plan.txPending == 0) {
            xfer->dataRXferred = 0;
            if (ready != 0) {
                uint8_t* const p = xfer->pRXData8;
                if (p < recvBuff.buffer + SL_HOSTIFBUFFSIZE) {
                    *p = static_cast<uint8_t>(data);
                    xfer->pRXData8 = p + 1;
                }
                xfer->dataRXferred = 1;
            }
            rxLoop(pSPI, xfer);  // SPI_Slave_Rx_Blocking
        }
        if (plan.ownCallbacks) {
            const uint32_t selectBits = static_cast<uint32_t>(xfer->sselNum)
                                        << SPI_RXDAT_RXSSEL_SHIFT;
            xfer->sselNum = Chip_SPIS_FindSSEL(pSPI, selectBits & SL_SPI_RXDAT_MASK);
        }
    } else if (staterr != 0) {
        pSPI->STAT = staterr;
    }
    // Both loops end with the de-select flag still set; a selection that began and ended
    // between two polls shows it here too. An idle poll needs no second STAT read.
    const uint32_t statEnd = (stat & SPI_STAT_SSA) != 0 ? static_cast<uint32_t>(pSPI->STAT) : stat;
    if ((statEnd & SPI_STAT_SSD) != 0) {
        pSPI->STAT = SPI_STAT_SSD;
        xfer->pCB->slaveXferCSDeAssert(xfer);
    }
    return staterr;
}

// The poll step proper: an idle poll is one STAT read and a test.
inline uint32_t slaveStep(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer) {
    const uint32_t stat = pSPI->STAT;
    if ((stat & SPI_STEP_EVENTS) == 0) {
        return 0;
    }
    return handleSlaveEvents(pSPI, xfer, stat, planSelect(xfer));
}

}  // namespace

uint32_t SPI_Slave_Handler(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer) {
    return slaveStep(pSPI, xfer);
}

void loopHostIfSPI(int) {
    QVT_SPI_T* const pSPI = savedPort;
    if (pSPI == nullptr) {
        return;
    }
    slaveStep(pSPI, &spiSlaveXfer);  // SPI_Slave_Handler, with its idle test inlined
    recvBuff.bytes = spiSlaveXfer.dataRXferred;
}

void loopHostIfSPIOnEvent(int) {
    QVT_SPI_T* const pSPI = savedPort;
    if (pSPI == nullptr) {
        return;
    }
    const SelectPlan plan = planSelect(&spiSlaveXfer);
    // Polls that would find nothing to do change nothing, so they are left out: three
    // instructions per look at STAT, and the selection is handled from the status seen.
    uint32_t stat;
    do {
        stat = pSPI->STAT;
    } while ((stat & SPI_STEP_EVENTS) == 0);
    handleSlaveEvents(pSPI, &spiSlaveXfer, stat, plan);
    recvBuff.bytes = spiSlaveXfer.dataRXferred;
}

void SPI_Slave_Rx_Blocking(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer) {
    rxLoop(pSPI, xfer);
}

void SPI_Slave_Tx_Blocking(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer) {
    txLoop(pSPI, xfer, txStart(xfer), xfer->dataTXferred);
}
