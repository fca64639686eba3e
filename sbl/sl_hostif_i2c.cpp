#include "sl_hostif_i2c.h"

#include "sl_hostif.h"
#include "qvt_hal.h"
#include "swm.h"
#include "syscon.h"

// Bus number 2 shares I2C0; it differs from 0 only in what its completion reports in ifSel.
QVT_I2C_T* const pI2CArray[SL_I2C_BUS_COUNT] = {QVT_I2C0, QVT_I2C1, QVT_I2C0};
// Empty until startHostIfI2C installs the callbacks; the poll step does nothing before that.
QVT_SBL_STATE I2CS_XFER_T i2csCallBacks[SL_I2C_BUS_COUNT];
QVT_SBL_STATE int buffSendIndex;

namespace {

// Non-zero callback result: the byte is answered with NACK.
constexpr uint8_t I2C_RESULT_NACK = 2;
// Master time bits cleared by the bus set-up, and the function clock divided by 6.
constexpr uint32_t I2C_MSTTIME_CLEAR = 0x7E;
constexpr uint32_t I2C_CLKDIV_HOSTIF = 5;
constexpr uint32_t I2C_CFG_KEEP_NO_SLAVE = I2C_CFG_MASK & ~I2C_CFG_SLVEN;
constexpr uint32_t I2C_SLVADR_VALUE_MASK = 0xFF;
// The three slave address registers the transport uses.
constexpr uint32_t I2C_HOSTIF_ADDR_REGS = 3;

static_assert(I2C_CFG_KEEP_NO_SLAVE == 0x1D);

bool validBus(int i2cNum) {
    return i2cNum >= 0 && i2cNum < SL_I2C_BUS_COUNT;
}

constexpr uint32_t slaveAddrReg(uint8_t addr7) {
    return static_cast<uint32_t>(addr7) << 1;
}

void transferDone(uint32_t ifSel) {
    slIfConfig.ifSel = ifSel;
    buffXferPending = 1;
}

// The slave events a poll step acts on.
constexpr uint32_t I2C_SLAVE_EVENTS = I2C_STAT_SLVPENDING | I2C_STAT_SLVDESEL;
// STAT bits that tell the event apart, and their values for a received byte and a wanted byte
// (without a de-selection).
constexpr uint32_t I2C_SLAVE_EVENT_MASK = I2C_SLAVE_EVENTS | I2C_STAT_SLVSTATE;
constexpr uint32_t I2C_SLAVE_RX_EVENT =
    I2C_STAT_SLVPENDING | (I2C_STAT_SLVCODE_RX << I2C_STAT_SLVSTATE_SHIFT);
constexpr uint32_t I2C_SLAVE_TX_EVENT =
    I2C_STAT_SLVPENDING | (I2C_STAT_SLVCODE_TX << I2C_STAT_SLVSTATE_SHIFT);

// Three instructions per look at STAT: the event is seen within a few cycles of its arrival.
[[gnu::always_inline]] inline uint32_t waitSlaveEvent(QVT_I2C_T* pI2C) {
    uint32_t stat;
    do {
        stat = pI2C->STAT;
    } while ((stat & I2C_SLAVE_EVENTS) == 0);
    return stat;
}

uint32_t slaveCode(uint32_t stat) {
    return (stat & I2C_STAT_SLVSTATE) >> I2C_STAT_SLVSTATE_SHIFT;
}

// The master waits from each event until SLVCTL is written. So the two loops below answer a
// byte first, with what was decided before it came, and do their bookkeeping while the next
// byte is on the bus. Each starts at a transfer's first byte (recvBuff.bytes and buffSendIndex
// are 0 after the address match), finds a byte already pending at its first look at STAT, and
// returns the first event it leaves: one of another kind, or a byte beyond the buffer or the
// response, which the slave step refuses. Functions of their own, so that their few values
// stay in registers.

// A write's bytes into recvBuff, while they fit.
[[gnu::noinline]] uint32_t receiveBytes(QVT_I2C_T* pI2C) {
    uint32_t n = 0;
    uint32_t stat;
    // The first look finds the byte that is pending already.
    while (((stat = waitSlaveEvent(pI2C)) & I2C_SLAVE_EVENT_MASK) == I2C_SLAVE_RX_EVENT &&
           n < SL_HOSTIFBUFFSIZE) {
        const uint32_t data = pI2C->SLVDAT;
        pI2C->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
        recvBuff.buffer[n++] = static_cast<uint8_t>(data);
    }
    recvBuff.bytes = n;
    return stat;
}

// A read's bytes from sendBuff, up to the end of the response.
[[gnu::noinline]] uint32_t sendBytes(QVT_I2C_T* pI2C) {
    // bytes comes from the command processor; the buffer end bounds it as well.
    const uint32_t end = sendBuff.bytes < SL_HOSTIFBUFFSIZE ? sendBuff.bytes : SL_HOSTIFBUFFSIZE;
    uint32_t n = 0;
    uint32_t stat;
    while (((stat = waitSlaveEvent(pI2C)) & I2C_SLAVE_EVENT_MASK) == I2C_SLAVE_TX_EVENT &&
           n < end) {
        pI2C->SLVDAT = sendBuff.buffer[n++];
        pI2C->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
    }
    buffSendIndex = static_cast<int>(n);
    return stat;
}

// One transfer from its address match (pending in `stat`) to its de-selection, whose flag is
// left set. The transport's start callback and the bulk of its receive and send callbacks' work
// are done in place; the slave step with the callbacks takes the rest (bytes refused, events of
// no transfer).
void serveTransfer(QVT_I2C_T* pI2C, const I2CS_XFER_T* xfers, uint32_t stat) {
    for (;;) {
        // An address (again, after a repeated START): acknowledged, positions back to 0.
        pI2C->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
        const uint32_t index = (stat & I2C_STAT_SLVIDX) >> I2C_STAT_SLVIDX_SHIFT;
        processSlaveTransferStart(static_cast<uint8_t>((pI2C->SLVADR[index] & 0xFF) >> 1));
        receiveBytes(pI2C);
        stat = sendBytes(pI2C);
        while ((stat & I2C_STAT_SLVDESEL) == 0 && slaveCode(stat) != I2C_STAT_SLVCODE_ADDR) {
            Chip_I2CS_XferHandler(pI2C, xfers);
            stat = waitSlaveEvent(pI2C);
        }
        if ((stat & I2C_STAT_SLVDESEL) != 0) {
            return;
        }
    }
}

}  // namespace

void processSlaveTransferStart(uint8_t) {
    Hostif_DeAssertIRQ();
    buffSendIndex = 0;
    recvBuff.bytes = 0;
}

uint8_t processSlaveTransferRecv(uint8_t data) {
    const uint32_t index = recvBuff.bytes;
    if (index >= SL_HOSTIFBUFFSIZE) {
        return I2C_RESULT_NACK;
    }
    recvBuff.buffer[index] = data;
    recvBuff.bytes = index + 1;
    return 0;
}

uint8_t processSlaveTransferSend(uint8_t* data) {
    const uint32_t index = static_cast<uint32_t>(buffSendIndex);
    // bytes comes from the command processor; the buffer end bounds it as well.
    if (index < sendBuff.bytes && index < SL_HOSTIFBUFFSIZE) {
        *data = sendBuff.buffer[index];
        buffSendIndex = static_cast<int>(index + 1);
        return 0;
    }
    *data = SL_I2C_TX_FILLER;
    return I2C_RESULT_NACK;
}

void processSlaveTransferDone_0(void) {
    transferDone(SL_I2C0);
}

void processSlaveTransferDone_1(void) {
    transferDone(SL_I2C1);
}

void processSlaveTransferDone_2(void) {
    transferDone(SL_I2C2);
}

void setupMuxingI2C(int i2cNum) {
    if (i2cNum != 0) {
        return;
    }
    QVT_SYSCON->I2C0CLKSEL = FCLKSEL_MAIN_CLK;
    QVT_SYSCON->SYSAHBCLKCTRL0 |= (1u << CLK_I2C0) | (1u << CLK_SWM);
    ConfigSWM(I2C0_SCL, TARTET_I2CSCL);
    ConfigSWM(I2C0_SDA, TARTET_I2CSDA);
    Chip_SYSCON_PeriphReset(RESET_I2C0);
    QVT_I2C0->MSTTIME &= ~I2C_MSTTIME_CLEAR;
    QVT_I2C0->CLKDIV = I2C_CLKDIV_HOSTIF;
}

void setupInterfaceI2C(int i2cNum) {
    if (!validBus(i2cNum)) {
        return;
    }
    QVT_I2C_T* const pI2C = pI2CArray[i2cNum];
    pI2C->SLVADR[0] = slaveAddrReg(SL_I2C_SLAVE_ADDR_0);
    pI2C->SLVADR[1] = slaveAddrReg(SL_I2C_SLAVE_ADDR_TARVEN);
    pI2C->SLVADR[2] = slaveAddrReg(SL_I2C_SLAVE_ADDR_2);
    // A de-select flag left from before would end a transfer that has not begun.
    pI2C->STAT = I2C_STAT_SLVDESEL;
    pI2C->INTENSET = I2C_STAT_SLVPENDING | I2C_STAT_SLVDESEL;
}

void startHostIfI2C(int i2cNum) {
    if (!validBus(i2cNum)) {
        return;
    }
    const I2CSlaveXferDone done[SL_I2C_BUS_COUNT] = {
        processSlaveTransferDone_0, processSlaveTransferDone_1, processSlaveTransferDone_2};
    for (int n = 0; n < SL_I2C_BUS_COUNT; ++n) {
        i2csCallBacks[n].slaveStart = processSlaveTransferStart;
        i2csCallBacks[n].slaveSend = processSlaveTransferSend;
        i2csCallBacks[n].slaveRecv = processSlaveTransferRecv;
        i2csCallBacks[n].slaveDone = done[n];
    }
    QVT_I2C_T* const pI2C = pI2CArray[i2cNum];
    pI2C->CFG = (pI2C->CFG & I2C_CFG_MASK) | I2C_CFG_SLVEN;
}

void loopHostIfI2C(int i2cNum) {
    if (!validBus(i2cNum)) {
        return;
    }
    QVT_I2C_T* const pI2C = pI2CArray[i2cNum];
    const I2CS_XFER_T* const xfers = &i2csCallBacks[i2cNum];
    if (xfers->slaveDone == nullptr) {
        return;
    }
    while ((pI2C->INTSTAT & I2C_INTSTAT_MASK & (I2C_STAT_SLVPENDING | I2C_STAT_SLVDESEL)) != 0) {
        Chip_I2CS_XferHandler(pI2C, xfers);
    }
}

void loopHostIfI2COnEvent(int i2cNum) {
    if (!validBus(i2cNum)) {
        return;
    }
    QVT_I2C_T* const pI2C = pI2CArray[i2cNum];
    const I2CS_XFER_T* const xfers = &i2csCallBacks[i2cNum];
    if (xfers->slaveDone == nullptr) {
        return;
    }
    const uint32_t stat = waitSlaveEvent(pI2C);
    if ((stat & I2C_STAT_SLVDESEL) == 0) {
        if (slaveCode(stat) != I2C_STAT_SLVCODE_ADDR) {
            // A byte of a transfer whose address match came before the slave was served.
            Chip_I2CS_XferHandler(pI2C, xfers);
            return;
        }
        serveTransfer(pI2C, xfers, stat);
    }
    // The end of a transfer; an address match pending with it is the next call's.
    pI2C->STAT = I2C_STAT_SLVDESEL;
    xfers->slaveDone();
}

void shutdownInterfaceI2C(int i2cNum) {
    if (!validBus(i2cNum)) {
        return;
    }
    QVT_I2C_T* const pI2C = pI2CArray[i2cNum];
    for (uint32_t n = 0; n < I2C_HOSTIF_ADDR_REGS; ++n) {
        pI2C->SLVADR[n] = (pI2C->SLVADR[n] & I2C_SLVADR_VALUE_MASK) | I2C_SLVADR_SADISABLE;
    }
    pI2C->CFG &= I2C_CFG_KEEP_NO_SLAVE;
    Disable_Periph_Clock(pI2C == QVT_I2C1 ? CLK_I2C1 : CLK_I2C0);
}

void IRQ_Pin_Config(SL_PORTPIN_T* pPortInfo) {
    if (pPortInfo == nullptr) {
        return;
    }
    pPortInfo->port = SL_I2C_IRQ_PORT;
    pPortInfo->pin = SL_I2C_IRQ_PIN;
}

extern "C" void I2C0_IRQHandler(void) {
    loopHostIfI2C(0);
}

extern "C" void I2C1_IRQHandler(void) {
    loopHostIfI2C(1);
}
