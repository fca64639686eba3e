// Host-interface detection. Both I2C slaves run from their interrupts while pin-interrupt
// channels 0-3 count rising edges on the SCK candidates; the first I2C request or the eighth
// edge on a candidate decides. After an SPI choice the channels watch that SPI's MOSI
// candidates (8 rising edges) and then its SSEL candidates (2 rising edges: two selections
// ended). Edges are counted one per interrupt taken.
#include "vl_detect.h"

#include "qvt_hal.h"
#include "sl_hostif.h"
#include "syscon.h"
#include "vl_pins.h"
#include "vl_transport.h"

QVT_SBL_STATE volatile uint8_t g_edgeCount[4];

namespace {

constexpr uint8_t VL_SCK_LIST[VL_SCK_CHANNELS] = {
    VL_SPI_CANDIDATES[0].pins[VL_SCK][0], VL_SPI_CANDIDATES[0].pins[VL_SCK][1],
    VL_SPI_CANDIDATES[1].pins[VL_SCK][0], VL_SPI_CANDIDATES[1].pins[VL_SCK][1]};
constexpr uint32_t VL_SCK_EDGES = 8;
constexpr uint32_t VL_MOSI_EDGES = 8;
// A channel stops interrupting once it has counted this many edges. At 2 MHz an SCK edge comes
// every 15 cycles, faster than the handler returns: without the stop the core would stay in the
// handler until the clock stops, and the wait could only end with the selection.
constexpr uint32_t VL_EDGES_ENOUGH = 8;
static_assert(VL_SCK_EDGES <= VL_EDGES_ENOUGH && VL_MOSI_EDGES <= VL_EDGES_ENOUGH);
constexpr uint32_t VL_SSEL_EDGES = 2;
constexpr uint32_t VL_CHANNEL_MASK = 0xF;
constexpr uint32_t VL_IDLE_ITERATIONS = 19;
constexpr int VL_NO_CHANNEL = -1;

constexpr uint32_t VL_FIRST_IRQ_EXCEPTION = 16;

void idle(void) {
    for (uint32_t n = 0; n < VL_IDLE_ITERATIONS; ++n) {
        __asm volatile("" ::: "memory");
    }
}

// Out of line: detection switches the channels off in three places.
[[gnu::noinline]] void pinIrqsOff(void) {
    QVT_NVIC->ICER[0] = VL_CHANNEL_MASK << QVT_PIN_INT0_IRQn;
    QVT_PINT->CIENR = VL_CHANNEL_MASK;
}

// Channels 0 .. count - 1 watch the pins of `list` for rising edges, counted from 0.
void watchPins(const uint8_t* list, uint32_t count) {
    pinIrqsOff();
    const uint32_t mask = (1u << count) - 1;
    for (uint32_t k = 0; k < count; ++k) {
        QVT_SYSCON->PINTSEL[k] = list[k];
        g_edgeCount[k] = 0;
    }
    QVT_PINT->ISEL &= ~VL_CHANNEL_MASK;
    QVT_PINT->IST = VL_CHANNEL_MASK;
    QVT_PINT->SIENR = mask;
    QVT_NVIC->ICPR[0] = mask << QVT_PIN_INT0_IRQn;
    QVT_NVIC->ISER[0] = mask << QVT_PIN_INT0_IRQn;
}

// The lowest channel below `count` that has seen `edges` edges; VL_NO_CHANNEL once an I2C
// request has completed (when `orI2c`).
int waitEdges(uint32_t count, uint32_t edges, bool orI2c) {
    for (;;) {
        if (orI2c && slIfConfig.ifSel != SL_AUTO) {
            return VL_NO_CHANNEL;
        }
        for (uint32_t k = 0; k < count; ++k) {
            if (g_edgeCount[k] >= edges) {
                return static_cast<int>(k);
            }
        }
    }
}

// Channels watch the first `count` pins of `list` until one has seen `edges` rising edges, and
// that pin becomes `*pin`. Used for MOSI and for SSEL.
[[gnu::noinline]] void choosePin(const uint8_t* list, uint32_t count, uint32_t edges,
                                 SL_PORTPIN_T* pin) {
    watchPins(list, count);
    parsePortData(list[waitEdges(count, edges, false)], pin);
}

// The interrupt lines of the two I2C buses detection watches (buses 0 and 1).
constexpr uint32_t VL_I2C_IRQ_MASK = (1u << QVT_I2C0_IRQn) | (1u << QVT_I2C1_IRQn);

// End of the first watch, whoever won it: the I2C lines and the channels off, both I2C buses
// shut down. Out of line: the compiler would otherwise copy it onto both ends of the wait.
[[gnu::noinline]] void endFirstWatch(void) {
    QVT_NVIC->ICER[0] = VL_I2C_IRQ_MASK;
    pinIrqsOff();
    vlI2cShutdown(0);
    vlI2cShutdown(1);
}

}  // namespace

void detectHostInterface(void) {
    idle();
    Enable_Periph_Clock(SYSCON_CLK_GPIO_INT_BIT);
    Chip_SYSCON_PeriphReset(SYSCON_CLK_GPIO_INT_BIT);
    for (int bus = 0; bus < 2; ++bus) {
        vlI2cStart(bus);
    }
    watchPins(VL_SCK_LIST, VL_SCK_CHANNELS);
    QVT_NVIC->ICPR[0] = VL_I2C_IRQ_MASK;
    QVT_NVIC->ISER[0] = VL_I2C_IRQ_MASK;
    const int sck = waitEdges(VL_SCK_CHANNELS, VL_SCK_EDGES, true);
    endFirstWatch();
    if (sck != VL_NO_CHANNEL) {
        const uint32_t spiNum = static_cast<uint32_t>(sck) >> 1;
        const VL_SPI_CANDIDATES_T& c = VL_SPI_CANDIDATES[spiNum];
        // An I2C request may have completed since the wait ended; SPI won, so it is dropped.
        buffXferPending = 0;
        slIfConfig.ifSel = SL_SPI0 + spiNum;
        slIfConfig.selectedHostSpi = 1;
        slIfConfig.pSPI = spiNum == 0 ? QVT_SPI0 : QVT_SPI1;
        parsePortData(VL_SCK_LIST[sck], &slIfConfig.hostSckPortPin);
        choosePin(c.pins[VL_MOSI], 2, VL_MOSI_EDGES, &slIfConfig.hostMosiPortPin);
        choosePin(c.pins[VL_SSEL], c.sselCount, VL_SSEL_EDGES, &slIfConfig.hostSselPortPin);
        pinIrqsOff();
        // MISO stays unrouted until a PROBE names it.
        vlNoPin(&slIfConfig.hostMisoPortPin);
    }
    Disable_Periph_Clock(SYSCON_CLK_GPIO_INT_BIT);
    idle();
}

void VL_I2C0_IRQHandler(void) {
    vlLoopI2C(0);
}

void VL_I2C1_IRQHandler(void) {
    vlLoopI2C(1);
}

void VL_PIN_INT_IRQHandler(void) {
    // One handler for the four channels: the active interrupt line names the channel.
    const uint32_t channel = hal_activeException() - VL_FIRST_IRQ_EXCEPTION - QVT_PIN_INT0_IRQn;
    QVT_PINT->IST = 1u << channel;
    const uint32_t n = g_edgeCount[channel] + 1u;
    g_edgeCount[channel] = static_cast<uint8_t>(n);
    if (n >= VL_EDGES_ENOUGH) {
        QVT_PINT->CIENR = 1u << channel;
    }
}
