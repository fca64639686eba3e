// Example application for the SPI host interface: blinks the blue LED. It has no way back into
// the boot loader; the host resets the target while holding the IRQ line low instead. The image
// header (pin setup and version) is a module of each image: image_header.cpp.
#include <stdint.h>

#include "app_common.h"
#include "gpio.h"
#include "syscon.h"

namespace {

void blueLed(uint32_t level) {
    GPIOSetDir(APP_LED_BLUE_PORT, APP_LED_BLUE_PIN, 1);
    GPIOSetBitValue(APP_LED_BLUE_PORT, APP_LED_BLUE_PIN, level);
}

}  // namespace

int main(void) {
    Enable_Periph_Clock(CLK_SWM);
    Enable_Periph_Clock(CLK_GPIO0);
    Enable_Periph_Clock(CLK_IOCON);
    GPIOInit();
    KEY_Init();
    for (;;) {
        Delay();
        blueLed(0);
        Delay();
        blueLed(1);
    }
}
