/*
 * Carries out one command on one board and turns everything that can happen into a single result
 * record. The entry function at the end opens the link, gets an answer from the boot loader, and
 * only then hands the device to a short-lived job object, which runs the handler for the chosen
 * command. The handlers share no state except the references they were built with, and they report
 * solely by filling that record: exit status, outcome word, message and figures. Writing is the
 * long path, since the slot headers must be read and judged before flash is erased or written.
 */
#include "board_job.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

#include "sblhost/device.h"
#include "sblhost/operations.h"
#include "sl_protocol.h"

namespace sblflash {
namespace {

using sblhost::Outcome;

// Slot 2 is just as long, from 0x5000 to the end of flash at 0x8000, so this one limit decides
// both whether an image spills out of slot 1 and whether it fits into slot 2.
constexpr uint16_t kSlot1Blocks = sblhost::kSlot2Block - sblhost::kFirstAppBlock;  // 24

// Zero-padded to eight digits, so 3 becomes 0x00000003; that is ten characters and the terminator,
// which the buffer holds.
std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

const char* busName(sblhost::Bus b) {
    return b == sblhost::Bus::Spi ? "spi" : "i2c";
}

// The exit status and words for a failed request.
template <typename R>
void failed(BoardResult& r, const R& res, const std::string& what) {
    // Takes any type that has an outcome and a status member. Callers holding a report of a longer
    // operation copy those two fields into an empty Result first.
    r.exitStatus = kExitTransfer;
    r.outcome = "transfer-failed";
    std::string why = sblhost::outcomeName(res.outcome);
    if (res.outcome == Outcome::Status) {
        // Only this outcome carries a status word from the device, so the number replaces the
        // general name.
        why = "status " + hex32(res.status);
    } else if (res.outcome == Outcome::DeviceGone) {
        // The exit status stays the one for transfer errors; only the outcome word tells a
        // vanished board from a failed request.
        r.outcome = "device-gone";
    }
    r.message = what + " failed: " + why;
}

// For stops decided on the PC rather than by a failed request: the slot rules of a write, and an
// output file that cannot be written.
void refused(BoardResult& r, const std::string& why) {
    r.exitStatus = kExitRefused;
    r.outcome = "refused";
    r.message = why;
}

// Why block writes go to slot 1: the reason the device's slot choice gives, in its terms.
std::string noRedirectReason(const sblhost::SlotState& s) {
    // The order matters: the second text compares versions, which says something only when slot 1
    // counts as valid. Call this only when the slots do not redirect.
    if (!s.slot1.validForSlotChoice()) {
        return "slot 1 holds no valid image";
    }
    // An erased slot counts with the highest version there is, so an erased slot 2 is never lower
    // than slot 1. The added words explain a 0xffffffff in the message that would otherwise look
    // like a real version.
    return "slot 2 passes the check with version " + hex32(s.slot2.version) +
           ", not lower than slot 1's " + hex32(s.slot1.version) +
           (s.slot1.erased() || s.slot2.erased()
                ? "; the device counts an erased slot as valid with version 0xffffffff"
                : "");
}

// Words go out as hex strings, while lengths and pin bytes go out as numbers; the bytes are
// widened to unsigned for that. The check entries are only as good as checkWord, which info() sets
// from the device's answer before it calls this.
JsonObject headerJson(const sblhost::SlotHeader& h) {
    JsonObject j;
    j.add("marker", hex32(h.marker))
        .add("marker_ok", h.hasMarker())
        .add("img_type", unsigned{h.pins[0]})
        .add("if_sel", unsigned{h.pins[1]})
        .add("irq_pin", unsigned{h.pins[2]})
        .add("pins_valid", h.pinsValid())
        .add("version", hex32(h.version))
        .add("crc_len", uint64_t{h.crcLen})
        .add("crc_value", hex32(h.crcValue))
        .add("check_word", hex32(h.checkWord))
        .add("check_passes", h.checkWord == 0);
    return j;
}

// Splits the port/pin byte: 0x24 has port 1 in bits 7-5 and pin 4 in bits 4-0, giving P1_4. The
// longest name, P7_31, fits easily.
std::string pinName(uint8_t pp) {
    char b[16];
    std::snprintf(b, sizeof b, "P%u_%u", PINCFG_GET_PORT(pp), PINCFG_GET_PIN(pp));
    return b;
}

// Compares the decoded fields, not the raw block, and includes the check word, so a difference
// elsewhere in the image that alters that word counts too.
bool sameHeader(const sblhost::SlotHeader& a, const sblhost::SlotHeader& b) {
    return a.marker == b.marker && a.pins == b.pins && a.crcLen == b.crcLen &&
           a.crcValue == b.crcValue && a.version == b.version && a.checkWord == b.checkWord;
}

// Guards the second reading in planSlots(): the erased flag is compared as well, because it alone
// can decide whether slot 2 gets erased.
bool sameState(const sblhost::SlotState& a, const sblhost::SlotState& b) {
    return sameHeader(a.slot1, b.slot1) && sameHeader(a.slot2, b.slot2) &&
           a.slot2Erased == b.slot2Erased;
}

// One command on one device that has already answered. It owns nothing and is meant to live for a
// single run() call, with the result left in the caller's record.
class Job {
  public:
    Job(const JobContext& ctx, sblhost::Device& dev, BoardResult& r)
        : ctx_(ctx), o_(ctx.opts), dev_(dev), r_(r) {}

    void run() {
        switch (o_.command) {
            case Command::Info:
                info();
                break;
            case Command::Write:
                write();
                break;
            case Command::Verify:
                verify();
                break;
            case Command::Read:
                read();
                break;
            case Command::Erase:
                erase();
                break;
            case Command::Boot:
                boot();
                break;
            case Command::Reset:
                reset();
                break;
            case Command::Enter:
                // Nothing is left to do here: runBoard() has already made the entry request and
                // creates a job only when it was answered.
                r_.message = "the boot loader answers";
                break;
            case Command::None:
                break;
        }
    }

  private:
    // The callback copies the label but keeps a pointer to this job, so it must not be called
    // after the job is gone. The board index lets the shared progress display tell several boards
    // apart.
    sblhost::ProgressFn progressFn(const std::string& what) {
        return [this, what](const sblhost::Progress& p) {
            ctx_.progress.update(ctx_.index, what, p.doneBytes, p.totalBytes);
        };
    }
    // For remarks along the way only. The final message goes into the result, so silencing these
    // loses no outcome.
    void say(const std::string& text) {
        if (!o_.quiet && !o_.json) {
            ctx_.progress.message(ctx_.index, text);
        }
    }

    void info() {
        const auto who = dev_.whoAmI();
        if (!who.ok()) {
            failed(r_, who, "WHO_AM_I");
            return;
        }
        const auto ver = dev_.getVersion();
        if (!ver.ok()) {
            failed(r_, ver, "GET_VERSION");
            return;
        }
        // Block 16 is flash address 0x2000, the start of slot 1. The header at offset 0x100 and
        // the version word at 0x114 both lie within its 512 bytes, so one read is enough.
        const auto first = dev_.readBlock(sblhost::kFirstAppBlock);
        if (!first.ok()) {
            failed(r_, first, "READ_BLOCK 16");
            return;
        }
        auto h = sblhost::decodeHeader(first.value);
        const auto check = dev_.checkImage();
        if (!check.ok()) {
            failed(r_, check, "CHECK_IMAGE");
            return;
        }
        // The device's own verdict is used here, as one block is not enough to compute the CRC of
        // a longer image.
        h.checkWord = check.value;
        char text[1024];
        // The temporary strings behind the c_str() pointers live until the end of this whole
        // statement, so they must stay inside the call. The first line is fixed text because a
        // successful WHO_AM_I was required above.
        std::snprintf(
            text, sizeof text,
            "WHO_AM_I:     0x55 (boot loader)\n"
            "version:      %u.%u\n"
            "bus:          %s\n"
            "slot 1:\n"
            "  marker:     %s (%s)\n"
            "  pin setup:  img_type %u, ifSel %u, IRQ %s, MISO %s, MOSI %s, SSEL %s, SCK %s, "
            "checksum 0x%02x (%s)\n"
            "  version:    %s\n"
            "  CRC length: %u bytes\n"
            "  CRC value:  %s\n"
            "  check:      %s\n",
            ver.value[0], ver.value[1], busName(dev_.bus()), hex32(h.marker).c_str(),
            h.hasMarker() ? "image header" : "no image header", h.pins[0], h.pins[1],
            pinName(h.pins[2]).c_str(), pinName(h.pins[3]).c_str(), pinName(h.pins[4]).c_str(),
            pinName(h.pins[5]).c_str(), pinName(h.pins[6]).c_str(), h.pins[7],
            h.pinsValid() ? "valid" : "invalid", hex32(h.version).c_str(), h.crcLen,
            hex32(h.crcValue).c_str(),
            h.checkWord == 0 ? "passes (CHECK_IMAGE 0)"
                             : ("fails (CHECK_IMAGE " + hex32(h.checkWord) + ")").c_str());
        r_.infoText = text;
        r_.figures.add("version", std::to_string(ver.value[0]) + "." + std::to_string(ver.value[1]))
            .add("slot1", headerJson(h));
        r_.message = "device answered";
    }

    // Whether the slot state makes the write refuse, erase slot 2 or go to slot 2.
    bool needsAction(const sblhost::SlotState& s, uint16_t blocks) const {
        // Must stay in step with the decisions in planSlots(): a new reason to refuse or erase
        // belongs here too, or it would act on a single reading. The erased flag counts only for
        // images longer than 24 blocks, the same condition that is passed to readSlotState().
        const bool redirect = o_.mode == sblhost::WriteMode::Blocks && s.redirects();
        return o_.slot == 2 || redirect || (blocks > kSlot1Blocks && !s.slot2Erased);
    }

    // The slot logic of a write: where the image lands, or why it is refused, and the header
    // pieces read on the way that still show flash as it is.
    bool planSlots(const std::vector<uint8_t>& image, uint16_t& landing,
                   std::vector<sblhost::FlashPiece>& known) {
        // Whole blocks only: 12288 bytes are 24 blocks and fill slot 1 exactly, 12800 bytes are 25
        // and reach into slot 2.
        const auto blocks = static_cast<uint16_t>(image.size() / sblhost::kBlockBytes);
        auto state = sblhost::readSlotState(dev_, blocks > kSlot1Blocks);
        if (!state.ok()) {
            failed(r_, state, "reading the slot headers");
            return false;
        }
        // A READ_BLOCK whose block number arrived flipped returns another block with a correct
        // CRC. Before the slots' state refuses or erases anything, it is read a second time and
        // must agree.
        if (needsAction(state.value, blocks)) {
            const auto again = sblhost::readSlotState(dev_, blocks > kSlot1Blocks);
            if (!again.ok()) {
                failed(r_, again, "reading the slot headers");
                return false;
            }
            // Neither reading can be preferred over the other, so the write ends here, with
            // nothing yet erased or written.
            if (!sameState(state.value, again.value)) {
                r_.exitStatus = kExitTransfer;
                r_.outcome = "transfer-failed";
                r_.message = "the slot headers read differently twice; the link is unreliable";
                return false;
            }
        }
        const auto& s = state.value;
        // Recorded before the decisions below, so a refused write still shows the headers it was
        // refused for.
        r_.figures.add("slot1", headerJson(s.slot1)).add("slot2", headerJson(s.slot2));
        if (blocks > kSlot1Blocks) {
            r_.figures.add("slot2_erased_before", s.slot2Erased);
        }
        const bool blockMode = o_.mode == sblhost::WriteMode::Blocks;
        // The device's own slot choice matters for block writes only; in the other modes the image
        // is taken to land where it is addressed.
        const bool redirect = blockMode && s.redirects();
        const bool longImage = blocks > kSlot1Blocks;
        landing = sblhost::kFirstAppBlock;
        if (o_.slot == 2) {
            if (longImage) {
                refused(r_, "the image (" + std::to_string(blocks) +
                                " blocks) does not fit into slot 2 (24 blocks)");
                return false;
            }
            // In block mode the device picks the slot, so slot 2 can be had only when its choice
            // already falls there. Otherwise the image would silently replace slot 1.
            if (blockMode && !redirect) {
                refused(r_, "--slot 2: the device would put this image into slot 1 (" +
                                noRedirectReason(s) + ")");
                return false;
            }
            landing = sblhost::kSlot2Block;
            // Nothing has been erased on this path, so both header pieces still match flash.
            known = {s.slot1Piece, s.slot2Piece};
            say("writing into slot 2: the image will not be startable from there");
            return true;
        }
        bool eraseSlot2 = false;
        if (redirect) {
            if (!o_.eraseSlot2) {
                refused(r_, "slot 1 holds a valid image (version " + hex32(s.slot1.version) +
                                ") and slot 2 " +
                                (s.slot2.validForSlotChoice()
                                     ? "a lower version (" + hex32(s.slot2.version) + ")"
                                     : std::string("a broken image")) +
                                ": the device would write the new image into slot 2; use "
                                "--erase-slot2 to erase slot 2 first, or --slot 2");
                return false;
            }
            // Erasing ends the redirect: an erased slot 2 counts as version 0xffffffff, which is
            // not lower than slot 1's, so the device then chooses slot 1.
            eraseSlot2 = true;
        }
        // Applies in every write mode. An image of 30 blocks covers blocks 16-45, and slot 2
        // starts at block 40.
        if (longImage && !s.slot2Erased) {
            if (!o_.eraseSlot2) {
                refused(r_, "the image (" + std::to_string(blocks) +
                                " blocks) reaches beyond slot 1 into slot 2, which is not "
                                "erased; use --erase-slot2");
                return false;
            }
            eraseSlot2 = true;
        }
        // Slot 2's piece is passed on only if the slot stays as it is; after an erase it would
        // describe contents that are gone.
        known = {s.slot1Piece};
        if (!eraseSlot2) {
            known.push_back(s.slot2Piece);
        }
        // Comes after every refusal, so a refused write leaves flash untouched.
        if (eraseSlot2) {
            const auto e = sblhost::eraseSlot(dev_, 2);
            if (!e.ok()) {
                failed(r_, e, "erasing slot 2");
                return false;
            }
            say("slot 2 erased (sectors 20-31) so that the image lands in slot 1");
        }
        // Tells whether this run erased slot 2, unlike slot2_erased_before, which tells how it was
        // found.
        r_.figures.add("slot2_erased", eraseSlot2);
        return true;
    }

    void write() {
        const std::vector<uint8_t>& image = *ctx_.image;
        uint16_t landing = sblhost::kFirstAppBlock;
        std::vector<sblhost::FlashPiece> known;
        // An encrypted image's header is unreadable here, and the secure boot loader writes the
        // blocks where they are named: no slot logic, no comparison with flash.
        if (!o_.encrypted && !planSlots(image, landing, known)) {
            // planSlots() has already filled in the result, whether it refused or a request
            // failed.
            return;
        }
        // Only a remark: without the slot logic, slot 2 is neither examined nor erased beforehand
        // for an encrypted image.
        if (o_.encrypted && image.size() / sblhost::kBlockBytes > kSlot1Blocks) {
            say("the image reaches into slot 2");
        }
        sblhost::UpdateOptions uo;
        uo.mode = o_.mode;
        uo.subBlockBytes = o_.subBlockBytes;
        uo.landingBlock = landing;
        uo.resume = !o_.encrypted;
        uo.known = std::move(known);
        const auto rep = sblhost::update(dev_, image, uo, progressFn("write"));
        ctx_.progress.finish();
        // The counts are stored before the outcome is looked at, so a write that breaks off still
        // reports how far it got.
        r_.bytesSent = rep.bytesSent;
        r_.figures.add("slot", landing == sblhost::kFirstAppBlock ? 1 : 2)
            .add("sectors_total", rep.sectorsTotal)
            .add("sectors_skipped", rep.sectorsSkipped)
            .add("sectors_written", rep.sectorsWritten);
        if (rep.outcome != Outcome::Ok) {
            sblhost::Result<sblhost::Empty> f;
            f.outcome = rep.outcome;
            f.status = rep.status;
            failed(r_, f, "writing block " + std::to_string(rep.failedBlock));
            return;
        }
        char done[160];
        std::snprintf(done, sizeof done, "%u sectors written, %u already in place, %llu bytes sent",
                      rep.sectorsWritten, rep.sectorsSkipped,
                      static_cast<unsigned long long>(rep.bytesSent));
        // The boot loader starts slot 1, so for slot 2 neither the image check nor a requested
        // start follows.
        if (landing != sblhost::kFirstAppBlock) {
            r_.figures.add("startable", false);
            r_.message = std::string(done) + "; written into slot 2, not startable";
            return;
        }
        const auto check = dev_.checkImage();
        if (!check.ok()) {
            failed(r_, check, "CHECK_IMAGE");
            return;
        }
        r_.figures.add("check_word", hex32(check.value)).add("check_passes", check.value == 0);
        // Returning here keeps the start below from being reached with an image that fails the
        // check, even though every block was transferred.
        if (check.value != 0) {
            r_.exitStatus = kExitCheck;
            r_.outcome = "check-failed";
            r_.message = "the image check failed (CHECK_IMAGE " + hex32(check.value) +
                         "); the image is not started";
            return;
        }
        r_.message = std::string(done) + "; image check passes";
        if (o_.boot) {
            const auto b = dev_.boot();
            if (!b.ok()) {
                failed(r_, b, "BOOT");
                return;
            }
            r_.figures.add("booted", true);
            r_.message += "; started";
        }
    }

    // Compares flash with the image file first, and asks the device for its own check only when
    // they agree.
    void verify() {
        const uint16_t landing = o_.slot == 2 ? sblhost::kSlot2Block : sblhost::kFirstAppBlock;
        const auto rep = sblhost::verify(dev_, *ctx_.image, landing, progressFn("verify"));
        ctx_.progress.finish();
        if (rep.outcome != Outcome::Ok) {
            sblhost::Result<sblhost::Empty> f;
            f.outcome = rep.outcome;
            f.status = rep.status;
            failed(r_, f, "reading back");
            return;
        }
        r_.figures.add("blocks_differing", rep.blocksDiffering);
        if (rep.blocksDiffering != 0) {
            r_.exitStatus = kExitCheck;
            r_.outcome = "mismatch";
            r_.message = std::to_string(rep.blocksDiffering) +
                         " blocks differ from the image, the first is block " +
                         std::to_string(rep.firstDifferingBlock);
            return;
        }
        // The check is asked for slot 1 only. It can fail although every block matches, for
        // instance when the file itself carries a wrong CRC value.
        if (landing == sblhost::kFirstAppBlock) {
            const auto check = dev_.checkImage();
            if (!check.ok()) {
                failed(r_, check, "CHECK_IMAGE");
                return;
            }
            r_.figures.add("check_word", hex32(check.value)).add("check_passes", check.value == 0);
            if (check.value != 0) {
                r_.exitStatus = kExitCheck;
                r_.outcome = "check-failed";
                r_.message = "flash matches the image but the image check fails (CHECK_IMAGE " +
                             hex32(check.value) + ")";
                return;
            }
        }
        r_.message = "flash matches the image";
    }

    void read() {
        uint16_t first = 0;
        uint16_t end = 0;
        if (o_.blocks) {
            first = o_.blocks->first;
            end = o_.blocks->second;
        } else {
            // With no range given, the header of slot 1 determines what to read.
            const auto b = dev_.readBlock(sblhost::kFirstAppBlock);
            if (!b.ok()) {
                failed(r_, b, "READ_BLOCK 16");
                return;
            }
            sblhost::defaultReadRange(sblhost::decodeHeader(b.value), first, end);
        }
        const auto data = sblhost::readImage(dev_, first, end, progressFn("read"));
        ctx_.progress.finish();
        if (!data.ok()) {
            failed(r_, data, "reading");
            return;
        }
        std::string out = o_.file;
        // All boards share one file option, so the board index keeps them from overwriting each
        // other: out.bin becomes out.bin.1 for index 1.
        if (o_.sockets.size() > 1) {
            out += "." + std::to_string(ctx_.index);
        }
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.value.data()),
                static_cast<std::streamsize>(data.value.size()));
        // Closed before the test so that an error while flushing is noticed too. A failed open or
        // write also leaves the stream in a failed state, so the one test below covers all three.
        f.close();
        if (!f) {
            refused(r_, "cannot write " + out);
            return;
        }
        r_.figures.add("first_block", unsigned{first})
            .add("end_block", unsigned{end})
            .add("bytes_read", uint64_t{data.value.size()})
            .add("output", out);
        r_.message = "blocks " + std::to_string(first) + ":" + std::to_string(end) + " (" +
                     std::to_string(data.value.size()) + " bytes) read into " + out;
    }

    void erase() {
        // The end is exclusive. Sectors are 1024 bytes, so 8 is 0x2000, where slot 1 starts, 20 is
        // 0x5000, where slot 2 starts, and 32 is the end of flash. Sectors 0-7, below the
        // applications, are not touched.
        const uint16_t end = o_.all ? 32 : 20;
        const auto e = sblhost::eraseSectors(dev_, 8, end);
        if (!e.ok()) {
            failed(r_, e, "SECTOR_ERASE");
            return;
        }
        r_.figures.add("first_sector", 8).add("end_sector", unsigned{end});
        r_.message = "sectors 8-" + std::to_string(end - 1) + " erased";
    }

    void boot() {
        const auto b = sblhost::bootChecked(dev_);
        // A status outcome with a non-zero value is a failed image check. It must be picked out
        // before the general test, which would report it as a transfer failure; a status with
        // value 0 goes on to that test.
        if (b.outcome == Outcome::Status && b.value != 0) {
            r_.figures.add("check_word", hex32(b.value)).add("check_passes", false);
            r_.exitStatus = kExitCheck;
            r_.outcome = "check-failed";
            r_.message = "the image check fails (CHECK_IMAGE " + hex32(b.value) + "); not started";
            return;
        }
        if (!b.ok()) {
            failed(r_, b, "boot");
            return;
        }
        r_.figures.add("check_word", hex32(0)).add("check_passes", true).add("booted", true);
        r_.message = "image check passes; started";
    }

    void reset() {
        const auto x = dev_.reset();
        if (!x.ok()) {
            failed(r_, x, "RESET");
            return;
        }
        r_.message = "reset";
    }

    // All four refer to objects of the caller, and o_ is merely a shortcut to the options inside
    // ctx_, so the context must outlive the job.
    const JobContext& ctx_;
    const Options& o_;
    sblhost::Device& dev_;
    BoardResult& r_;
};

}  // namespace

// Does not throw for a missing board or a failed request by its own code: each such case comes
// back as a filled result naming the socket.
BoardResult runBoard(const JobContext& ctx, const std::string& socket) {
    const auto start = std::chrono::steady_clock::now();
    BoardResult r;
    r.socket = socket;
    // An empty link means there is no device to talk to, so this path returns early, without
    // request counts or elapsed time.
    auto link = sblhost::openBridgeLink(socket, ctx.opts.bus);
    if (!link) {
        r.exitStatus = kExitNoDevice;
        r.outcome = "no-device";
        r.message = "no board answers at " + socket;
        return r;
    }
    sblhost::DeviceOptions dopts;
    dopts.timeoutMs = ctx.opts.timeoutMs;
    dopts.retries = ctx.opts.retries;
    if (ctx.opts.verbose) {
        // The label is needed only when trace lines of several boards mix. It is captured by value
        // because the trace function outlives this block.
        const std::string label = ctx.opts.sockets.size() > 1 ? socket + ": " : "";
        dopts.trace = [label](const std::string& line) {
            std::fprintf(stderr, "%s%s\n", label.c_str(), line.c_str());
        };
    }
    // The device takes over the link, so the local pointer must not be used from here on.
    sblhost::Device dev(std::move(link), dopts);
    const sblhost::PinSetup pins = sblhost::defaultPinSetup(ctx.opts.bus);
    const bool enter = ctx.opts.command == Command::Enter;
    // No command runs until this has succeeded. The enter command makes the entry request instead
    // of a plain probe, and both are given the default pin setup for the chosen bus.
    const auto probe = enter ? dev.enterBootLoader(pins) : dev.probe(pins);
    if (!probe.ok()) {
        r.exitStatus = kExitNoDevice;
        r.outcome = "no-device";
        r.message = probe.outcome == Outcome::DeviceGone
                        ? "the board at " + socket + " went away"
                        : "no boot loader answers at " + socket +
                              (enter ? " after the entry request (PROBE unanswered)"
                                     : " (PROBE unanswered)");
    } else {
        // The temporary job lasts until the end of this statement, which covers the progress
        // callbacks made during the run.
        Job(ctx, dev, r).run();
    }
    // Read after both branches, so a board that never answered the probe still reports its
    // requests and retries.
    r.requests = dev.stats().requests;
    r.retries = dev.stats().retries;
    r.probes = dev.stats().probes;
    r.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    return r;
}

}  // namespace sblflash
