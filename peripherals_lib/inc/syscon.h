// System control: peripheral clock enables, peripheral resets and function-clock selection.
//
// Clock and reset slots share one numbering: slot n < 32 is bit n of SYSAHBCLKCTRL0 /
// PRESETCTRL0, slot n from 32 to 63 is bit n - 32 of SYSAHBCLKCTRL1 / PRESETCTRL1.
#pragma once

#include <stdint.h>

enum CHIP_SYSCON_CLOCK_CTRL_T : uint8_t {
    CLK_ROM = 1,
    CLK_RAM0_1 = 2,
    CLK_FLASH = 4,
    CLK_I2C0 = 5,
    CLK_GPIO0 = 6,
    CLK_SWM = 7,
    CLK_WKT = 9,
    CLK_MRT = 10,
    CLK_SPI0 = 11,
    CLK_CRC = 13,
    CLK_UART0 = 14,
    CLK_UART1 = 15,
    CLK_WWDT = 17,
    CLK_IOCON = 18,
    CLK_ACMP = 19,
    CLK_I2C1 = 21,
    CLK_ADC = 24,
    CLK_CTIMER0 = 25,
    CLK_DAC0 = 27,
    CLK_GPIO_INT = 28,
    CLK_CAPT = 32,
    CLK_PLU = 37,
};

// A bit at 0 in PRESETCTRLn holds the peripheral in reset.
enum CHIP_SYSCON_PERIPH_RESET_T : uint8_t {
    RESET_FLASH = 4,
    RESET_I2C0 = 5,
    RESET_GPIO0 = 6,
    RESET_SWM = 7,
    RESET_WKT = 9,
    RESET_MRT = 10,
    RESET_SPI0 = 11,
    RESET_CRC = 13,
    RESET_UART0 = 14,
    RESET_UART1 = 15,
    RESET_IOCON = 18,
    RESET_ACMP = 19,
    RESET_I2C1 = 21,
    RESET_ADC = 24,
    RESET_CTIMER0 = 25,
    RESET_DAC0 = 27,
    RESET_GPIO_INT = 28,
    RESET_CAPT = 32,
    RESET_FRG0 = 35,
    RESET_PLU = 37,
};

// Values of the peripheral function-clock selection registers (I2C0CLKSEL, SPI0CLKSEL, ...).
enum SYSCON_FCLKSEL_CLK_T : uint8_t {
    FCLKSEL_FRO_CLK = 0,
    FCLKSEL_MAIN_CLK = 1,
    FCLKSEL_FRG0CLK = 2,
    FCLKSEL_FRO_DIV_CLK = 4,
    FCLKSEL_OFF = 7,
};

// Sets (clears) the clock-enable bit of `slot`; a slot of 64 or more does nothing.
void Enable_Periph_Clock(uint32_t slot);
void Disable_Periph_Clock(uint32_t slot);

// Reset pulse of the peripheral in reset slot `slot`: its PRESETCTRLn bit is cleared, then set
// again. A slot of 64 or more does nothing.
void Chip_SYSCON_PeriphReset(uint32_t slot);
