// Breaks long lines of a message text at column 78, in place and in one
// pass: the last blank or tab in front of the overflow becomes a CR. No byte
// is added or removed.
#pragma once

#include <span>
#include <string>

namespace gate {

inline constexpr int wrapColumn = 78;

// Works up to the first NUL or the end of the span.
void wrapLines(std::span<char> text);
inline void wrapLines(std::string& text) { wrapLines(std::span<char>(text)); }

}  // namespace gate
