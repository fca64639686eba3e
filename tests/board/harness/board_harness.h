// The real firmware images on a virtual board process, driven the way the host drives them:
// through the bridge library, writing a request, waiting for the host IRQ line (bridge port 1
// pin 2) to fall and reading the response. Board control (flash snapshots, resets, power cuts,
// pin records, counters) goes through a second connection, the board client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_files.h"
#include "fault_verdict.h"
#include "qvtbridge.h"
#include "vboard/board_client.h"
#include "vboard/board_process.h"

namespace boardtest {

// Paths, files, stamping and the CRC-32 and little-endian helpers are the board support's.
using qvt_board::crc32;
using qvt_board::firmwarePath;
using qvt_board::le32;
using qvt_board::putLe32;
using qvt_board::readFile;
using qvt_board::sblimagePath;
using qvt_board::vboardPath;
using qvt_board::writeFile;

// ---- Requests of the boot loader protocol -------------------------------------------------
namespace req {
std::vector<uint8_t> code(uint8_t cmd);  // one-byte commands
// PROBE: the request is a pin setup whose img_type byte is the code 0xA5. `pins`: ifSel and
// the five port/pin bytes; the checksum is computed, then XORed with `checksumError`.
std::vector<uint8_t> probe(const std::vector<uint8_t>& pins, uint8_t checksumError = 0);
// crc: the request's own CRC field; skip selects crc_check = 1 (CRC field 0).
std::vector<uint8_t> writeBlock(uint16_t block, const std::vector<uint8_t>& data,
                                bool skipCrc = false);
std::vector<uint8_t> readBlock(uint16_t block);
std::vector<uint8_t> sectorErase(uint16_t sector);
std::vector<uint8_t> pageErase(uint16_t page);
std::vector<uint8_t> pageWrite(uint16_t page, const std::vector<uint8_t>& data,
                               bool skipCrc = false);
std::vector<uint8_t> pageRead(uint16_t page);
std::vector<uint8_t> writeSubBlock(uint16_t block, const std::vector<uint8_t>& data,
                                   bool skipCrc = false);
std::vector<uint8_t> readSubBlock(uint16_t block, uint8_t subBlockNr);
// Replaces the last four bytes with the CRC of everything before them.
void sealCrc(std::vector<uint8_t>& r);
}  // namespace req

// ---- Expected responses -------------------------------------------------------------------
namespace resp {
std::vector<uint8_t> header(uint8_t cmd, uint16_t length);
std::vector<uint8_t> status(uint8_t cmd, uint32_t status);
// Data response: header (length = data size + 8), the data, then the CRC-32 of everything
// before the CRC field.
std::vector<uint8_t> data(uint8_t cmd, const std::vector<uint8_t>& data);
}  // namespace resp

enum class Bus { Spi, I2c };
const char* busName(Bus bus);

// Fast flash timing and the wiring of the image's transport.
std::vector<std::string> boardArgs(Bus bus, std::vector<std::string> extra = {});

// An image stamped by sblimage (mode 1) after padding `app` with 0xFF to `padTo` bytes.
std::vector<uint8_t> stampedImage(const std::vector<uint8_t>& app, size_t padTo);
// build/firmware/<name>.bin with img_type (and its checksum) set and, when `version` is not 0,
// that version word, stamped as above.
std::vector<uint8_t> appImage(const std::string& name, size_t padTo = 0, uint8_t imgType = 0,
                              uint32_t version = 0);
// What the boot loader's check computes over slot 1 of `flash` (0: the CRC matches).
uint32_t slotCheckWord(const std::vector<uint8_t>& flash);
// Whether the boot loader's reset-time check starts slot 1 with the IRQ line high.
bool startsAtReset(const std::vector<uint8_t>& flash);

// A board process running a boot loader image, with the bridge device and the bus port opened
// as the host opens them (SPI 2 MHz, I2C 400 kHz at 0x18).
class HostBoard {
  public:
    // `flash`: a full flash image or just the boot loader (the rest erased). `bootImage`: the
    // firmware file the board process starts with before `flash` is written (default: the
    // transport's boot loader); it should hold the same boot loader as `flash`.
    HostBoard(Bus bus, const std::vector<uint8_t>& flash, std::vector<std::string> extraArgs = {},
              const std::string& bootImage = "");
    ~HostBoard();
    HostBoard(const HostBoard&) = delete;
    HostBoard& operator=(const HostBoard&) = delete;

    Bus bus() const { return bus_; }
    // Read when the board is destroyed: a fault counter of the model that is not zero fails the
    // test. A test that provokes one on purpose names it here.
    qvt_test::FaultVerdict& verdict() { return verdict_; }
    vboard::BoardClient& ctl() { return *ctl_; }
    QVTBRIDGE_HANDLE device() { return dev_; }
    const std::string& directory() const { return process_->directory(); }
    // What the board process wrote to stderr so far (the addresses it serves on, say).
    std::string boardStderr() const { return process_->stderrText(); }

    // One bus transfer of the host (SPI: full duplex, I2C: a write or a read). Fails the
    // calling test on a bridge error.
    bool write(const std::vector<uint8_t>& bytes);
    // As write, without failing the test when the bus refuses the transfer (no slave).
    bool tryWrite(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> read(size_t n);
    // Level of the host IRQ line as the bridge reads it.
    bool irqLow();
    // Polls the IRQ line until it is low or `timeoutCycles` of virtual time have passed.
    bool waitIrq(uint64_t timeoutCycles = kResponseTimeout);
    // Write, wait for the IRQ, read `respLen` bytes. nullopt when no IRQ came.
    std::optional<std::vector<uint8_t>> exchange(const std::vector<uint8_t>& request,
                                                 size_t respLen,
                                                 uint64_t timeoutCycles = kResponseTimeout);
    // The host's side of a request that must not be answered: write, no IRQ within the time-out,
    // then the host's (ignored) read that closes the boot loader's exchange.
    bool unanswered(const std::vector<uint8_t>& request, uint64_t waitCycles = kSilenceWait);

    // Board control.
    void setBusRate(uint32_t hz);  // reopens the bus port at that rate
    std::vector<uint8_t> flash(uint32_t offset = 0, uint32_t length = 0x8000);
    void powerOnReset();
    // The host holds its IRQ input low (bridge pin an output driven low) or lets it go.
    void holdIrqLow(bool hold);
    // Reset with the IRQ line held low by the host until the boot loader serves (LED on).
    void resetHoldingIrq(bool systemReset = false);
    // The boot loader answers WHO_AM_I (and nothing else is running in its place).
    bool resident();
    // The LED on P1_15 toggled at least `toggles` times within `cycles` from now.
    bool ledBlinks(size_t toggles = 4, uint64_t cycles = 12'000'000);
    // Waits (virtual time, bounded) until the boot loader's LED turned on after `since`, then
    // 1 ms more so that its transport is armed, as a host waits after a reset. False when the
    // LED did not turn on (an application started instead).
    bool waitServing(uint64_t since);
    // True when the boot loader came up resident (its LED on P1_15 turned on after `since`).
    bool ledOnSince(uint64_t since);
    // Number of P1_15 changes since `since`.
    size_t ledChangesSince(uint64_t since);
    uint64_t now();

    static constexpr uint64_t kResponseTimeout = 6'000'000;  // 200 ms at 30 MHz
    static constexpr uint64_t kSilenceWait = 600'000;        // 20 ms
    static constexpr uint8_t kLedPin = 47;                   // P1_15

  private:
    void openPort(uint32_t hz);
    void closePort();
    uint64_t spiUnderruns();
    void checkVerdict();

    Bus bus_;
    std::unique_ptr<vboard::BoardProcess> process_;
    std::unique_ptr<vboard::BoardClient> ctl_;
    QVTBRIDGE_HANDLE dev_ = nullptr;
    QVTBRIDGE_PORT port_ = nullptr;
    qvt_test::FaultVerdict verdict_;
    uint64_t readUnderruns_ = 0;  // SPI underruns during the host's response reads
};

// ---- The secure variant (sblvariant.bin) ------------------------------------------------------

// A new 512-byte key file written by sblimage's key generation.
std::vector<uint8_t> generateKeyFile();
// `app` padded to whole blocks, stamped and encrypted block by block with the key file's key by
// sblimage (-e).
std::vector<uint8_t> encryptedImage(const std::vector<uint8_t>& app,
                                    const std::vector<uint8_t>& keyFile);
// A factory flash image of 32 KB: 0x0000-0x1FFF as `sblimage -f` writes it (the variant; with a
// key file, keyFile not empty, its 64 share bytes at 0x200 and the installed-key record at
// 0x240), and `app` (if any) at 0x2000 as given; the rest erased. Throws when sblimage fails.
std::vector<uint8_t> factoryFlash(const std::vector<uint8_t>& keyFile,
                                  const std::vector<uint8_t>& app = {});
// The XXTEA key the variant derives from a key file's share block.
std::vector<uint32_t> keyWords(const std::vector<uint8_t>& keyFile);
// Block k of `image` decrypted (what the variant programs from an encrypted block).
std::vector<uint8_t> decryptedBlock(const std::vector<uint8_t>& block,
                                    const std::vector<uint8_t>& keyFile);

// SPI wiring of the bridge to the variant: pins as port/pin bytes, and vboard's options for it
// (bridge SPI lines and the host IRQ line).
struct SpiPins {
    uint8_t sck;
    uint8_t mosi;
    uint8_t miso;
    uint8_t ssel;
    uint8_t irq;
};
std::string pinName(uint8_t portPin);
std::vector<std::string> spiWiring(const SpiPins& p);
// PROBE record naming these pins for ifSel (4: SPI0, 5: SPI1).
std::vector<uint8_t> spiProbe(uint8_t ifSel, const SpiPins& p);
// Host procedure for a variant that has detected SPI without a named MISO: a few selections
// for detection, then PROBE (naming MISO and the IRQ pin) repeated until it is answered.
// True when PROBE was answered with its header; `probesSent`, when given, gets the number of
// PROBEs sent up to the answered one.
bool detectSpiAndProbe(HostBoard& board, uint8_t ifSel, const SpiPins& p,
                       int* probesSent = nullptr);
// The dummy traffic of that procedure: selections of 0x55 bytes.
inline constexpr size_t kSpiDetectionFrames = 32;
inline constexpr int kSpiDetectionSelections = 2;
// A board running the variant (sblvariant.bin) with `flash` (a factoryFlash image).
std::unique_ptr<HostBoard> variantBoard(Bus bus, const std::vector<uint8_t>& flash,
                                        std::vector<std::string> extraArgs = {});

// Boot loader image of the transport: sbl.bin or sbl_i2c.bin.
std::vector<uint8_t> bootLoaderImage(Bus bus);
// Flash of 32 KB: boot loader, the rest erased, `app` (if any) at 0x2000.
std::vector<uint8_t> flashWith(Bus bus, const std::vector<uint8_t>& app = {});

}  // namespace boardtest
