/*
 * Serves one I2C slave event per call, passing it to the caller's callbacks before SLVCTL lets the
 * bus go on.
 */
#include "i2cs_qvt.h"

uint32_t Chip_I2CS_XferHandler(QVT_I2C_T* pI2C, const I2CS_XFER_T* xfers) {
    // Deselect comes first and ends the call, so a slave state also waiting is left for the next
    // call.
    if ((pI2C->INTSTAT & I2C_INTSTAT_MASK & I2C_STAT_SLVDESEL) != 0) {
        pI2C->STAT = I2C_STAT_SLVDESEL;
        xfers->slaveDone();
        pI2C->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
        return 0;
    }

    const uint32_t stat = pI2C->STAT;
    uint32_t done;
    switch ((stat & I2C_STAT_SLVSTATE) >> I2C_STAT_SLVSTATE_SHIFT) {
        case I2C_STAT_SLVCODE_ADDR: {
            const uint32_t index = (stat & I2C_STAT_SLVIDX) >> I2C_STAT_SLVIDX_SHIFT;
            // Bit 0 of SLVADR is not an address bit: 0x28 gives 0x14.
            xfers->slaveStart(static_cast<uint8_t>((pI2C->SLVADR[index] & 0xFF) >> 1));
            pI2C->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
            return 0;
        }
        case I2C_STAT_SLVCODE_RX:
            done = xfers->slaveRecv(static_cast<uint8_t>(pI2C->SLVDAT & 0xFF));
            break;
        case I2C_STAT_SLVCODE_TX: {
            // Sent as 0 if the callback stores nothing.
            uint8_t data = 0;
            done = xfers->slaveSend(&data);
            pI2C->SLVDAT = data;
            break;
        }
        default:
            pI2C->SLVCTL = I2C_SLVCTL_SLVCONTINUE;
            return 0;
    }
    pI2C->SLVCTL = done == 0 ? I2C_SLVCTL_SLVCONTINUE : I2C_SLVCTL_SLVNACK;
    return done;
}
