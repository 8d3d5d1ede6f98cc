// Mail from the gateway carries its sender's Internet address in a "From:"
// line. Both programs find it the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gate {

// The sender's address from the first "From:" of the text (exact case,
// anywhere in the text, even inside a line), in small letters: the first
// word behind the colon, white space and line ends skipped. When that word
// holds neither '@' nor '!' (a name, as in "Joe User <joe@example.com>"),
// the first address in angle brackets on the word's line is taken instead,
// if the line has one; a word that is one address in angle brackets is
// taken without them. std::nullopt when no word follows.
std::optional<std::string> findFromAddress(std::string_view text);

}  // namespace gate
