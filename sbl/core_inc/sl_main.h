// Boot flow of the boot loader: the start-up entries, the reset-time check of slot 1, the
// clean-up and hand-over to an application, the SPI0 set-up, the status LED, and the interface
// of the host-interface transport binding that each image links (SPI or I2C).
#pragma once

#include <stdint.h>

// Two-valued result of boot_App_ImageCheck.
enum Bool : uint32_t {
    FALSE = 0,
    TRUE = 1,
};

// Result of the reset-time check of slot 1 (TRUE / FALSE).
extern uint32_t App_CRC_Flag1;

// ---- Start-up (common/startup) ----------------------------------------------------------------

// Reset vector: clock set-up, start-reason byte 0x44, variable initialisation, main. C linkage,
// like every vector-table entry, so that the linker script can name it as the image entry.
extern "C" [[noreturn]] void Reset_Handler(void);
// Loads the stack pointer from the word at appBootAddr and branches to the address in the word
// at appBootAddr + 4 (Thumb state).
[[noreturn]] void bootValidApp(uint32_t appBootAddr);

// ---- Boot flow (sbl/sl_main) ------------------------------------------------------------------

// SPI0 as a slave on its fixed pins (SCK P0_24, MOSI P0_25, MISO P0_20, SSEL0 P0_21): clocks,
// pin routing, function clock, reset pulse, base configuration, then setupInterfaceSPI(0).
void SPI_Init(void);
// True when the start-reason byte at SL_ADDRESS_APPCALLEDFL is 0x44 (started by a reset).
bool isbootFromReset(void);
// Reset-time check of slot 1; starts the application when it may be started, else returns.
void boot_ImageCheck(void);
// TRUE when the application in the slot (1: slot 1, any other value: slot 2) may be started at
// reset: valid marker and pin setup, a start policy that allows it, the host IRQ line (sampled
// as an input) not held low where the policy asks, and a matching image CRC where it asks.
uint32_t boot_App_ImageCheck(uint32_t slot);
// CleanUpSystem, then bootValidApp.
[[noreturn]] void doCleanBoot(uint32_t appBootAddr);
// Host transport off (when it was set up), GPIO port 0 and IOCON clocks off, main clock back on
// the internal oscillator.
void CleanUpSystem(void);

// Status LED on P1_15, active low. The level is latched before the pin becomes an output, so
// switching the LED off never flashes it on.
inline constexpr uint32_t SL_LED_BLUE_PORT = 1;
inline constexpr uint32_t SL_LED_BLUE_PIN = 15;
#define LED_BLUE_ON()                                       \
    (GPIOSetBitValue(SL_LED_BLUE_PORT, SL_LED_BLUE_PIN, 0), \
     GPIOSetDir(SL_LED_BLUE_PORT, SL_LED_BLUE_PIN, 1))
#define LED_BLUE_OFF()                                      \
    (GPIOSetBitValue(SL_LED_BLUE_PORT, SL_LED_BLUE_PIN, 1), \
     GPIOSetDir(SL_LED_BLUE_PORT, SL_LED_BLUE_PIN, 1))

// ---- Host-interface transport binding (sbl/sl_transport_spi or sbl/sl_transport_i2c) ----------
// Exactly one binding module is linked into an image; main and CleanUpSystem reach the
// transport only through these.

// Port/pin byte of the host IRQ line that the reset-time check samples: P0_14 with SPI; P0_15
// with I2C, where P0_14 is the I2C clock.
extern const uint8_t g_hostIrqSensePortPin;
// After Hostif_Init: clocks, pins and peripheral of the transport, and its IRQ pin.
void hostIfTransportSetup(void);
// Arms the first transfer and records the peripheral in slIfConfig.
void hostIfTransportStart(void);
// Runs the service loop with the transport's polling step; never returns.
[[noreturn]] void hostIfTransportServe(void);
// Shuts the transport down before a hand-over, when slIfConfig.ifSel shows it was set up.
void hostIfTransportShutdown(void);
