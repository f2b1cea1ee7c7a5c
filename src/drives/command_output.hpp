#pragma once
// The text of what a console program wrote.

#include <string>
#include <string_view>

namespace nolvo::drives {

// Windows console programs such as `wsl` write UTF-16LE. The bytes are read as UTF-16LE (unpaired
// surrogates become U+FFFD) when their count is even and at least 2, they start with the mark
// FF FE (dropped) or hold a zero byte at an odd offset, and the text has a character that is no
// control character; otherwise as UTF-8 with U+FFFD for invalid sequences.
std::string decode_command_output(std::string_view bytes);

}  // namespace nolvo::drives
