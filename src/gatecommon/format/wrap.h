// Breaks long lines of a message text at column 78, in place and in one
// pass: the last blank or tab in front of the overflow becomes a CR. No byte
// is added or removed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace gate {

inline constexpr int wrapColumn = 78;

// Works up to the first NUL or the end of the span.
void wrapLines(std::span<char> text);
inline void wrapLines(std::string& text) { wrapLines(std::span<char>(text)); }

// Where wrapLines would first change the text: the offset of the first line
// it breaks, or npos when it would leave the text as it is. Only a line that
// runs past column 78 without its trailing blanks and tabs, and holds a
// blank or tab in front of them, is ever broken; the test looks at nothing
// else, in one pass over the line ends, up to the first NUL. Lines are
// wrapped each on its own, so wrapping from that offset on gives the same
// bytes as wrapping the whole text.
std::size_t firstLineToWrap(std::string_view text);
inline bool isWrapped(std::string_view text) { return firstLineToWrap(text) == std::string_view::npos; }

}  // namespace gate
