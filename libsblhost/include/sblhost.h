/* libsblhost: the host side of the boot loader protocol, as a C API.
 *
 * A device is one boot loader reached through the bridge of one board. Every call takes the
 * device it acts on; there is no global state, so devices can be driven from different threads
 * (one thread per device). Each request has a time-out and is sent again after a time-out or a
 * corrupted answer, up to the retries given at open.
 */
#ifndef SBLHOST_H
#define SBLHOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sblhost_device sblhost_device;

typedef enum sblhost_result {
    SBLHOST_OK = 0,
    SBLHOST_STATUS = 1,      /* the device answered with a non-zero status: sblhost_last_status */
    SBLHOST_TIMEOUT = 2,     /* no answer after every retry */
    SBLHOST_CRC_ERROR = 3,   /* corrupted answers after every retry */
    SBLHOST_DEVICE_GONE = 4, /* the board or bridge went away */
    SBLHOST_MISMATCH = 5,    /* verify: flash differs from the image */
    SBLHOST_BAD_ARGUMENT = 6
} sblhost_result;

typedef enum sblhost_bus { SBLHOST_BUS_SPI = 0, SBLHOST_BUS_I2C = 1 } sblhost_bus;

/* Progress of a whole-image call: bytes dealt with out of the total. */
typedef void (*sblhost_progress_fn)(uint64_t doneBytes, uint64_t totalBytes, void* user);

/* Opens the bridge of the board at socketPath on the bus; NULL when no board answers there.
 * timeoutMs is per request (2000 when 0 or below), retries the further attempts (0 or more). */
sblhost_device* sblhost_open(const char* socketPath, sblhost_bus bus, int timeoutMs, int retries);
void sblhost_close(sblhost_device* dev);

/* The status word of the last call that returned SBLHOST_STATUS (or the check word of a boot
 * refused by the image check). */
uint32_t sblhost_last_status(const sblhost_device* dev);
const char* sblhost_result_name(sblhost_result r);

/* PROBE with the bus's default pin setup, repeated until answered (SPI: after the dummy
 * selections a detecting boot loader needs). */
sblhost_result sblhost_probe(sblhost_device* dev);
sblhost_result sblhost_who_am_i(sblhost_device* dev);
sblhost_result sblhost_get_version(sblhost_device* dev, uint8_t* major, uint8_t* minor);
/* The check word of slot 1: 0 when its CRC matches. */
sblhost_result sblhost_check_image(sblhost_device* dev, uint32_t* checkWord);
sblhost_result sblhost_read_block(sblhost_device* dev, uint16_t block, uint8_t data[512]);
sblhost_result sblhost_write_block(sblhost_device* dev, uint16_t block, const uint8_t data[512]);
sblhost_result sblhost_sector_erase(sblhost_device* dev, uint16_t sector);

/* Writes an image (from 0x2000) by blocks; sectors already holding the image are skipped.
 * sectorsWritten and sectorsSkipped may be NULL. */
sblhost_result sblhost_update(sblhost_device* dev, const uint8_t* image, size_t size,
                              sblhost_progress_fn progress, void* user, unsigned* sectorsWritten,
                              unsigned* sectorsSkipped);
sblhost_result sblhost_verify(sblhost_device* dev, const uint8_t* image, size_t size);
/* Blocks [first, end) into out, which holds (end - first) * 512 bytes. */
sblhost_result sblhost_read_image(sblhost_device* dev, uint16_t first, uint16_t end, uint8_t* out,
                                  size_t outSize);
/* Slot 1 (sectors 8-19) or slot 2 (sectors 20-31). */
sblhost_result sblhost_erase_slot(sblhost_device* dev, int slot);
/* CHECK_IMAGE, then BOOT only when slot 1 passes (else SBLHOST_STATUS with the check word). */
sblhost_result sblhost_boot(sblhost_device* dev);
sblhost_result sblhost_reset(sblhost_device* dev);
/* Asks a running application to hand over to the boot loader, then probes. */
sblhost_result sblhost_enter_boot_loader(sblhost_device* dev);

#ifdef __cplusplus
}
#endif

#endif /* SBLHOST_H */
