// Instruction count and cycles of a run of Thumb instructions under the virtual board's cost
// model (the figures the emulated CPU charges). Each argument is one instruction's encoding in
// hexadecimal, as arm-none-eabi-objdump prints it: "4770" or, for a 32-bit one, "f7ff fbca"
// given as one argument. Prints "<instructions> <cycles>".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vcpu/thumb_cost.h"

namespace {

// Appends the halfwords of one instruction (little-endian, first halfword first); false when
// the text is not one or two 16-bit hexadecimal halfwords.
bool appendInstruction(const std::string& text, std::vector<uint8_t>& code) {
    size_t pos = 0;
    int halfwords = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        const size_t end = text.find(' ', pos);
        const std::string hw = text.substr(pos, end == std::string::npos ? end : end - pos);
        char* stop = nullptr;
        const unsigned long v = std::strtoul(hw.c_str(), &stop, 16);
        if (hw.size() != 4 || *stop != '\0' || ++halfwords > 2) {
            return false;
        }
        code.push_back(static_cast<uint8_t>(v & 0xFF));
        code.push_back(static_cast<uint8_t>(v >> 8));
        pos = end == std::string::npos ? text.size() : end;
    }
    return halfwords > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint8_t> code;
    for (int i = 1; i < argc; ++i) {
        if (!appendInstruction(argv[i], code)) {
            std::fprintf(stderr, "thumb_cost: not a Thumb encoding: '%s'\n", argv[i]);
            return 2;
        }
    }
    const vcpu::BlockCost c = vcpu::thumbBlockCost(code.data(), code.size());
    std::printf("%u %u\n", c.instructions, c.cycles);
    return 0;
}
