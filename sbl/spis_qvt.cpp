#include "spis_qvt.h"

#include "qvt_hal.h"

namespace {

// TXCTRL holds the frame length - 1; frames of up to 8 bits travel as 8-bit items.
constexpr uint32_t SPI_TXCTRL_LEN_8BIT_MAX = 7;

// Set by a de-selection seen in Chip_SPIS_XferHandler; Chip_SPIS_XferBlocking waits for it.
QVT_SBL_STATE bool deasserted;

// Stores one received item at the record's receive position, asking for room first when the
// count has run out; an item without room is dropped, never stored past the given space.
void storeItem(SPIS_XFER_T* xfer, uint32_t data, bool wide) {
    if (xfer->pRXData8 == nullptr) {
        return;
    }
    if (xfer->rxCount == 0) {
        xfer->pCB->slaveXferRecv(xfer);
        if (xfer->rxCount == 0 || xfer->pRXData8 == nullptr) {
            return;
        }
    }
    if (wide) {
        *xfer->pRXData16++ = static_cast<uint16_t>(data);
    } else {
        *xfer->pRXData8++ = static_cast<uint8_t>(data);
    }
    ++xfer->dataRXferred;
    --xfer->rxCount;
}

// The next item to send, asking for data first when the count has run out; 0 when none.
uint32_t nextItem(SPIS_XFER_T* xfer, bool wide) {
    if (xfer->txCount == 0) {
        xfer->pCB->slaveXferSend(xfer);
    }
    if (xfer->txCount == 0 || xfer->pTXData8 == nullptr) {
        return 0;
    }
    uint32_t item;
    if (wide) {
        item = *xfer->pTXData16++;
    } else {
        item = *xfer->pTXData8++;
    }
    ++xfer->dataTXferred;
    --xfer->txCount;
    return item;
}

}  // namespace

uint32_t Chip_SPIS_XferHandler(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer) {
    const uint32_t len = (pSPI->TXCTRL & SPI_TXCTRL_LEN_MASK) >> SPI_TXCTRL_LEN_SHIFT;
    const bool wide = len > SPI_TXCTRL_LEN_8BIT_MAX;
    const uint32_t stat = pSPI->STAT;
    const uint32_t staterr = stat & (SPI_STAT_RXOV | SPI_STAT_TXUR);
    if (staterr != 0) {
        pSPI->STAT = staterr;
    }

    // A frame read for its select states is not lost: it is stored below like any other.
    bool held = false;
    uint32_t heldData = 0;
    if ((stat & SPI_STAT_SSA) != 0) {
        pSPI->STAT = SPI_STAT_SSA;
        held = (pSPI->STAT & SPI_STAT_RXRDY) != 0;
        heldData = pSPI->RXDAT;
        xfer->sselNum = Chip_SPIS_FindSSEL(pSPI, heldData);
        xfer->pCB->slaveXferCSAssert(xfer);
    }

    while ((pSPI->STAT & SPI_STAT_TXRDY) != 0) {
        pSPI->TXDAT = nextItem(xfer, wide);
    }

    if (held) {
        storeItem(xfer, heldData, wide);
    }
    while ((pSPI->STAT & SPI_STAT_RXRDY) != 0) {
        storeItem(xfer, pSPI->RXDAT, wide);
    }

    // Every frame of a selection that had ended when STAT was read has been stored above.
    if ((stat & SPI_STAT_SSD) != 0) {
        pSPI->STAT = SPI_STAT_SSD;
        deasserted = true;
        xfer->pCB->slaveXferCSDeAssert(xfer);
    }
    return staterr;
}

uint32_t Chip_SPIS_XferBlocking(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer) {
    deasserted = false;
    uint32_t result;
    do {
        result = Chip_SPIS_XferHandler(pSPI, xfer);
    } while (!deasserted && result == 0);
    return result;
}

void Chip_SPI_Enable(QVT_SPI_T* pSPI) {
    pSPI->CFG = (pSPI->CFG & SPI_CFG_BITMASK) | SPI_CFG_SPI_EN;
}
