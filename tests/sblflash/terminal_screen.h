// What a terminal shows after it has received some text, for checking output that is redrawn
// in place.
#pragma once

#include <string>
#include <vector>

namespace sblflash_test {

// The screen lines after `text`: printable characters overwrite at the cursor; carriage
// return, line feed, cursor up (ESC [ n A) and erase line (ESC [ 2 K) act as on a terminal;
// other escape sequences are dropped. Trailing spaces are removed.
std::vector<std::string> terminalScreen(const std::string& text);

// Screen lines that contain `part`.
size_t linesWith(const std::vector<std::string>& screen, const std::string& part);

}  // namespace sblflash_test
