/*
 * Replays terminal output character by character onto a growing list of lines, keeping a row and
 * column as the cursor, so that a test can look at the final picture instead of the raw stream.
 */
#include "terminal_screen.h"

#include <cctype>

namespace sblflash_test {

std::vector<std::string> terminalScreen(const std::string& text) {
    std::vector<std::string> lines(1);
    size_t row = 0;
    size_t col = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            // The column stays as it is; a carriage return has to reset it. After a cursor up,
            // this moves onto an existing line and adds none.
            ++row;
            if (row == lines.size()) {
                lines.emplace_back();
            }
        } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            std::string arg;
            while (j < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[j])) != 0 || text[j] == ';')) {
                arg += text[j++];
            }
            if (j == text.size()) {
                break;
            }
            const int n = arg.empty() ? 1 : std::stoi(arg);
            if (text[j] == 'A') {
                // Moving up stops at the first line: from row 1, ESC [ 3 A gives row 0.
                row = row >= static_cast<size_t>(n) ? row - static_cast<size_t>(n) : 0;
            } else if (text[j] == 'K' && n == 2) {
                lines[row].clear();
            }
            // The loop's own increment then steps past the final letter.
            i = j;
        } else if (std::isprint(static_cast<unsigned char>(c)) != 0) {
            std::string& l = lines[row];
            if (l.size() <= col) {
                // The cursor can stand beyond the end of an erased line, so the gap is filled with
                // spaces.
                l.resize(col + 1, ' ');
            }
            l[col++] = c;
        }
    }
    for (auto& l : lines) {
        while (!l.empty() && l.back() == ' ') {
            l.pop_back();
        }
    }
    return lines;
}

size_t linesWith(const std::vector<std::string>& screen, const std::string& part) {
    size_t n = 0;
    for (const auto& l : screen) {
        n += l.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

}  // namespace sblflash_test
