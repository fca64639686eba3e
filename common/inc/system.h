// System clock set-up at start and the clock bookkeeping.
#pragma once

#include <stdint.h>

// Configuration of the set-up: FRO output selection, main clock from the FRO, system clock
// undivided, frequency of the external clock input in Hz.
inline constexpr uint32_t FRO_FREQ_VAL = 2;
inline constexpr uint32_t MAINCLKSEL_VAL = 0;
inline constexpr uint32_t SYSAHBCLKDIV_VAL = 1;
inline constexpr uint32_t CLKIN_CLK_VAL = 12000000;

// FRO frequencies in kHz requested from the boot ROM: the boot loader runs at 30 MHz, the
// example applications at 24 MHz.
inline constexpr uint32_t SYSTEM_FRO_KHZ_SBL = 30000;
inline constexpr uint32_t SYSTEM_FRO_KHZ_APP = 24000;

// Clock frequencies in Hz, recomputed by SystemCoreClockUpdate.
extern uint32_t fro_clk;
extern uint32_t fro_div_clk;
extern uint32_t lposc_clk;
extern uint32_t main_clk;
extern uint32_t system_ahb_clk;

// Clock set-up run by the reset handler before the data sections are initialised (it uses no
// static data). The boot loader's definition asks for SYSTEM_FRO_KHZ_SBL; an image that wants
// another frequency links its own definition (the example applications link the object with
// SYSTEM_FRO_KHZ_APP), which takes precedence over the library's.
void SystemInit(void);

// The set-up sequence with the FRO set to `froKhz` through the boot ROM's power API.
void SystemInitFro(uint32_t froKhz);

// Recomputes the clock variables from the system-control registers.
void SystemCoreClockUpdate(void);
