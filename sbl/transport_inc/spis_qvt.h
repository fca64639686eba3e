// SPI slave driver: the transfer record with its callback table, slave-select decoding, and a
// generic callback-driven slave transfer step.
//
// The boot loader's host interface (sl_hostif_spi) uses the record and Chip_SPIS_FindSSEL but
// runs its own tight receive and transmit loops; Chip_SPIS_XferHandler is the general form for
// users that feed or drain the record through slaveXferSend / slaveXferRecv.
#pragma once

#include <stdint.h>

#include "qvt_regs.h"

struct SPIS_XFER;

typedef void (*SPISlaveXferCSAssert)(struct SPIS_XFER* pSlaveXfer);
typedef void (*SPISlaveXferSend)(struct SPIS_XFER* pSlaveXfer);
typedef void (*SPISlaveXferRecv)(struct SPIS_XFER* pSlaveXfer);
typedef void (*SPISlaveXferCSDeAssert)(struct SPIS_XFER* pSlaveXfer);

// Callbacks of one transfer record, called from the transfer step.
typedef struct {
    SPISlaveXferCSAssert slaveXferCSAssert;      // slave select asserted; sselNum is valid
    SPISlaveXferSend slaveXferSend;              // txCount reached 0 and the transmitter waits
    SPISlaveXferRecv slaveXferRecv;              // rxCount reached 0 and a frame waits
    SPISlaveXferCSDeAssert slaveXferCSDeAssert;  // slave select released
} SPIS_CALLBACKS_T;

// One slave transfer: where the next received item goes, where the next sent item comes from,
// how much room / data is left, and how much moved in the current selection.
typedef struct SPIS_XFER {
    const SPIS_CALLBACKS_T* pCB;
    union {
        uint8_t* pRXData8;
        uint16_t* pRXData16;
    };
    union {
        uint8_t* pTXData8;
        uint16_t* pTXData16;
    };
    uint16_t rxCount;       // items that still fit at pRXData
    uint16_t txCount;       // items still to send from pTXData
    uint16_t dataRXferred;  // items received in the current selection
    uint16_t dataTXferred;  // items sent in the current selection
    uint8_t sselNum;        // slave select (0-3) found asserted
} SPIS_XFER_T;

// Number of the asserted slave select in an RXDAT value (bit 16 + n is 0 while SSELn is
// asserted): the highest asserted one, 0 when none is. Inline with a table look-up, as the
// select handling runs between the selection and the first frames.
inline uint8_t Chip_SPIS_FindSSEL(QVT_SPI_T* pSPI, uint32_t data) {
    static_cast<void>(pSPI);
    // Index: the four select bits; 0 = asserted.
    static constexpr uint8_t kHighestAsserted[16] = {
        3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 0, 0,
    };
    return kHighestAsserted[(data >> SPI_RXDAT_RXSSEL_SHIFT) & 0xF];
}

// One step of the generic slave transfer: clears and returns the overrun/underrun flags, reports
// assertion and de-assertion, feeds the transmitter from pTXData and stores received items at
// pRXData, calling slaveXferSend / slaveXferRecv when the counts run out.
uint32_t Chip_SPIS_XferHandler(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer);
// Repeats Chip_SPIS_XferHandler until the slave is de-selected or a step reports an error flag;
// returns the last step's result.
uint32_t Chip_SPIS_XferBlocking(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer);

// Enables the SPI block, keeping its configuration.
void Chip_SPI_Enable(QVT_SPI_T* pSPI);
