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
// The same address as the text spells it, not yet in small letters: a
// view into `text`, so that a short address goes into its field without a
// string of its own.
std::optional<std::string_view> findFromWord(std::string_view text);

}  // namespace gate
