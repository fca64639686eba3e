// Handlers of the firmware-update menu that send single boot-loader commands and print the
// raw responses, plus the board probe and the IRQ-line keys. Each returns the result of its last
// exchange, 0 after an input error, -1 after a file-size error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw_session.h"
#include "host_env.h"

// Requests that the boot-loader core does not serve but a boot loader may.
inline constexpr uint8_t SH_CMD_BULK_ERASE = 0xAE;
inline constexpr uint8_t SH_CMD_ENABLE_SECURE = 0xAE;  // told apart from bulk erase by length
inline constexpr uint8_t SH_CMD_DISABLE_SECURE = 0xAF;
inline constexpr uint8_t SBL_ENTRY_REQUEST = 0x30;  // asks a running application for the loader

using FwHandler = int (*)(HostEnv&, FwSession&);

int fwProbe(HostEnv& env, FwSession& s);          // '0'
int fwErasePage(HostEnv& env, FwSession& s);      // '3'
int fwReadPage(HostEnv& env, FwSession& s);       // '4'
int fwWritePage(HostEnv& env, FwSession& s);      // '5'
int fwEraseSector(HostEnv& env, FwSession& s);    // '6'
int fwWhoAmI(HostEnv& env, FwSession& s);         // '7'
int fwGetVersion(HostEnv& env, FwSession& s);     // '8'
int fwReset(HostEnv& env, FwSession& s);          // '9'
int fwCheckImage(HostEnv& env, FwSession& s);     // 'a'
int fwBoot(HostEnv& env, FwSession& s);           // 'b'
int fwRandomCommand(HostEnv& env, FwSession& s);  // 'c'
int fwReadBlock(HostEnv& env, FwSession& s);      // 'd'
int fwWriteBlock(HostEnv& env, FwSession& s);     // 'e'
int fwIrqLineLow(HostEnv& env, FwSession& s);     // 'f'
int fwIrqLineInput(HostEnv& env, FwSession& s);   // 'g'
int fwEntryRequest(HostEnv& env, FwSession& s);   // 'h'
int fwBulkErase(HostEnv& env, FwSession& s);      // 'k'
int fwBootFrom(HostEnv& env, FwSession& s);       // 'l'
int fwCheckImageAt(HostEnv& env, FwSession& s);   // 'm'
int fwReadSubBlock(HostEnv& env, FwSession& s);   // 'n'
int fwWriteSubBlock(HostEnv& env, FwSession& s);  // 'o'
int fwEnableSecure(HostEnv& env, FwSession& s);   // 'p'
int fwDisableSecure(HostEnv& env, FwSession& s);  // 'q'

// Size code of a READ_SUBBLOCK sub-block byte (bits 7-6) for 32, 64, 128 or 256 bytes; -1 for
// any other size.
int subBlockSizeCode(int32_t size);

// Completes a write request whose data already stands at p + 4: command, 0, the block or page
// number (low 16 bits) and the CRC over header and data behind the `dataLength` data bytes.
// Returns the request length.
uint16_t frameWriteRequest(uint8_t* p, uint8_t cmd, uint32_t number, size_t dataLength);

// Prints a prompt and reads a decimal number; empty at the end of input or on bad input.
std::optional<int32_t> promptNumber(HostEnv& env, const char* prompt);
