#include "gpio.h"

#include "qvt_regs.h"
#include "syscon.h"

namespace {

// Clock / reset bits of both ports; port 1 (bit 20) has no clock-slot name of its own.
constexpr uint32_t GPIO_PORTS_MASK = (1u << CLK_GPIO0) | (1u << SYSCON_CLK_GPIO1_BIT);
static_assert(GPIO_PORTS_MASK == 0x00100040);

// 1 << 32 and beyond is undefined in C++; such a position names no pin, so its mask is 0.
constexpr uint32_t pinMask(uint32_t bitPosi) {
    return bitPosi < 32 ? (1u << bitPosi) : 0u;
}

}  // namespace

void GPIOInit(void) {
    QVT_SYSCON->SYSAHBCLKCTRL0 |= GPIO_PORTS_MASK;
    QVT_SYSCON->PRESETCTRL0 &= ~GPIO_PORTS_MASK;
    QVT_SYSCON->PRESETCTRL0 |= GPIO_PORTS_MASK;
}

void GPIOSetDir(uint32_t portNum, uint32_t bitPosi, uint32_t dir) {
    if (portNum >= GPIO_NUM_PORTS) {
        return;
    }
    if (dir != 0) {
        QVT_GPIO_PORT->DIRSET[portNum] = pinMask(bitPosi);
    } else {
        QVT_GPIO_PORT->DIRCLR[portNum] = pinMask(bitPosi);
    }
}

void GPIOSetBitValue(uint32_t portNum, uint32_t bitPosi, uint32_t bitVal) {
    if (portNum >= GPIO_NUM_PORTS) {
        return;
    }
    if (bitVal != 0) {
        QVT_GPIO_PORT->SET[portNum] = pinMask(bitPosi);
    } else {
        QVT_GPIO_PORT->CLR[portNum] = pinMask(bitPosi);
    }
}

uint32_t GPIOGetPinValue(uint32_t portNum, uint32_t bitPosi) {
    if (portNum >= GPIO_NUM_PORTS) {
        return 0;
    }
    return QVT_GPIO_PORT->PIN[portNum] & pinMask(bitPosi);
}

void Chip_GPIO_DeInit(void) {
    Disable_Periph_Clock(CLK_GPIO0);
}
