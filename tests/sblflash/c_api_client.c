/* A C program on libsblhost's C API: writes an image into slot 1 of the board at a socket,
 * checks it and starts it.
 *   sblhost_c_client SOCKET IMAGE spi|i2c
 * Exit status 0 when every step passed; otherwise the number of the failing step.
 *   sblhost_c_client SOCKET --enter spi|i2c
 * asks for the boot loader (1000 ms per request, one retry) and exits with the sblhost_result
 * of that call; after SBLHOST_OK the boot loader must answer WHO_AM_I (else 50). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sblhost.h"

static unsigned long long lastDone;

static void progress(uint64_t done, uint64_t total, void* user) {
    int* calls = (int*)user;
    ++*calls;
    if (done > total || done < lastDone) {
        *calls = -1000; /* progress must only grow */
    }
    lastDone = done;
}

static int fail(int step, const char* what, sblhost_result r, sblhost_device* dev) {
    fprintf(stderr, "step %d (%s): %s, status 0x%08lx\n", step, what, sblhost_result_name(r),
            (unsigned long)sblhost_last_status(dev));
    sblhost_close(dev);
    return step;
}

static int enter(const char* socket, sblhost_bus bus) {
    if (sblhost_enter_boot_loader(NULL) != SBLHOST_BAD_ARGUMENT) {
        return 60;
    }
    sblhost_device* dev = sblhost_open(socket, bus, 1000, 1);
    if (dev == NULL) {
        return 61;
    }
    const sblhost_result r = sblhost_enter_boot_loader(dev);
    fprintf(stderr, "enter: %s\n", sblhost_result_name(r));
    if (r == SBLHOST_OK && sblhost_who_am_i(dev) != SBLHOST_OK) {
        sblhost_close(dev);
        return 50;
    }
    sblhost_close(dev);
    return (int)r;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[2], "--enter") == 0) {
        return enter(argv[1], strcmp(argv[3], "i2c") == 0 ? SBLHOST_BUS_I2C : SBLHOST_BUS_SPI);
    }
    if (argc != 4) {
        fprintf(stderr, "usage: %s SOCKET IMAGE spi|i2c\n", argv[0]);
        return 100;
    }
    FILE* f = fopen(argv[2], "rb");
    if (f == NULL) {
        return 101;
    }
    static uint8_t image[0x6000];
    const size_t size = fread(image, 1, sizeof image, f);
    fclose(f);

    sblhost_device* dev = sblhost_open(
        argv[1], strcmp(argv[3], "i2c") == 0 ? SBLHOST_BUS_I2C : SBLHOST_BUS_SPI, 2000, 3);
    if (dev == NULL) {
        return 1;
    }
    sblhost_result r = sblhost_probe(dev);
    if (r != SBLHOST_OK) {
        return fail(2, "probe", r, dev);
    }
    uint8_t major = 0xFF;
    uint8_t minor = 0xFF;
    r = sblhost_get_version(dev, &major, &minor);
    if (r != SBLHOST_OK || major != 0 || minor != 3) {
        return fail(3, "get version", r, dev);
    }
    int calls = 0;
    unsigned written = 0;
    unsigned skipped = 0;
    r = sblhost_update(dev, image, size, progress, &calls, &written, &skipped);
    if (r != SBLHOST_OK || calls < 2 || written == 0 || skipped != 0) {
        return fail(4, "update", r, dev);
    }
    r = sblhost_verify(dev, image, size);
    if (r != SBLHOST_OK) {
        return fail(5, "verify", r, dev);
    }
    static uint8_t other[sizeof image];
    memcpy(other, image, size);
    other[size - 1] ^= 0x01;
    r = sblhost_verify(dev, other, size);
    if (r != SBLHOST_MISMATCH) {
        return fail(10, "verify of a different image", r, dev);
    }
    uint32_t check = 1;
    r = sblhost_check_image(dev, &check);
    if (r != SBLHOST_OK || check != 0) {
        return fail(6, "check image", r, dev);
    }
    uint8_t block[512];
    r = sblhost_read_block(dev, 16, block);
    if (r != SBLHOST_OK || memcmp(block, image, size < 512 ? size : 512) != 0) {
        return fail(7, "read block", r, dev);
    }
    /* A block below the application area is refused by the device with its status word. */
    r = sblhost_write_block(dev, 15, block);
    if (r != SBLHOST_STATUS || sblhost_last_status(dev) != 0x00010001u) {
        return fail(8, "write block 15", r, dev);
    }
    r = sblhost_boot(dev);
    if (r != SBLHOST_OK) {
        return fail(9, "boot", r, dev);
    }
    sblhost_close(dev);
    printf("written %u sectors\n", written);
    return 0;
}
