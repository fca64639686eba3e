/*
 * Drives the firmware-update console from one constant table that serves both the key lookup and
 * the printed help, so the two stay in step. Handlers share one session, so the start address and
 * packet data left there carry over from one command to the next. A failed handler does not end
 * the loop; its result is just held until the loop returns or another handler replaces it.
 */
#include "fw_update_menu.h"

#include <array>

#include "fw_commands.h"
#include "image_transfer.h"

namespace {

// Declared ahead because the table names this handler while its body walks the table.
int fwShowHelp(HostEnv& env, FwSession& s);

int fwExit(HostEnv&, FwSession&) {
    return 0;
}

struct FwMenuEntry {
    char key;
    FwHandler handler;
    const char* text;
};

// The size is explicit and must change with the rows: a row too many does not compile, but one too
// few leaves a zeroed entry whose null text the help would print.
constexpr std::array<FwMenuEntry, 29> fwUpdateMenu = {{
    {'0', fwProbe, " - Send PROBE command (0xA5)\r\n"},
    {'1', fwUploadBlocks, " - Update Firmware using firmware.bin file\r\n"},
    {'2', fwReadBackBlocks, " - Read firmware image to readfw.bin file\r\n"},
    {'3', fwErasePage, " - Erase a page\r\n"},
    {'4', fwReadPage, " - Read a page of flash\r\n"},
    {'5', fwWritePage, " - Write a page\r\n"},
    {'6', fwEraseSector, " - Erase sector provide sector_number\r\n"},
    {'7', fwWhoAmI, " - Send WHOAMI command\r\n"},
    {'8', fwGetVersion, " - Send GetVersion command\r\n"},
    {'9', fwReset, " - Send RESET command\r\n"},
    {'a', fwCheckImage, " - Send check image command\r\n"},
    {'b', fwBoot, " - Send BOOT command\r\n"},
    {'c', fwRandomCommand, " - Send random command\r\n"},
    {'d', fwReadBlock, " - Read a block of flash\r\n"},
    {'e', fwWriteBlock, " - Write a block of flash\r\n"},
    {'f', fwIrqLineLow, " - Sets the sensor hub IRQ line low\r\n"},
    {'g', fwIrqLineInput, " - Sets the sensor hub IRQ line as input\r\n"},
    {'h', fwEntryRequest, " - Requests the user app to start the secondary loader\r\n"},
    {'i', fwUploadSubBlocks, " - Update Firmware using SH_CMD_WRITE_SUBBLOCK command\r\n"},
    {'j', fwReadBackSubBlocks, " - Read firmware image using SH_CMD_READ_SUBBLOCK command\r\n"},
    {'k', fwBulkErase, " - Bulk Erase from start sector to end sector\r\n"},
    {'l', fwBootFrom, " - Send BOOT from specified address\r\n"},
    {'m', fwCheckImageAt, " - Send check image command from specified address\r\n"},
    {'n', fwReadSubBlock, " - Read a sub block of flash\r\n"},
    {'o', fwWriteSubBlock, " - Write a sub block of flash\r\n"},
    {'p', fwEnableSecure, " - Enable secure SBL using ENABLE_SECURE command\r\n"},
    {'q', fwDisableSecure, " - Disable secure SBL using DISABLE_SECURE command\r\n"},
    {'x', fwExit, " - exit Firmware mode\r\n"},
    {'?', fwShowHelp, " - Show help menu\r\n"},
}};

int fwShowHelp(HostEnv& env, FwSession&) {
    env.out.print("Firmware Update menu:\r\n");
    for (const FwMenuEntry& e : fwUpdateMenu) {
        env.out.print("%c %s", e.key, e.text);
    }
    return 0;
}

// Gives null for a key without a row; the loop then skips it silently and keeps the earlier
// result.
const FwMenuEntry* findEntry(int key) {
    for (const FwMenuEntry& e : fwUpdateMenu) {
        if (e.key == key) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace

int runFwUpdateMenu(HostEnv& env, FwSession& s) {
    env.out.print("Enter the start address of the application < %d\r\n", FW_ADDRESS_LIMIT);
    const auto address = env.in.readInt();
    // The limit itself is refused: 0x80000 is 524288, so 524287 is the highest address taken. When
    // no number could be read, the previous address stays without a message.
    if (address && *address >= 0 && *address < FW_ADDRESS_LIMIT) {
        s.appStartAddress = *address;
    } else if (address) {
        env.out.error("hostemu: start address must be 0 to %d; keeping %d\n", FW_ADDRESS_LIMIT - 1,
                      s.appStartAddress);
    }
    fwShowHelp(env, s);
    int result = 0;
    for (;;) {
        const int key = env.in.getChar();
        // Tested before the lookup so that leaving returns the last handler's result, which
        // running the 'x' entry would overwrite with 0.
        if (key == EOF || key == 'x') {
            return result;
        }
        if (const FwMenuEntry* e = findEntry(key)) {
            result = e->handler(env, s);
        }
    }
}
