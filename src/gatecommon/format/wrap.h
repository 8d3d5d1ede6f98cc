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

class MessageText;

// Works up to the first NUL or the end of the span; whether it changed a
// byte. One pass: only a line longer than the wrap column is looked at, and
// broken only where firstLineToWrap would name it.
bool wrapLines(std::span<char> text);
inline bool wrapLines(std::string& text) { return wrapLines(std::span<char>(text)); }
// The same on a message's text, each blank it makes a CR kept aside as the
// file had it (MessageText::keepBrokenLine, keepTab) instead of the whole
// file.
bool wrapLines(MessageText& text);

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
