// SPI slave transport of the host interface (SPI0, mode 0, MSB first, 8-bit frames, SSEL0 low).
//
// One command per slave-select period: while g_spiTxPending is 0 a selection is a command write,
// stored in recvBuff; while it is 1 the selection reads the response in sendBuff. Every end of a
// selection sets buffXferPending. Polled from the service loop; no interrupt is used.
#pragma once

#include <stdint.h>

#include "qvt_regs.h"
#include "spis_qvt.h"

// Byte sent when a read selection runs past the end of sendBuff.buffer: the idle level of a
// pulled-up MISO line, distinct from the 0x55 that starts every response.
inline constexpr uint8_t SL_SPI_TX_FILLER = 0xFF;

// Frame format written to TXCTRL: frame length - 1 = 7 in bits 27:24 (8-bit frames).
inline constexpr uint32_t SL_SPI_TXCTRL_8BIT = 0x07000000;
// RXDAT bits the transport looks at: data 15:0, slave-select states 19:16, start of transfer 20.
inline constexpr uint32_t SL_SPI_RXDAT_MASK = 0x11FFFF;
// Status enables: receive ready, overrun, underrun, select and de-select.
inline constexpr uint32_t SL_SPI_INTEN_HOSTIF = 0x3D;

// The one transfer record: the receive position persists across selections and is reset only
// by startHostIfSPI.
extern SPIS_XFER_T spiSlaveXfer;
// SPI peripherals the transport can use (SPI0 only), and the one in use: null until
// setupInterfaceSPI has run, and until then startHostIfSPI and loopHostIfSPI do nothing.
extern QVT_SPI_T* const pSPIArray[1];
extern QVT_SPI_T* savedPort;
// SPISlaveAssert, SPISlaveSendData, SPISlaveRecvData, SPISlaveDeAssert.
extern const SPIS_CALLBACKS_T spiSlaveCallbacks;

void SPISlaveAssert(SPIS_XFER_T* pSlaveXfer);    // releases the host IRQ line (one store)
void SPISlaveSendData(SPIS_XFER_T* pSlaveXfer);  // nothing: the loops feed TXDAT themselves
void SPISlaveRecvData(SPIS_XFER_T* pSlaveXfer);  // nothing: the loops drain RXDAT themselves
void SPISlaveDeAssert(SPIS_XFER_T* pSlaveXfer);  // buffXferPending = 1

// Slave configuration of SPI0 (spiNum selects nothing), enable, status enables, callbacks.
void setupInterfaceSPI(int spiNum);
// The same for any SPI peripheral, which becomes the one in use (savedPort).
void setupSlaveSPI(QVT_SPI_T* pSPI);
// Re-arms for the next selection: positions to the buffer starts, SPI disabled and enabled
// again, sendBuff.buffer[0] pre-loaded into TXDAT.
void startHostIfSPI(void);
// One poll step; afterwards recvBuff.bytes = spiSlaveXfer.dataRXferred.
void loopHostIfSPI(int spiNum);
// The SPI image's poll step: waits until SPI0 shows an error, select or de-select flag (the
// events a poll step acts on; a poll without them changes nothing), then does what
// loopHostIfSPI does for that status. A selection is seen within a few cycles instead of a
// whole pass of the service loop. Returns at once while setupInterfaceSPI has not run.
void loopHostIfSPIOnEvent(int spiNum);
// Disables SPI0 (configuration kept) and its clock.
void shutdownInterfaceSPI(int spiNum);
// The same for any SPI peripheral and its clock slot.
void shutdownSlaveSPI(QVT_SPI_T* pSPI, uint32_t clockSlot);

// Status handling, select/de-select and the blocking receive or transmit of one selection.
// Returns the overrun/underrun flags it found (and cleared).
uint32_t SPI_Slave_Handler(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer);
// Receive into recvBuff / transmit from sendBuff until de-selection, never beyond either
// buffer (the record's positions lie inside them). SSD is left set for SPI_Slave_Handler.
void SPI_Slave_Rx_Blocking(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer);
void SPI_Slave_Tx_Blocking(QVT_SPI_T* pSPI, SPIS_XFER_T* xfer);
