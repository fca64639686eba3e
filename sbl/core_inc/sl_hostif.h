// Host-interface command processor: the packet buffers shared with the transports, the command
// table and its handlers, the service loop, and the host IRQ line.
#pragma once

#include <stdint.h>

#include "sl_protocol.h"

// Packet buffers: requests arrive in recvBuff (filled by the transport), responses are built in
// sendBuff. Neither is cleared between exchanges.
extern SL_HOSTIF_PACKET_T recvBuff;
extern SL_HOSTIF_PACKET_T sendBuff;
// Set to 1 by the transport when a bus transfer has ended.
extern volatile int buffXferPending;
// Set to 1 here when a response is ready; the SPI transport sends sendBuff while it is 1.
extern volatile uint32_t g_spiTxPending;
// Host-interface state.
extern SL_IFCONFIG_T slIfConfig;

// Host IRQ line (active low). Both functions do nothing while no IRQ pin is assigned.
void Hostif_Init(void);         // SPI0 selected, IRQ line on port 0 pin 14
void Hostif_AssertIRQ(void);    // line low: a response is ready
void Hostif_DeAssertIRQ(void);  // line high

// Reads and clears buffXferPending; true when a transfer had ended.
bool hostIfPacketPending(void);
// Handles the request in pFromHost and leaves the response (if any) in pToHost.
void processHostIfPacket(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);

// The active transport's polling step.
typedef void (*HOSTIF_POLL_T)(int busNum);
// Alternates between taking a request and letting the host read the answer; never returns.
[[noreturn]] void runHostIfServiceLoop(HOSTIF_POLL_T pollStep, int busNum);

// Re-arms the transport after each processed packet and after the host's read that follows. Defined
// by each image's transport binding (the SPI re-arm for SPI images, a no-op for I2C).
extern void (*const g_hostIfRearm)(void);

// The service loop's algorithm for any poll step: a function pointer (runHostIfServiceLoop) or
// a callable known at compile time, which the compiler can inline so that the idle pass has
// no call in it. After each processed request the next completed transfer is the host's read
// of the response (or, after an unanswered request, whatever the host sent next); its content
// is not looked at.
template <typename Poll>
[[noreturn]] void serveHostIf(Poll pollStep, int busNum) {
    bool responseRead = false;
    for (;;) {
        pollStep(busNum);
        if (!hostIfPacketPending()) {
            continue;
        }
        if (responseRead) {
            responseRead = false;
            // After an unanswered request the host's read was received as data: start the
            // next request at the buffer's start again, or it would land behind those bytes.
            g_hostIfRearm();
            continue;
        }
        buffXferPending = 0;
        processHostIfPacket(&recvBuff, &sendBuff);
        responseRead = true;
    }
}

// ---- Command table ----------------------------------------------------------------------------

// A handler reads the request from pFromHost->buffer, writes the response data behind the header
// (offset 4) of pToHost->buffer and returns the value of the header's length field.
typedef uint16_t (*CMD_DOCMD_T)(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);

struct CMD_HANDLER_T {
    uint16_t cmd;             // command code
    uint16_t cmd_param_size;  // required request length; 0 accepts any length
    CMD_DOCMD_T doCmd;
};

inline constexpr uint32_t SL_CMD_COUNT = 14;
extern const CMD_HANDLER_T g_CmdHdlr[SL_CMD_COUNT];

uint16_t doCmdWhoAmI(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdGetVersion(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdReset(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdBoot(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdCheckImage(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdProbe(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdWriteBlock(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdReadBlock(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdSectorErase(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdPageErase(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdPageWrite(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdPageRead(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdWriteSubBlock(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);
uint16_t doCmdReadSubBlock(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost);

// ---- Block-write state ------------------------------------------------------------------------

// Sub-block accumulator: the block being collected from WRITE_SUBBLOCK requests (word-aligned,
// it is a flash programming source) and the number of bytes collected so far.
alignas(4) extern uint8_t g_SubBlockWrData[SL_FLASH_BLOCK_SZ];
extern uint16_t g_SubBlockWrOffset;

// Slot choice of the block-write path.
inline constexpr uint8_t SL_FW_INDEX_NONE = 0;   // not decided
inline constexpr uint8_t SL_FW_INDEX_SLOT1 = 1;  // keep slot 1: new blocks go to slot 2
inline constexpr uint8_t SL_FW_INDEX_SLOT2 = 2;  // keep slot 2: new blocks go to slot 1
extern uint8_t FW_INDEX;
// Non-zero once the slot choice has run since this start of the boot loader (0 at every start).
extern uint8_t g_slotChoiceMade;

// Distance in blocks from slot 1 to slot 2.
inline constexpr uint32_t SL_SLOT2_BLOCK_SHIFT =
    (SL_BOOTAPP_ADDR2 - SL_BOOTAPP_ADDR1) / SL_FLASH_BLOCK_SZ;
static_assert(SL_SLOT2_BLOCK_SHIFT == 24);
