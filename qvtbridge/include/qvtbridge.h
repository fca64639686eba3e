/* qvtbridge: USB serial-I/O bridge library (I2C master, SPI master, GPIO).
 *
 * One bridge device carries an I2C master port, an SPI master port and GPIO ports 0 and 1.
 * Results of transfers are above 0 on success, 0 or below on failure; QVTBRIDGE_ERR_TIMEOUT
 * (-32) is the time-out. The functions may be called from several threads: transfers on one
 * port are serialised inside the library, GPIO calls may come from any thread.
 *
 * This build's backend reaches the virtual board over a Unix socket: the socket named by the
 * environment variable QVTBRIDGE_SOCKET, else the board's default path
 * ($XDG_RUNTIME_DIR/qvtboard.sock, or /tmp/qvtboard.sock without XDG_RUNTIME_DIR). A call
 * whose reply does not come within the request's bus time (its bytes at the port's rate) plus
 * a margin returns -17: 3000 ms by default, QVTBRIDGE_REPLY_MARGIN_MS milliseconds when that
 * environment variable is set (for boards that need longer, e.g. at very low bus rates).
 */
#ifndef QVTBRIDGE_H
#define QVTBRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVTBRIDGE_VID 0x5154u /* USB identifiers the host passes to QVTBRIDGE_GetNumPorts */
#define QVTBRIDGE_PID 0x0B01u

#define QVTBRIDGE_ERR_TIMEOUT (-32) /* transfer timed out */
#define QVTBRIDGE_ERR_NODEV (-17)   /* device or board gone */
#define QVTBRIDGE_ERR_FAIL (-1)     /* generic failure (bad argument, NACK, protocol) */

typedef struct QvtBridgeDevice* QVTBRIDGE_HANDLE; /* one bridge device */
typedef struct QvtBridgePort* QVTBRIDGE_PORT;     /* an opened I2C or SPI port */

typedef struct BridgeI2cConfig {
    uint32_t clockRate; /* bus clock in Hz (400000) */
    uint32_t options;   /* 0 */
} BridgeI2cConfig;

typedef struct BridgeSpiConfig {
    uint32_t busSpeed; /* bit rate in Hz (2000000) */
    uint32_t options;  /* 0x00031E07 */
} BridgeSpiConfig;

/* Write txLength bytes to the 7-bit address slaveAddr, then read rxLength bytes from it.
 * Either length may be 0. Bit 0 of options set: the write ends with a STOP and the read is a
 * separate transaction (all boot-loader and sensor-hub traffic); clear: a plain probe/scan
 * transaction. */
typedef struct BridgeI2cXfer {
    uint16_t txLength;
    uint16_t rxLength;
    uint16_t options;
    uint16_t slaveAddr;
    const uint8_t* txBuff;
    uint8_t* rxBuff;
} BridgeI2cXfer;

/* Full duplex: length bytes out of txBuff while length bytes come into rxBuff, in one
 * slave-select period. */
typedef struct BridgeSpiXfer {
    uint16_t length;
    uint16_t options; /* 0x0F00 */
    const uint8_t* txBuff;
    uint8_t* rxBuff;
} BridgeSpiXfer;

int32_t QVTBRIDGE_GetNumPorts(uint16_t vid, uint16_t pid);
QVTBRIDGE_HANDLE QVTBRIDGE_Open(uint32_t index);
const char* QVTBRIDGE_GetVersion(QVTBRIDGE_HANDLE dev);
void QVTBRIDGE_Close(QVTBRIDGE_HANDLE dev);

QVTBRIDGE_PORT I2C_Open(QVTBRIDGE_HANDLE dev, const BridgeI2cConfig* config, uint32_t portIndex);
QVTBRIDGE_PORT SPI_Open(QVTBRIDGE_HANDLE dev, const BridgeSpiConfig* config, uint32_t portIndex);
int32_t I2C_FastXfer(QVTBRIDGE_PORT port, BridgeI2cXfer* xfer);
int32_t SPI_Transfer(QVTBRIDGE_PORT port, BridgeSpiXfer* xfer);
void I2C_Reset(QVTBRIDGE_PORT port);
void SPI_Reset(QVTBRIDGE_PORT port);
void I2C_Close(QVTBRIDGE_PORT port);
void SPI_Close(QVTBRIDGE_PORT port);

/* GPIO of the bridge: ports 0 and 1, pins 0..31. */
int32_t GPIO_ReadPort(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t* value);
int32_t GPIO_SetPortOutDir(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t mask);
int32_t GPIO_SetPortInDir(QVTBRIDGE_HANDLE dev, uint8_t port, uint32_t mask);
int32_t GPIO_SetPin(QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin);
int32_t GPIO_ClearPin(QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin);
int32_t GPIO_TogglePin(QVTBRIDGE_HANDLE dev, uint8_t port, uint8_t pin);

#ifdef __cplusplus
}
#endif

#endif /* QVTBRIDGE_H */
