// Helpers shared by the example applications' main modules.
#pragma once

#include <stdint.h>

#include "app_image.h"
#include "gpio.h"

// A pure time-waster: counts a local variable up to APP_DELAY_COUNT in an empty loop. Its
// duration depends on the clock.
inline void Delay(void) {
    for (volatile uint32_t i = 0; i < APP_DELAY_COUNT;) {
        i = i + 1;
    }
}

// The key pin becomes an input.
inline void KEY_Init(void) {
    GPIOSetDir(APP_KEY_PORT, APP_KEY_PIN, 0);
}

// Non-zero while the key is released.
inline uint32_t Get_Key_Value(void) {
    return GPIOGetPinValue(APP_KEY_PORT, APP_KEY_PIN);
}
