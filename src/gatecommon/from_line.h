// Mail from the gateway carries its sender's Internet address in a "From:"
// line. Both programs find it the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gate {

// The first word behind the first "From:" of the text (exact case, anywhere
// in the text, even inside a line), in small letters. The character right
// behind the colon is passed over unread, then white space, line ends
// included. std::nullopt when no word follows.
std::optional<std::string> findFromAddress(std::string_view text);

}  // namespace gate
