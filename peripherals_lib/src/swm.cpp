/*
 * Routes chip functions to pins by rewriting one byte of a PINASSIGN register per call. The
 * compile-time checks stop the build if the function numbers drift from those of the register
 * header.
 */
#include "swm.h"

#include "qvt_regs.h"

// The chip model routes pins by the register header's indices; the names here must agree.
static_assert(SPI0_SCK == SWM_FUNC_SPI0_SCK && SPI0_MOSI == SWM_FUNC_SPI0_MOSI &&
              SPI0_MISO == SWM_FUNC_SPI0_MISO && SPI0_SSEL0 == SWM_FUNC_SPI0_SSEL0 &&
              SPI0_SSEL1 == SWM_FUNC_SPI0_SSEL1);
static_assert(I2C0_SDA == SWM_FUNC_I2C0_SDA && I2C0_SCL == SWM_FUNC_I2C0_SCL &&
              I2C1_SDA == SWM_FUNC_I2C1_SDA && I2C1_SCL == SWM_FUNC_I2C1_SCL &&
              I2C2_SDA == SWM_FUNC_I2C2_SDA && I2C2_SCL == SWM_FUNC_I2C2_SCL);
static_assert(SPI1_SCK == SWM_FUNC_SPI1_SCK && SPI1_MOSI == SWM_FUNC_SPI1_MOSI &&
              SPI1_MISO == SWM_FUNC_SPI1_MISO && SPI1_SSEL0 == SWM_FUNC_SPI1_SSEL0 &&
              SPI1_SSEL1 == SWM_FUNC_SPI1_SSEL1);
static_assert(SWM_MOVABLE_LAST + 1 == SWM_FUNC_COUNT);

void ConfigSWM(uint32_t func, uint32_t port_pin) {
    if (func > SWM_MOVABLE_LAST) {
        return;
    }
    // Four functions share a register, one byte each. Function 6 gives register 1 and shift 16, so
    // bits 16 to 23 change and the other three assignments are written back as read.
    const uint32_t reg = func / 4;
    const uint32_t shift = (func % 4) * 8;
    const uint32_t old = QVT_SWM->PINASSIGN[reg];
    QVT_SWM->PINASSIGN[reg] = (old & ~(0xFFu << shift)) | ((port_pin & 0xFFu) << shift);
}
