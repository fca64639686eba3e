// Validation of host pin-setup records (image headers, PROBE requests, re-entry).
#pragma once

#include "sl_protocol.h"

// True when the checksum holds, ifSel is at most SL_SPI1 and the IRQ pin is any pin of port 0
// or pin 0-17 of port 1.
bool pinCheckBaseRules(const SL_PINSETUP_T* pSetup);
// The check that image headers, PROBE and re-entry go through: pinCheckBaseRules here
// (sl_pin_check); a build may link its own with rules added.
bool pinCheckValidHostif(const SL_PINSETUP_T* pSetup);
