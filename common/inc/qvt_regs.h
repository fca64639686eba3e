// Register blocks of the microcontroller: one structure per peripheral, fields named as the
// chip names its registers, every offset pinned by a static_assert.
//
// The same structures serve the firmware (volatile words at the real bus addresses) and the chip
// model of the host build, which derives its register map from them with offsetof, so the two
// can never disagree about where a register lives. Only register-level bit names live here;
// drivers add their own configuration values in their headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qvt_reg_types.h"

// ---------------------------------------------------------------------------------------------
// Memory map
// ---------------------------------------------------------------------------------------------
#define QVT_FLASH_BASE 0x00000000UL
#define QVT_FLASH_SIZE 0x00008000UL  // 32 KB
#define QVT_RAM_BASE 0x10000000UL
#define QVT_RAM_SIZE 0x00002000UL  // 8 KB
#define QVT_ROM_BASE 0x0F000000UL
#define QVT_ROM_SIZE 0x00002000UL
#define QVT_ROM6X_BASE 0x1FFF0000UL  // boot ROM of the QVT6x member
#define QVT_ROM6X_SIZE 0x00002000UL

#define QVT_APB_BASE 0x40000000UL
#define QVT_AHB_BASE 0x50000000UL
#define QVT_GPIO_BASE 0xA0000000UL
#define QVT_PINT_BASE 0xA0004000UL
#define QVT_SCS_BASE 0xE000E000UL

#define QVT_SWM_BASE 0x4000C000UL
#define QVT_SYSCON_BASE 0x40048000UL
#define QVT_I2C0_BASE 0x40050000UL
#define QVT_I2C1_BASE 0x40054000UL
#define QVT_SPI0_BASE 0x40058000UL
#define QVT_SPI1_BASE 0x4005C000UL
#define QVT_I2C2_BASE 0x40070000UL
#define QVT_CRC_BASE (QVT_AHB_BASE + 0x0UL)
#define QVT_SYSTICK_BASE 0xE000E010UL
#define QVT_NVIC_BASE 0xE000E100UL
#define QVT_SCB_BASE 0xE000ED00UL

// ---------------------------------------------------------------------------------------------
// System control
// ---------------------------------------------------------------------------------------------
struct QVT_SYSCON_T {
    hal_reg32_t SYSMEMREMAP;      // 0x000
    hal_reg32_t RESERVED0[9];     // 0x004..0x024
    hal_reg32_t FROOSCCTRL;       // 0x028
    hal_reg32_t FRODIRECTCLKUEN;  // 0x02C
    hal_reg32_t RESERVED1[8];     // 0x030..0x04C
    hal_reg32_t MAINCLKSEL;       // 0x050
    hal_reg32_t MAINCLKUEN;       // 0x054
    hal_reg32_t SYSAHBCLKDIV;     // 0x058
    hal_reg32_t RESERVED2[9];     // 0x05C..0x07C
    hal_reg32_t SYSAHBCLKCTRL0;   // 0x080
    hal_reg32_t SYSAHBCLKCTRL1;   // 0x084
    hal_reg32_t PRESETCTRL0;      // 0x088
    hal_reg32_t PRESETCTRL1;      // 0x08C
    hal_reg32_t UART0CLKSEL;      // 0x090
    hal_reg32_t UART1CLKSEL;      // 0x094
    hal_reg32_t RESERVED3[3];     // 0x098..0x0A0
    hal_reg32_t I2C0CLKSEL;       // 0x0A4
    hal_reg32_t I2C1CLKSEL;       // 0x0A8
    hal_reg32_t I2C2CLKSEL;       // 0x0AC
    hal_reg32_t RESERVED4;        // 0x0B0
    hal_reg32_t SPI0CLKSEL;       // 0x0B4
    hal_reg32_t SPI1CLKSEL;       // 0x0B8
    hal_reg32_t RESERVED5[47];    // 0x0BC..0x174
    hal_reg32_t PINTSEL[8];       // 0x178..0x194
    hal_reg32_t RESERVED6[40];    // 0x198..0x234
    hal_reg32_t PDRUNCFG;         // 0x238
    hal_reg32_t RESERVED7[111];   // 0x23C..0x3F4
    hal_ro32_t DEVICE_ID;         // 0x3F8
};
static_assert(offsetof(QVT_SYSCON_T, FROOSCCTRL) == 0x028);
static_assert(offsetof(QVT_SYSCON_T, FRODIRECTCLKUEN) == 0x02C);
static_assert(offsetof(QVT_SYSCON_T, MAINCLKSEL) == 0x050);
static_assert(offsetof(QVT_SYSCON_T, MAINCLKUEN) == 0x054);
static_assert(offsetof(QVT_SYSCON_T, SYSAHBCLKDIV) == 0x058);
static_assert(offsetof(QVT_SYSCON_T, SYSAHBCLKCTRL0) == 0x080);
static_assert(offsetof(QVT_SYSCON_T, SYSAHBCLKCTRL1) == 0x084);
static_assert(offsetof(QVT_SYSCON_T, PRESETCTRL0) == 0x088);
static_assert(offsetof(QVT_SYSCON_T, PRESETCTRL1) == 0x08C);
static_assert(offsetof(QVT_SYSCON_T, UART0CLKSEL) == 0x090);
static_assert(offsetof(QVT_SYSCON_T, I2C0CLKSEL) == 0x0A4);
static_assert(offsetof(QVT_SYSCON_T, I2C1CLKSEL) == 0x0A8);
static_assert(offsetof(QVT_SYSCON_T, I2C2CLKSEL) == 0x0AC);
static_assert(offsetof(QVT_SYSCON_T, SPI0CLKSEL) == 0x0B4);
static_assert(offsetof(QVT_SYSCON_T, SPI1CLKSEL) == 0x0B8);
static_assert(offsetof(QVT_SYSCON_T, PINTSEL) == 0x178);
static_assert(offsetof(QVT_SYSCON_T, PDRUNCFG) == 0x238);
static_assert(offsetof(QVT_SYSCON_T, DEVICE_ID) == 0x3F8);

// Clock-enable / reset bit numbers of SYSAHBCLKCTRL0 and PRESETCTRL0 that the model gates.
constexpr uint32_t SYSCON_CLK_ROM_BIT = 1;
constexpr uint32_t SYSCON_CLK_RAM_BIT = 2;
constexpr uint32_t SYSCON_CLK_FLASH_BIT = 4;
constexpr uint32_t SYSCON_CLK_I2C0_BIT = 5;
constexpr uint32_t SYSCON_CLK_GPIO0_BIT = 6;
constexpr uint32_t SYSCON_CLK_SWM_BIT = 7;
constexpr uint32_t SYSCON_CLK_SPI0_BIT = 11;
constexpr uint32_t SYSCON_CLK_SPI1_BIT = 12;  // QVT6x
constexpr uint32_t SYSCON_CLK_CRC_BIT = 13;
constexpr uint32_t SYSCON_CLK_IOCON_BIT = 18;
constexpr uint32_t SYSCON_CLK_GPIO1_BIT = 20;
constexpr uint32_t SYSCON_CLK_I2C1_BIT = 21;
constexpr uint32_t SYSCON_CLK_I2C2_BIT = 22;  // QVT6x
constexpr uint32_t SYSCON_CLK_GPIO_INT_BIT = 28;

constexpr uint32_t SYSCON_MAINCLKUEN_ENA = 1u << 0;
constexpr uint32_t SYSCON_FROOSCCTRL_FREQ_MASK = 0x3u;       // 0: 18 MHz, 1: 24 MHz, 2/3: 30 MHz
constexpr uint32_t SYSCON_FROOSCCTRL_FRO_DIRECT = 1u << 17;  // 0: the FRO output is halved
constexpr uint32_t SYSCON_PDRUNCFG_FROOUT_PD = 1u << 0;
constexpr uint32_t SYSCON_PDRUNCFG_FRO_PD = 1u << 1;
constexpr uint32_t SYSCON_PDRUNCFG_LPOSC_PD = 1u << 6;

// ---------------------------------------------------------------------------------------------
// Switch matrix
// ---------------------------------------------------------------------------------------------
struct QVT_SWM_T {
    hal_reg32_t PINASSIGN[10];   // 0x000..0x024; one byte per movable function, 0xFF = none
    hal_reg32_t RESERVED0[102];  // 0x028..0x1BC
    hal_reg32_t PINENABLE0;      // 0x1C0; fixed-pin functions, 0 = enabled
};
static_assert(offsetof(QVT_SWM_T, PINASSIGN) == 0x000);
static_assert(offsetof(QVT_SWM_T, PINASSIGN) + 9 * 4 == 0x024);
static_assert(offsetof(QVT_SWM_T, PINENABLE0) == 0x1C0);

// Movable function index = byte position in the PINASSIGN array (register index * 4 + byte).
// These are the functions the chip model routes; the others are accepted and ignored.
constexpr uint32_t SWM_FUNC_SPI0_SCK = 15;
constexpr uint32_t SWM_FUNC_SPI0_MOSI = 16;
constexpr uint32_t SWM_FUNC_SPI0_MISO = 17;
constexpr uint32_t SWM_FUNC_SPI0_SSEL0 = 18;
constexpr uint32_t SWM_FUNC_SPI0_SSEL1 = 19;
constexpr uint32_t SWM_FUNC_I2C0_SDA = 20;
constexpr uint32_t SWM_FUNC_I2C0_SCL = 21;
constexpr uint32_t SWM_FUNC_I2C1_SDA = 22;
constexpr uint32_t SWM_FUNC_I2C1_SCL = 23;
constexpr uint32_t SWM_FUNC_I2C2_SDA = 24;  // QVT6x
constexpr uint32_t SWM_FUNC_I2C2_SCL = 25;  // QVT6x
constexpr uint32_t SWM_FUNC_SPI1_SCK = 26;  // QVT6x
constexpr uint32_t SWM_FUNC_SPI1_MOSI = 27;
constexpr uint32_t SWM_FUNC_SPI1_MISO = 28;
constexpr uint32_t SWM_FUNC_SPI1_SSEL0 = 29;
constexpr uint32_t SWM_FUNC_SPI1_SSEL1 = 30;
constexpr uint32_t SWM_FUNC_COUNT = 39;  // valid indices 0..38
constexpr uint32_t SWM_PIN_NONE = 0xFF;

// ---------------------------------------------------------------------------------------------
// GPIO port block (one word per port, port 0 first)
// ---------------------------------------------------------------------------------------------
struct QVT_GPIO_T {
    hal_reg8_t B[2][32];  // 0x0000: one byte per pin, reads 0/1
    hal_reg8_t RESERVED0[4096 - 64];
    hal_reg32_t W[2][32];  // 0x1000: one word per pin, reads 0 / 0xFFFFFFFF
    hal_reg32_t RESERVED1[1024 - 64];
    hal_reg32_t DIR[2];  // 0x2000
    hal_reg32_t RESERVED2[30];
    hal_reg32_t MASK[2];  // 0x2080
    hal_reg32_t RESERVED3[30];
    hal_reg32_t PIN[2];  // 0x2100
    hal_reg32_t RESERVED4[30];
    hal_reg32_t MPIN[2];  // 0x2180
    hal_reg32_t RESERVED5[30];
    hal_reg32_t SET[2];  // 0x2200
    hal_reg32_t RESERVED6[30];
    hal_wo32_t CLR[2];  // 0x2280
    hal_reg32_t RESERVED7[30];
    hal_wo32_t NOT[2];  // 0x2300
    hal_reg32_t RESERVED8[30];
    hal_wo32_t DIRSET[2];  // 0x2380
    hal_reg32_t RESERVED9[30];
    hal_wo32_t DIRCLR[2];  // 0x2400
    hal_reg32_t RESERVED10[30];
    hal_wo32_t DIRNOT[2];  // 0x2480
};
static_assert(offsetof(QVT_GPIO_T, B) == 0x0000);
static_assert(offsetof(QVT_GPIO_T, W) == 0x1000);
static_assert(offsetof(QVT_GPIO_T, DIR) == 0x2000);
static_assert(offsetof(QVT_GPIO_T, MASK) == 0x2080);
static_assert(offsetof(QVT_GPIO_T, PIN) == 0x2100);
static_assert(offsetof(QVT_GPIO_T, MPIN) == 0x2180);
static_assert(offsetof(QVT_GPIO_T, SET) == 0x2200);
static_assert(offsetof(QVT_GPIO_T, CLR) == 0x2280);
static_assert(offsetof(QVT_GPIO_T, NOT) == 0x2300);
static_assert(offsetof(QVT_GPIO_T, DIRSET) == 0x2380);
static_assert(offsetof(QVT_GPIO_T, DIRCLR) == 0x2400);
static_assert(offsetof(QVT_GPIO_T, DIRNOT) == 0x2480);

// ---------------------------------------------------------------------------------------------
// Pin interrupts (PINT) and pattern match
// ---------------------------------------------------------------------------------------------
struct QVT_PINT_T {
    hal_reg32_t ISEL;    // 0x00: 0 edge, 1 level
    hal_reg32_t IENR;    // 0x04: rising-edge (level) enable
    hal_wo32_t SIENR;    // 0x08
    hal_wo32_t CIENR;    // 0x0C
    hal_reg32_t IENF;    // 0x10: falling-edge enable (level: active level)
    hal_wo32_t SIENF;    // 0x14
    hal_wo32_t CIENF;    // 0x18
    hal_reg32_t RISE;    // 0x1C: rising edge seen, write 1 to clear
    hal_reg32_t FALL;    // 0x20: falling edge seen, write 1 to clear
    hal_reg32_t IST;     // 0x24: interrupt status, write 1 to clear edges / toggle level
    hal_reg32_t PMCTRL;  // 0x28
    hal_reg32_t PMSRC;   // 0x2C
    hal_reg32_t PMCFG;   // 0x30
};
static_assert(offsetof(QVT_PINT_T, ISEL) == 0x00);
static_assert(offsetof(QVT_PINT_T, IENR) == 0x04);
static_assert(offsetof(QVT_PINT_T, SIENR) == 0x08);
static_assert(offsetof(QVT_PINT_T, CIENR) == 0x0C);
static_assert(offsetof(QVT_PINT_T, IENF) == 0x10);
static_assert(offsetof(QVT_PINT_T, SIENF) == 0x14);
static_assert(offsetof(QVT_PINT_T, CIENF) == 0x18);
static_assert(offsetof(QVT_PINT_T, RISE) == 0x1C);
static_assert(offsetof(QVT_PINT_T, FALL) == 0x20);
static_assert(offsetof(QVT_PINT_T, IST) == 0x24);
static_assert(offsetof(QVT_PINT_T, PMCTRL) == 0x28);
static_assert(offsetof(QVT_PINT_T, PMSRC) == 0x2C);
static_assert(offsetof(QVT_PINT_T, PMCFG) == 0x30);

// ---------------------------------------------------------------------------------------------
// SPI
// ---------------------------------------------------------------------------------------------
struct QVT_SPI_T {
    hal_reg32_t CFG;       // 0x00
    hal_reg32_t DLY;       // 0x04
    hal_reg32_t STAT;      // 0x08
    hal_reg32_t INTENSET;  // 0x0C
    hal_wo32_t INTENCLR;   // 0x10
    hal_ro32_t RXDAT;      // 0x14
    hal_reg32_t TXDATCTL;  // 0x18
    hal_reg32_t TXDAT;     // 0x1C
    hal_reg32_t TXCTRL;    // 0x20
    hal_reg32_t DIV;       // 0x24
    hal_ro32_t INTSTAT;    // 0x28
};
static_assert(offsetof(QVT_SPI_T, CFG) == 0x00);
static_assert(offsetof(QVT_SPI_T, DLY) == 0x04);
static_assert(offsetof(QVT_SPI_T, STAT) == 0x08);
static_assert(offsetof(QVT_SPI_T, INTENSET) == 0x0C);
static_assert(offsetof(QVT_SPI_T, INTENCLR) == 0x10);
static_assert(offsetof(QVT_SPI_T, RXDAT) == 0x14);
static_assert(offsetof(QVT_SPI_T, TXDATCTL) == 0x18);
static_assert(offsetof(QVT_SPI_T, TXDAT) == 0x1C);
static_assert(offsetof(QVT_SPI_T, TXCTRL) == 0x20);
static_assert(offsetof(QVT_SPI_T, DIV) == 0x24);
static_assert(offsetof(QVT_SPI_T, INTSTAT) == 0x28);

constexpr uint32_t SPI_CFG_SPI_EN = 1u << 0;
constexpr uint32_t SPI_CFG_MASTER_EN = 1u << 2;
constexpr uint32_t SPI_CFG_LSB_FIRST_EN = 1u << 3;
constexpr uint32_t SPI_CFG_CPHA_SECOND = 1u << 4;
constexpr uint32_t SPI_CFG_CPOL_HI = 1u << 5;
constexpr uint32_t SPI_CFG_LBM_EN = 1u << 7;
constexpr uint32_t SPI_CFG_SPOL_HI = 1u << 8;  // SSEL0 active high
constexpr uint32_t SPI_CFG_BITMASK = 0x1BD;

constexpr uint32_t SPI_STAT_RXRDY = 1u << 0;
constexpr uint32_t SPI_STAT_TXRDY = 1u << 1;
constexpr uint32_t SPI_STAT_RXOV = 1u << 2;  // write 1 to clear
constexpr uint32_t SPI_STAT_TXUR = 1u << 3;  // write 1 to clear
constexpr uint32_t SPI_STAT_SSA = 1u << 4;   // write 1 to clear
constexpr uint32_t SPI_STAT_SSD = 1u << 5;   // write 1 to clear
constexpr uint32_t SPI_STAT_STALLED = 1u << 6;
constexpr uint32_t SPI_STAT_EOT = 1u << 7;
constexpr uint32_t SPI_STAT_MSTIDLE = 1u << 8;

constexpr uint32_t SPI_RXDAT_DATA_MASK = 0xFFFFu;
constexpr uint32_t SPI_RXDAT_RXSSEL_SHIFT = 16;  // bit 16 + n = 0 while SSELn is asserted
constexpr uint32_t SPI_RXDAT_RXSSELN_MASK = 0xFu << 16;
constexpr uint32_t SPI_RXDAT_SOT = 1u << 20;  // first frame of a selection

constexpr uint32_t SPI_TXCTRL_EOT = 1u << 20;
constexpr uint32_t SPI_TXCTRL_EOF = 1u << 21;
constexpr uint32_t SPI_TXCTRL_RXIGNORE = 1u << 22;
constexpr uint32_t SPI_TXCTRL_LEN_SHIFT = 24;  // frame length - 1 in bits 27:24
constexpr uint32_t SPI_TXCTRL_LEN_MASK = 0xFu << 24;

// ---------------------------------------------------------------------------------------------
// I2C
// ---------------------------------------------------------------------------------------------
struct QVT_I2C_T {
    hal_reg32_t CFG;           // 0x00
    hal_reg32_t STAT;          // 0x04
    hal_reg32_t INTENSET;      // 0x08
    hal_wo32_t INTENCLR;       // 0x0C
    hal_reg32_t TIMEOUT;       // 0x10
    hal_reg32_t CLKDIV;        // 0x14
    hal_ro32_t INTSTAT;        // 0x18
    hal_reg32_t RESERVED0;     // 0x1C
    hal_reg32_t MSTCTL;        // 0x20
    hal_reg32_t MSTTIME;       // 0x24
    hal_reg32_t MSTDAT;        // 0x28
    hal_reg32_t RESERVED1[5];  // 0x2C..0x3C
    hal_reg32_t SLVCTL;        // 0x40
    hal_reg32_t SLVDAT;        // 0x44
    hal_reg32_t SLVADR[4];     // 0x48..0x54
    hal_reg32_t SLVQUAL0;      // 0x58
    hal_reg32_t RESERVED2[9];  // 0x5C..0x7C
    hal_ro32_t MONRXDAT;       // 0x80
};
static_assert(offsetof(QVT_I2C_T, CFG) == 0x00);
static_assert(offsetof(QVT_I2C_T, STAT) == 0x04);
static_assert(offsetof(QVT_I2C_T, INTENSET) == 0x08);
static_assert(offsetof(QVT_I2C_T, INTENCLR) == 0x0C);
static_assert(offsetof(QVT_I2C_T, TIMEOUT) == 0x10);
static_assert(offsetof(QVT_I2C_T, CLKDIV) == 0x14);
static_assert(offsetof(QVT_I2C_T, INTSTAT) == 0x18);
static_assert(offsetof(QVT_I2C_T, MSTCTL) == 0x20);
static_assert(offsetof(QVT_I2C_T, MSTTIME) == 0x24);
static_assert(offsetof(QVT_I2C_T, MSTDAT) == 0x28);
static_assert(offsetof(QVT_I2C_T, SLVCTL) == 0x40);
static_assert(offsetof(QVT_I2C_T, SLVDAT) == 0x44);
static_assert(offsetof(QVT_I2C_T, SLVADR) == 0x48);
static_assert(offsetof(QVT_I2C_T, SLVADR) + 3 * 4 == 0x54);
static_assert(offsetof(QVT_I2C_T, SLVQUAL0) == 0x58);
static_assert(offsetof(QVT_I2C_T, MONRXDAT) == 0x80);

constexpr uint32_t I2C_CFG_MSTEN = 1u << 0;
constexpr uint32_t I2C_CFG_SLVEN = 1u << 1;
constexpr uint32_t I2C_CFG_MONEN = 1u << 2;
constexpr uint32_t I2C_CFG_TIMEOUTEN = 1u << 3;
constexpr uint32_t I2C_CFG_MONCLKSTR = 1u << 4;
constexpr uint32_t I2C_CFG_MASK = 0x1F;

constexpr uint32_t I2C_STAT_MSTPENDING = 1u << 0;
constexpr uint32_t I2C_STAT_MSTSTATE = 0x7u << 1;
constexpr uint32_t I2C_STAT_MSTARBLOSS = 1u << 4;
constexpr uint32_t I2C_STAT_MSTSTSTPERR = 1u << 6;
constexpr uint32_t I2C_STAT_SLVPENDING = 1u << 8;
constexpr uint32_t I2C_STAT_SLVSTATE = 0x3u << 9;
constexpr uint32_t I2C_STAT_SLVSTATE_SHIFT = 9;
constexpr uint32_t I2C_STAT_SLVCODE_ADDR = 0;  // SLVSTATE values
constexpr uint32_t I2C_STAT_SLVCODE_RX = 1;
constexpr uint32_t I2C_STAT_SLVCODE_TX = 2;
constexpr uint32_t I2C_STAT_SLVNOTSTR = 1u << 11;
constexpr uint32_t I2C_STAT_SLVIDX = 0x3u << 12;
constexpr uint32_t I2C_STAT_SLVIDX_SHIFT = 12;
constexpr uint32_t I2C_STAT_SLVSEL = 1u << 14;
constexpr uint32_t I2C_STAT_SLVDESEL = 1u << 15;  // write 1 to clear
constexpr uint32_t I2C_STAT_MONRDY = 1u << 16;
constexpr uint32_t I2C_STAT_MONOV = 1u << 17;  // write 1 to clear
constexpr uint32_t I2C_STAT_MONACTIVE = 1u << 18;
constexpr uint32_t I2C_STAT_MONIDLE = 1u << 19;       // write 1 to clear
constexpr uint32_t I2C_STAT_EVENTTIMEOUT = 1u << 24;  // write 1 to clear
constexpr uint32_t I2C_STAT_SCLTIMEOUT = 1u << 25;    // write 1 to clear
constexpr uint32_t I2C_INTSTAT_MASK = 0x030B8951;

constexpr uint32_t I2C_SLVCTL_SLVCONTINUE = 1u << 0;
constexpr uint32_t I2C_SLVCTL_SLVNACK = 1u << 1;
constexpr uint32_t I2C_SLVCTL_SLVDMA = 1u << 3;

constexpr uint32_t I2C_SLVADR_SADISABLE = 1u << 0;
constexpr uint32_t I2C_SLVQUAL_QUALMODE0 = 1u << 0;  // 0: SLVQUAL0 is a mask, 1: upper bound

// ---------------------------------------------------------------------------------------------
// CRC engine
// ---------------------------------------------------------------------------------------------
struct QVT_CRC_T {
    hal_reg32_t MODE;  // 0x0
    hal_reg32_t SEED;  // 0x4
    union {            // 0x8: read SUM, write 8, 16 or 32 data bits
        hal_ro32_t SUM;
        hal_wo32_t WRDATA32;
        hal_reg16_t WRDATA16;
        hal_reg8_t WRDATA8;
    };
};
static_assert(offsetof(QVT_CRC_T, MODE) == 0x0);
static_assert(offsetof(QVT_CRC_T, SEED) == 0x4);
static_assert(offsetof(QVT_CRC_T, SUM) == 0x8);
static_assert(offsetof(QVT_CRC_T, WRDATA32) == 0x8);
static_assert(offsetof(QVT_CRC_T, WRDATA16) == 0x8);
static_assert(offsetof(QVT_CRC_T, WRDATA8) == 0x8);

constexpr uint32_t CRC_MODE_POLY_BITMASK = 0x03;
constexpr uint32_t CRC_MODE_POLY_CCITT = 0x00;
constexpr uint32_t CRC_MODE_POLY_CRC16 = 0x01;
constexpr uint32_t CRC_MODE_POLY_CRC32 = 0x02;
constexpr uint32_t CRC_MODE_WRDATA_BIT_RVS = 1u << 2;
constexpr uint32_t CRC_MODE_WRDATA_CMPL = 1u << 3;
constexpr uint32_t CRC_MODE_SUM_BIT_RVS = 1u << 4;
constexpr uint32_t CRC_MODE_SUM_CMPL = 1u << 5;
constexpr uint32_t CRC_MODE_WRDATA_BITMASK = 0x03u << 2;
constexpr uint32_t CRC_MODE_SUM_BITMASK = 0x03u << 4;

// ---------------------------------------------------------------------------------------------
// Core peripherals: SysTick, NVIC, SCB
// ---------------------------------------------------------------------------------------------
struct QVT_SYSTICK_T {
    hal_reg32_t CTRL;  // 0xE000E010
    hal_reg32_t LOAD;  // 0xE000E014
    hal_reg32_t VAL;   // 0xE000E018
    hal_ro32_t CALIB;  // 0xE000E01C
};
static_assert(offsetof(QVT_SYSTICK_T, CTRL) == 0x0);
static_assert(offsetof(QVT_SYSTICK_T, LOAD) == 0x4);
static_assert(offsetof(QVT_SYSTICK_T, VAL) == 0x8);
static_assert(offsetof(QVT_SYSTICK_T, CALIB) == 0xC);

constexpr uint32_t SYSTICK_CTRL_ENABLE = 1u << 0;
constexpr uint32_t SYSTICK_CTRL_TICKINT = 1u << 1;
constexpr uint32_t SYSTICK_CTRL_CLKSOURCE = 1u << 2;
constexpr uint32_t SYSTICK_CTRL_COUNTFLAG = 1u << 16;
constexpr uint32_t SYSTICK_LOAD_MASK = 0x00FFFFFFu;

struct QVT_NVIC_T {
    hal_reg32_t ISER[1];  // 0xE000E100
    hal_reg32_t RESERVED0[31];
    hal_reg32_t ICER[1];  // 0xE000E180
    hal_reg32_t RESERVED1[31];
    hal_reg32_t ISPR[1];  // 0xE000E200
    hal_reg32_t RESERVED2[31];
    hal_reg32_t ICPR[1];  // 0xE000E280
    hal_reg32_t RESERVED3[31];
    hal_reg32_t RESERVED4[64];
    hal_reg32_t IPR[8];  // 0xE000E400: one byte per IRQ, bits 7:6 implemented
};
static_assert(offsetof(QVT_NVIC_T, ISER) == 0x000);
static_assert(offsetof(QVT_NVIC_T, ICER) == 0x080);
static_assert(offsetof(QVT_NVIC_T, ISPR) == 0x100);
static_assert(offsetof(QVT_NVIC_T, ICPR) == 0x180);
static_assert(offsetof(QVT_NVIC_T, IPR) == 0x300);

struct QVT_SCB_T {
    hal_ro32_t CPUID;       // 0xE000ED00
    hal_reg32_t ICSR;       // 0xE000ED04
    hal_reg32_t VTOR;       // 0xE000ED08
    hal_reg32_t AIRCR;      // 0xE000ED0C
    hal_reg32_t SCR;        // 0xE000ED10
    hal_ro32_t CCR;         // 0xE000ED14
    hal_reg32_t RESERVED0;  // 0xE000ED18
    hal_reg32_t SHPR2;      // 0xE000ED1C: SVCall priority in bits 31:30
    hal_reg32_t SHPR3;      // 0xE000ED20: PendSV 23:22, SysTick 31:30
    hal_reg32_t SHCSR;      // 0xE000ED24
};
static_assert(offsetof(QVT_SCB_T, CPUID) == 0x00);
static_assert(offsetof(QVT_SCB_T, ICSR) == 0x04);
static_assert(offsetof(QVT_SCB_T, VTOR) == 0x08);
static_assert(offsetof(QVT_SCB_T, AIRCR) == 0x0C);
static_assert(offsetof(QVT_SCB_T, SCR) == 0x10);
static_assert(offsetof(QVT_SCB_T, CCR) == 0x14);
static_assert(offsetof(QVT_SCB_T, SHPR2) == 0x1C);
static_assert(offsetof(QVT_SCB_T, SHPR3) == 0x20);
static_assert(offsetof(QVT_SCB_T, SHCSR) == 0x24);

constexpr uint32_t SCB_ICSR_VECTACTIVE_MASK = 0x1FFu;
constexpr uint32_t SCB_ICSR_VECTPENDING_SHIFT = 12;
constexpr uint32_t SCB_ICSR_VECTPENDING_MASK = 0x1FFu << 12;
constexpr uint32_t SCB_ICSR_ISRPENDING = 1u << 22;
constexpr uint32_t SCB_ICSR_PENDSTCLR = 1u << 25;
constexpr uint32_t SCB_ICSR_PENDSTSET = 1u << 26;
constexpr uint32_t SCB_ICSR_PENDSVCLR = 1u << 27;
constexpr uint32_t SCB_ICSR_PENDSVSET = 1u << 28;
constexpr uint32_t SCB_ICSR_NMIPENDSET = 1u << 31;
constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAu << 16;
constexpr uint32_t SCB_AIRCR_SYSRESETREQ = 1u << 2;
constexpr uint32_t SCB_VTOR_MASK = 0xFFFFFF80u;

// Interrupt numbers (NVIC lines) of this chip family.
constexpr uint32_t QVT_SPI0_IRQn = 0;
constexpr uint32_t QVT_SPI1_IRQn = 1;
constexpr uint32_t QVT_I2C1_IRQn = 7;
constexpr uint32_t QVT_I2C0_IRQn = 8;
constexpr uint32_t QVT_I2C2_IRQn = 21;
constexpr uint32_t QVT_PIN_INT0_IRQn = 24;  // PIN_INT0..7 are 24..31
constexpr uint32_t QVT_IRQ_COUNT = 32;

// ---------------------------------------------------------------------------------------------
// Block pointers
// ---------------------------------------------------------------------------------------------
#define QVT_SYSCON QVT_PERIPH(QVT_SYSCON_T, QVT_SYSCON_BASE)
#define QVT_SWM QVT_PERIPH(QVT_SWM_T, QVT_SWM_BASE)
#define QVT_GPIO_PORT QVT_PERIPH(QVT_GPIO_T, QVT_GPIO_BASE)
#define QVT_PINT QVT_PERIPH(QVT_PINT_T, QVT_PINT_BASE)
#define QVT_I2C0 QVT_PERIPH(QVT_I2C_T, QVT_I2C0_BASE)
#define QVT_I2C1 QVT_PERIPH(QVT_I2C_T, QVT_I2C1_BASE)
#define QVT_I2C2 QVT_PERIPH(QVT_I2C_T, QVT_I2C2_BASE)
#define QVT_SPI0 QVT_PERIPH(QVT_SPI_T, QVT_SPI0_BASE)
#define QVT_SPI1 QVT_PERIPH(QVT_SPI_T, QVT_SPI1_BASE)
#define QVT_CRC QVT_PERIPH(QVT_CRC_T, QVT_CRC_BASE)
#define QVT_SYSTICK QVT_PERIPH(QVT_SYSTICK_T, QVT_SYSTICK_BASE)
#define QVT_NVIC QVT_PERIPH(QVT_NVIC_T, QVT_NVIC_BASE)
#define QVT_SCB QVT_PERIPH(QVT_SCB_T, QVT_SCB_BASE)
