// Warning lines on standard error, "<program>: <message>", written the same
// way wherever a program has something to say that does not end its run.
#pragma once

#include <string_view>

namespace gate {

// "<program>: <message>" and a line feed, in one write. Every byte of the
// message below 0x20 and 0x7F is written as '?' (see printable): a message
// is one line, whatever the names in it hold.
void warn(std::string_view program, std::string_view message);

// The same in the middle of a pass: the progress text on standard output is
// flushed first and the line starts with a carriage return, so that on a
// terminal the warning takes the progress text's place instead of being
// written into it.
void warnAfterProgress(std::string_view program, std::string_view message);

}  // namespace gate
