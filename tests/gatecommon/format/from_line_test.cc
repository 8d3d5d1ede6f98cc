#include "gatecommon/format/from_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/format/ascii.h"

namespace {

struct FromCase {
  const char* text;
  std::optional<std::string> address;
};

TEST(FindFromAddress, TakesTheFirstWordBehindTheFirstFromColon) {
  const std::vector<FromCase> cases = {
      {"From: Jo@Example.ORG\r\n", "jo@example.org"},
      {"Subject: x\r\nFrom: a@b.c (Some Body)\r\n", "a@b.c"},
      {"> quoted From: q@b.c\r\n", "q@b.c"},  // anywhere, not only at a line start
      {"\001From: k@b.c\r\n", "k@b.c"},       // inside a kludge line too
      {"From:abc@b.c\r\n", "abc@b.c"},        // no blank behind the colon
      {"From:\tabc@b.c\r\n", "abc@b.c"},
      {"From:  abc\r\n", "abc"},
      {"From: Some Body\r\n", "some"},                             // a name without an address in brackets
      {"From:\r\n\r\n  next@line.org more\r\n", "next@line.org"},  // white space runs over line ends
      {"From: first@a.b\r\nFrom: second@a.b\r\n", "first@a.b"},
      {"from: low@a.b\r\nFROM: up@a.b\r\n", std::nullopt},  // exact case only
      {"no address here\r\n", std::nullopt},
      {"text ends with From:", std::nullopt},
      {"From: \r\n \t\r\n", std::nullopt},
      {"From:x", "x"},
      {"From:", std::nullopt},
      {"From: \xc4rger@b.c\r\n", "\xc4rger@b.c"},  // high bytes belong to the address
  };
  for (const FromCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gate::findFromAddress(c.text), c.address);
  }
}

TEST(FindFromAddress, TakesTheAddressInAngleBracketsBehindAName) {
  const std::vector<FromCase> cases = {
      {"From: Joe User <Joe@Example.COM>\r\n", "joe@example.com"},
      {"From: \"User, Joe\" <joe@example.com>\r\n", "joe@example.com"},
      {"From: Joe <host!joe>\r\n", "host!joe"},
      {"From:Joe User <joe@example.com>\r\n", "joe@example.com"},
      {"From:\r\n  Joe User <joe@example.com>\r\n", "joe@example.com"},  // on the word's own line
      // The word itself is an address: it is taken as it stands.
      {"From: joe@example.com (Joe User)\r\n", "joe@example.com"},
      {"From: jo@a.b <other@c.d>\r\n", "jo@a.b"},
      // An address in brackets with no name in front: the brackets go.
      {"From: <Joe@Example.COM>\r\n", "joe@example.com"},
      {"From:<joe@example.com>\r\n", "joe@example.com"},
      {"From: <joe@example.com>(Joe)\r\n", "<joe@example.com>(joe)"},  // not one bracketed word: as it stands
      {"From: jo@a.b <other@c.d>\r\n", "jo@a.b"},
      // Brackets that hold no address, or only on a later line, do not count.
      {"From: Joe <joe>\r\n", "joe"},
      {"From: Joe <>\r\n", "joe"},
      {"From: Joe <not an@address>\r\n", "joe"},
      {"From: Joe\r\n<joe@example.com>\r\n", "joe"},
      {"From: Joe <joe@example.com\r\n", "joe"},
      {"From: Joe <x> <y@z.org>\r\n", "y@z.org"},
      {"From: <not> here <joe@example.com>", "joe@example.com"},
  };
  for (const FromCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gate::findFromAddress(c.text), c.address);
  }
}

// The word is found eight bytes at a time: white space, control bytes that
// are none, '@' and '!' at every place of a long word are taken as a look
// at each byte takes them; the word keeps the text's spelling.
TEST(FindFromWord, IsTheAddressAsTheTextSpellsIt) {
  const std::string stem = "Some.Body.With.A.Long.Name.AT.Example.ORG";
  for (std::size_t at = 1; at < stem.size(); ++at) {
    for (const char c : {' ', '\t', '\r', '\x0b', '\x01', '\x1f', '@', '!', '\xa0'}) {
      std::string word = stem;
      word[at] = c;
      SCOPED_TRACE("byte " + std::to_string(static_cast<unsigned char>(c)) + " at " + std::to_string(at));
      std::size_t end = 0;
      while (end < word.size() && !gate::isWhiteSpace(word[end])) ++end;
      // No brackets on the line: the first word, address or name.
      const std::string expected = word.substr(0, end);
      const std::string text = "From: " + word + " tail@x.y\r\n";
      EXPECT_EQ(gate::findFromWord(text), std::optional<std::string_view>(expected));
      EXPECT_EQ(gate::findFromAddress(text), gate::lowerAscii(expected));
    }
  }
}

// The plain reading of which brackets count: each '<' in turn, up to the
// first '>' behind it. Its cost is the square of the line's length.
std::optional<std::string_view> eachBracketInTurn(std::string_view line) {
  for (std::size_t open = line.find('<'); open != std::string_view::npos; open = line.find('<', open + 1)) {
    const std::size_t close = line.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inside = line.substr(open + 1, close - open - 1);
    bool blank = false;
    for (const char c : inside) blank = blank || gate::isWhiteSpace(c) || c == '<';
    if (!blank && inside.find_first_of("@!") != std::string_view::npos) return inside;
  }
  return std::nullopt;
}

// Lines of brackets, blanks and address bytes, many times over: a name
// with brackets behind it gives the address each bracket in turn gives.
TEST(FindFromAddress, TakesTheBracketsEachBracketInTurnWouldTake) {
  constexpr std::string_view pieces[] = {"<", ">", "@", "!", " ", "\t", "a", "Bc", "<a@b>"};
  std::mt19937 random(19);
  for (int round = 0; round < 20000; ++round) {
    std::string line = "Name ";
    const int length = static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) line += pieces[random() % std::size(pieces)];
    const std::optional<std::string_view> inBrackets = eachBracketInTurn(line);
    const std::string expected = gate::lowerAscii(inBrackets ? *inBrackets : "Name");
    ASSERT_EQ(gate::findFromAddress("From: " + line + "\r\nnext@line.org"), expected) << line;
  }
}

// A From line of 1 MB whose brackets never hold an address. Each '<' in
// turn, a line of '<' took 187 s.
TEST(FindFromAddress, TimeGrowsWithTheLineNotItsSquare) {
  constexpr std::size_t size = 1'000'000;
  const std::string lines[] = {
      "From: Jo User " + std::string(size, '<') + ">\r\n",
      [] {
        std::string line = "From: Jo User ";
        while (line.size() < size) line += "<a@b ";
        return line + ">\r\n";
      }(),
  };
  for (const std::string& line : lines) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(gate::findFromAddress(line), "jo");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took.count(), 1.0);
  }
}

}  // namespace
