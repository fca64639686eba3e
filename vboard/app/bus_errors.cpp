/*
 * Turns the option text into a configuration, then decides for each transfer whether one bit is
 * flipped and where. draw() only picks a position and touches no data; apply() flips that bit in
 * the buffer it is given. Both rest on one generator state that each random number advances, so
 * the order of the draws decides which transfers are hit.
 */
#include "bus_errors.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace vboard {

BusErrorConfig parseBusErrors(const std::string& text) {
    // Without a comma, substr(0, npos) takes the whole text as the rate and the seed keeps its
    // default.
    const auto comma = text.find(',');
    const std::string rateText = text.substr(0, comma);
    BusErrorConfig cfg;
    errno = 0;
    char* end = nullptr;
    cfg.rate = std::strtod(rateText.c_str(), &end);
    // strtod accepts leading spaces, signs, "nan" and "inf", so these are refused here. "-0" would
    // pass the range test, since -0.0 < 0.0 is false; the test for '-' catches it.
    if (rateText.empty() || errno != 0 || end == nullptr || *end != '\0' ||
        !std::isfinite(cfg.rate) || cfg.rate < 0.0 || cfg.rate > 1.0 || rateText[0] == '-' ||
        std::isspace(static_cast<unsigned char>(rateText[0]))) {
        throw std::invalid_argument("bad bus error rate (expected 0..1): " + rateText);
    }
    if (comma != std::string::npos) {
        const std::string seedText = text.substr(comma + 1);
        errno = 0;
        end = nullptr;
        // Base 0 reads "0x10" as 16 and "010" as 8.
        const unsigned long long seed = std::strtoull(seedText.c_str(), &end, 0);
        // strtoull would wrap "-1" to a huge value; requiring a leading digit rules out signs and
        // spaces.
        if (seedText.empty() || errno != 0 || end == nullptr || *end != '\0' ||
            !std::isdigit(static_cast<unsigned char>(seedText[0]))) {
            throw std::invalid_argument("bad bus error seed: " + seedText);
        }
        cfg.seed = seed;
    }
    return cfg;
}

BusErrors::BusErrors(const BusErrorConfig& cfg) : rate_(cfg.rate), state_(cfg.seed) {}

// splitmix64: small, fast, and every seed (0 included) gives a full-quality sequence.
uint64_t BusErrors::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::optional<BusErrors::Flip> BusErrors::draw(size_t sent, size_t received) {
    if (rate_ <= 0.0) {
        return std::nullopt;
    }
    // 53 random bits as a number in [0, 1): below 1.0 always, so rate 1 flips every transfer.
    const double u = static_cast<double>(next() >> 11) * 0x1.0p-53;
    const uint64_t bits = 8 * static_cast<uint64_t>(sent + received);
    if (u >= rate_ || bits == 0) {
        return std::nullopt;
    }
    // With sent = 2 and received = 3 there are 40 bits; position 21 lies past the 16 sent ones,
    // leaving 5: bit 5 of received byte 0.
    const uint64_t pos = next() % bits;
    const bool toDevice = pos < 8 * static_cast<uint64_t>(sent);
    const uint64_t inDir = toDevice ? pos : pos - 8 * static_cast<uint64_t>(sent);
    return Flip{toDevice, static_cast<size_t>(inDir / 8), static_cast<unsigned>(inDir % 8)};
}

void BusErrors::apply(const Flip& flip, std::vector<uint8_t>& bytes) {
    if (flip.byte < bytes.size()) {
        bytes[flip.byte] ^= static_cast<uint8_t>(1u << flip.bit);
        ++injected_;
    }
}

}  // namespace vboard
