// The C API over the C++ device and operations.
#include <cstring>
#include <exception>

#include "sblhost.h"
#include "sblhost/device.h"
#include "sblhost/operations.h"

// Offers the C++ device and the whole-image operations as plain C functions on an opaque handle.
// Each call checks its pointers, runs one Device method or operation and passes the typed result
// through map, which turns the outcome into a result code and keeps a refused request's status
// word in the handle. The handle owns the Device and through it the bridge link, from sblhost_open
// until sblhost_close.
struct sblhost_device {
    sblhost::Device dev;
    uint32_t lastStatus = 0;
};

namespace {

// Folds a typed result into a C code. lastStatus changes only on a Status outcome, so after a
// success or a time-out it still holds the word of an earlier refusal and means something only
// right after SBLHOST_STATUS.
template <typename T>
sblhost_result map(sblhost_device* d, const sblhost::Result<T>& r) {
    switch (r.outcome) {
        case sblhost::Outcome::Ok:
            return SBLHOST_OK;
        case sblhost::Outcome::Status:
            d->lastStatus = r.status;
            return SBLHOST_STATUS;
        case sblhost::Outcome::Timeout:
            return SBLHOST_TIMEOUT;
        case sblhost::Outcome::CrcError:
            return SBLHOST_CRC_ERROR;
        case sblhost::Outcome::DeviceGone:
            return SBLHOST_DEVICE_GONE;
    }
    return SBLHOST_BAD_ARGUMENT;
}

}  // namespace

extern "C" {

sblhost_device* sblhost_open(const char* socketPath, sblhost_bus bus, int timeoutMs, int retries) {
    // Must come before the call below, which builds a std::string from the pointer; that is
    // undefined for null.
    if (socketPath == nullptr) {
        return nullptr;
    }
    try {
        // Any value other than SBLHOST_BUS_I2C selects SPI.
        const auto b = bus == SBLHOST_BUS_I2C ? sblhost::Bus::I2c : sblhost::Bus::Spi;
        auto link = sblhost::openBridgeLink(socketPath, b);
        if (!link) {
            return nullptr;
        }
        sblhost::DeviceOptions o;
        o.timeoutMs = timeoutMs > 0 ? timeoutMs : 2000;
        o.retries = retries >= 0 ? retries : 0;
        // Device can't be copied or moved, so it is built in place as the first member of the
        // handle.
        return new sblhost_device{sblhost::Device(std::move(link), o)};
    } catch (const std::exception&) {
        return nullptr;
    }
}

void sblhost_close(sblhost_device* dev) {
    // Destroying the handle destroys its Device and the link that owns the bridge handles. Null is
    // accepted, since deleting it does nothing.
    delete dev;
}

uint32_t sblhost_last_status(const sblhost_device* dev) {
    return dev != nullptr ? dev->lastStatus : 0;
}

const char* sblhost_result_name(sblhost_result r) {
    switch (r) {
        case SBLHOST_OK:
            return "ok";
        case SBLHOST_STATUS:
            return "status";
        case SBLHOST_TIMEOUT:
            return "timeout";
        case SBLHOST_CRC_ERROR:
            return "crc-error";
        case SBLHOST_DEVICE_GONE:
            return "device-gone";
        case SBLHOST_MISMATCH:
            return "mismatch";
        case SBLHOST_BAD_ARGUMENT:
            return "bad-argument";
    }
    return "?";
}

sblhost_result sblhost_probe(sblhost_device* d) {
    if (d == nullptr) {
        return SBLHOST_BAD_ARGUMENT;
    }
    return map(d, d->dev.probe(sblhost::defaultPinSetup(d->dev.bus())));
}

sblhost_result sblhost_who_am_i(sblhost_device* d) {
    return d == nullptr ? SBLHOST_BAD_ARGUMENT : map(d, d->dev.whoAmI());
}

sblhost_result sblhost_get_version(sblhost_device* d, uint8_t* major, uint8_t* minor) {
    if (d == nullptr || major == nullptr || minor == nullptr) {
        return SBLHOST_BAD_ARGUMENT;
    }
    const auto r = d->dev.getVersion();
    // The outputs are written only on success; after a failure the caller's variables keep their
    // old values.
    if (r.ok()) {
        *major = r.value[0];
        *minor = r.value[1];
    }
    return map(d, r);
}

sblhost_result sblhost_check_image(sblhost_device* d, uint32_t* word) {
    if (d == nullptr || word == nullptr) {
        return SBLHOST_BAD_ARGUMENT;
    }
    const auto r = d->dev.checkImage();
    if (r.ok()) {
        *word = r.value;
    }
    return map(d, r);
}

sblhost_result sblhost_read_block(sblhost_device* d, uint16_t block, uint8_t data[512]) {
    if (d == nullptr || data == nullptr) {
        return SBLHOST_BAD_ARGUMENT;
    }
    const auto r = d->dev.readBlock(block);
    if (r.ok()) {
        // Copies a fixed 512 bytes, so it relies on a successful readBlock holding a whole block.
        std::memcpy(data, r.value.data(), sblhost::kBlockBytes);
    }
    return map(d, r);
}

sblhost_result sblhost_write_block(sblhost_device* d, uint16_t block, const uint8_t data[512]) {
    if (d == nullptr || data == nullptr) {
        return SBLHOST_BAD_ARGUMENT;
    }
    return map(d, d->dev.writeBlock(block, data));
}

sblhost_result sblhost_sector_erase(sblhost_device* d, uint16_t sector) {
    return d == nullptr ? SBLHOST_BAD_ARGUMENT : map(d, d->dev.sectorErase(sector));
}

sblhost_result sblhost_update(sblhost_device* d, const uint8_t* image, size_t size,
                              sblhost_progress_fn progress, void* user, unsigned* written,
                              unsigned* skipped) {
    if (d == nullptr || image == nullptr || size == 0) {
        return SBLHOST_BAD_ARGUMENT;
    }
    sblhost::ProgressFn fn;
    if (progress != nullptr) {
        // Captures the callback and its user pointer by value, adapting the Progress struct to the
        // C signature. Without a callback fn stays empty, the same as update's default argument.
        fn = [progress, user](const sblhost::Progress& p) {
            progress(p.doneBytes, p.totalBytes, user);
        };
    }
    // The empty options mean whole-block writes numbered from block 16, with the sector comparison
    // on.
    const auto rep = sblhost::update(d->dev, std::vector<uint8_t>(image, image + size), {}, fn);
    // Both counts are stored whatever the outcome, so after a failed update they still tell how
    // many sectors were dealt with.
    if (written != nullptr) {
        *written = rep.sectorsWritten;
    }
    if (skipped != nullptr) {
        *skipped = rep.sectorsSkipped;
    }
    // The report is not a Result, so its outcome and status are repacked for map to record.
    sblhost::Result<sblhost::Empty> r;
    r.outcome = rep.outcome;
    r.status = rep.status;
    return map(d, r);
}

sblhost_result sblhost_verify(sblhost_device* d, const uint8_t* image, size_t size) {
    if (d == nullptr || image == nullptr || size == 0) {
        return SBLHOST_BAD_ARGUMENT;
    }
    const auto rep = sblhost::verify(d->dev, std::vector<uint8_t>(image, image + size));
    // A difference is no Outcome of its own: the reads succeeded, so map would return SBLHOST_OK.
    // It is singled out first.
    if (rep.outcome == sblhost::Outcome::Ok && rep.blocksDiffering != 0) {
        return SBLHOST_MISMATCH;
    }
    sblhost::Result<sblhost::Empty> r;
    r.outcome = rep.outcome;
    r.status = rep.status;
    return map(d, r);
}

sblhost_result sblhost_read_image(sblhost_device* d, uint16_t first, uint16_t end, uint8_t* out,
                                  size_t outSize) {
    // The range test has to precede the size test: a negative end - first would become a huge
    // size_t. Blocks 16 to 64 need 48 * 512 = 24576 bytes.
    if (d == nullptr || out == nullptr || end <= first ||
        outSize < size_t(end - first) * sblhost::kBlockBytes) {
        return SBLHOST_BAD_ARGUMENT;
    }
    const auto r = sblhost::readImage(d->dev, first, end);
    if (r.ok()) {
        std::memcpy(out, r.value.data(), r.value.size());
    }
    return map(d, r);
}

sblhost_result sblhost_erase_slot(sblhost_device* d, int slot) {
    if (d == nullptr || (slot != 1 && slot != 2)) {
        return SBLHOST_BAD_ARGUMENT;
    }
    return map(d, sblhost::eraseSlot(d->dev, slot));
}

sblhost_result sblhost_boot(sblhost_device* d) {
    // When slot 1 fails the check, the result is a Status carrying the check word, which map
    // stores for sblhost_last_status.
    return d == nullptr ? SBLHOST_BAD_ARGUMENT : map(d, sblhost::bootChecked(d->dev));
}

sblhost_result sblhost_reset(sblhost_device* d) {
    // RESET is never answered, so SBLHOST_OK doesn't confirm that the device restarted.
    return d == nullptr ? SBLHOST_BAD_ARGUMENT : map(d, d->dev.reset());
}

sblhost_result sblhost_enter_boot_loader(sblhost_device* d) {
    if (d == nullptr) {
        return SBLHOST_BAD_ARGUMENT;
    }
    // The pin setup serves the probe that follows the handover request.
    return map(d, d->dev.enterBootLoader(sblhost::defaultPinSetup(d->dev.bus())));
}

}  // extern "C"
