#include "gatecommon/format/kludge_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

// The edits one at a time, each over the whole text, a line at a time:
// the plain reading of what replaceKludgeWords does, whose cost is the
// square of the text's length.
void replaceOneEditAtATime(std::string& text, std::string_view start, std::size_t wordIndex, std::string_view value) {
  for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    if (at != 0 && text[at - 1] != '\r' && text[at - 1] != '\n') continue;
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    std::size_t wordEnd = at + start.size();
    for (std::size_t word = 0;; ++word) {
      const std::size_t wordStart = text.find_first_not_of(' ', wordEnd);
      if (wordStart == std::string::npos || wordStart >= end) break;
      wordEnd = std::min(text.find(' ', wordStart), end);
      if (word == wordIndex) {
        text.replace(wordStart, wordEnd - wordStart, value);
        break;
      }
    }
  }
}

// Texts of the pieces kludge lines are made of, many times over: every
// edit, in any order and on any line, gives what the edits one at a time
// give.
TEST(ReplaceKludgeWords, GivesWhatTheEditsOneAtATimeGive) {
  const std::vector<std::string_view> pieces = {"\x01INTL ", "\x01TOPT ", "\x01", "INTL ", " ",    "  ",
                                                "2:250/1",   "x",         "\r",   "\n",    "\r\n", "\x01INTLX "};
  const std::vector<gate::KludgeWordEdit> edits = {
      {"\x01INTL ", 0, "9:9/9"}, {"\x01INTL ", 1, ""}, {"\x01TOPT ", 0, "77 7"}, {"\x01INTL ", 2, "long value"}};
  std::mt19937 random(19);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    std::vector<gate::KludgeWordEdit> chosen;
    for (const gate::KludgeWordEdit& edit : edits)
      if (random() % 2) chosen.push_back(edit);
    std::shuffle(chosen.begin(), chosen.end(), random);

    std::string expected = text;
    for (const gate::KludgeWordEdit& edit : chosen)
      replaceOneEditAtATime(expected, edit.start, edit.wordIndex, edit.value);
    gate::MessageText edited(text);
    gate::replaceKludgeWords(edited, chosen);
    ASSERT_EQ(std::string(edited.view()), expected) << "text: " << ::testing::PrintToString(text);
  }
}

TEST(InsertReplyKludges, PutsInOnlyTheLinesTheTextDoesNotHold) {
  const gate::AkaAddress gateway{2, 250, 12, 0, std::nullopt};
  const std::string addr = "\x01REPLYADDR a@b.c";
  const std::string to = "\x01REPLYTO 2:250/12 Uucp";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Hi\r\n", addr + "\r\n" + to + "\r\nHi\r\n"},
      {"Hi\r" + addr + "\r\n", to + "\r\nHi\r" + addr + "\r\n"},
      {to + "\n" + addr, to + "\n" + addr},
      {addr + "x\r\n> " + to + "\r\n", addr + "\r\n" + to + "\r\n" + addr + "x\r\n> " + to + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    gate::MessageText text(c.text);
    gate::insertReplyKludges(text, "a@b.c", gateway, "Uucp");
    EXPECT_EQ(text, c.expected);
  }
}

// A text of nothing but kludge lines, each of which changes. Built one line
// at a time in place, 4 MB cost 11 s; linearly, 40 ms. (At 1 MB the square
// still fits in the processor's cache and takes well under a second.)
// Under the address sanitizer the linear pass is twenty times slower: 1 MB
// keeps its bound comfortable there.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kludgeTextSize = 1'000'000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kludgeTextSize = 1'000'000;
#else
constexpr std::size_t kludgeTextSize = 4'000'000;
#endif
#else
constexpr std::size_t kludgeTextSize = 4'000'000;
#endif

TEST(ReplaceKludgeWords, TimeGrowsWithTheTextNotItsSquare) {
  const std::string_view pair = "\x01INTL 1 2\r\x01TOPT 3\r";
  const std::string_view changedPair = "\x01INTL 2:250/12 2\r\x01TOPT 0\r";
  std::string lines;
  std::string expected;
  while (lines.size() < kludgeTextSize) {
    lines += pair;
    expected += changedPair;
  }
  gate::MessageText text(lines);
  const gate::KludgeWordEdit edits[] = {{"\x01INTL ", 0, "2:250/12"}, {"\x01TOPT ", 0, "0"}};
  const auto started = std::chrono::steady_clock::now();
  gate::replaceKludgeWords(text, edits);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took.count(), 1.0);
  EXPECT_TRUE(text == expected);
}

}  // namespace
