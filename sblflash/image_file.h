// Application image files for the updater: a flat binary as sblimage writes it, Intel HEX, or an
// ELF32 executable of an application linked at the start of slot 1, turned into the bytes that
// go into flash from SL_BOOTAPP_ADDR1 on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sblflash {

struct AppImage {
    std::vector<uint8_t> bytes;  // slot 1's bytes from its first address on
    std::string format;          // "bin", "ihex" or "elf"
};

// Reads the file at `path`. A .bin (or any file that is neither HEX nor ELF by its content) is
// taken as it is. HEX and ELF content is placed by address: it must lie in [0x2000, 0x8000);
// gaps are filled with 0xFF, and the result is padded with 0xFF up to the crc_len of an image
// header at offset 0x100 (when its marker is there and the length fits the slot) and to a
// multiple of the 512-byte block. Throws std::runtime_error with a message naming the file and
// the fault. `asItIs`: the file's bytes are taken as they are whatever they look like (an
// encrypted image, whose content says nothing about a format).
AppImage loadAppImage(const std::string& path, bool asItIs = false);

}  // namespace sblflash
