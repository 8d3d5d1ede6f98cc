/*
 * Checks that wrapLines turns blanks into CRs so that lines keep to 78 columns wherever a blank
 * allows it. A break replaces a byte and inserts none, so the text keeps its length. Fixed cases
 * come first; then wrapByteByByte, a slow model of the rule, gives the expected result for random
 * texts. Both change the string in place and stop at its first NUL.
 */
#include "gatecommon/format/wrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string letters(int n) { return std::string(static_cast<std::size_t>(n), 'x'); }

struct WrapCase {
  const char* what;
  std::string text;
  std::string wrapped;
};

TEST(WrapLines, BreaksAtTheLastBlankBeforeColumn79) {
  std::string fortyWords;
  for (int i = 0; i < 40; ++i) fortyWords += i ? " word" : "word";
  std::string fortyWordsWrapped = fortyWords;
  // Blanks sit at 4, 9, 14 and so on. Column 79 is index 78, and the last blank before it is at
  // 74; the second line starts at 75 and breaks at 149, leaving 199 - 150 = 49 bytes.
  fortyWordsWrapped[74] = '\r';
  fortyWordsWrapped[149] = '\r';

  const std::vector<WrapCase> cases = {
      {"empty text", "", ""},
      {"short lines", "one line\r\ntwo\r\n", "one line\r\ntwo\r\n"},
      {"78 letters fit", letters(78) + "\r\n", letters(78) + "\r\n"},
      {"69+blank+9", letters(69) + " " + letters(9), letters(69) + "\r" + letters(9)},
      {"78+blank+1: the blank in column 79 breaks", letters(78) + " y", letters(78) + "\ry"},
      {"one long word stays", letters(100), letters(100)},
      {"earlier lines are never touched", "a b\r\n" + letters(100), "a b\r\n" + letters(100)},
      {"long word then blank: the blank behind it breaks", letters(90) + " more words", letters(90) + "\rmore words"},
      {"only the last blank breaks", letters(70) + "  " + letters(10), letters(70) + " \r" + letters(10)},
      {"blanks never break by themselves", letters(75) + "      y", letters(75) + "     \ry"},
      {"forty words: lines of 74, 74 and 49", fortyWords, fortyWordsWrapped},
      {"LF and CR each end a line", letters(70) + "\r\n" + letters(70) + " " + letters(5),
       letters(70) + "\r\n" + letters(70) + " " + letters(5)},
      {"a tab counts one column and may break", letters(70) + "\t" + letters(10), letters(70) + "\r" + letters(10)},
      {"kludge lines are broken too", "\x01" + letters(70) + " " + letters(10),
       "\x01" + letters(70) + "\r" + letters(10)},
      {"a soft CR is an ordinary byte", letters(40) + "\x8d" + letters(40), letters(40) + "\x8d" + letters(40)},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    gate::wrapLines(text);
    EXPECT_EQ(text, c.wrapped);
  }
}

TEST(WrapLines, ANewLineBreaksAgainWhenItRunsLong) {
  // Three lines' worth of words of 9 letters and a blank: each line ends at
  // the last blank before column 79, whatever the first break left behind.
  std::string text;
  // The breaks fall at 69, 139 and 209, which leaves 33 bytes that need none.
  for (int i = 0; i < 24; ++i) text += letters(9) + " ";
  text += "end";
  gate::wrapLines(text);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\r', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 78u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
}

// The rule in its plainest form, byte by byte: what any faster wrapLines
// must agree with.
void wrapByteByByte(std::string& text) {
  // column counts the bytes of the current line, run those since the last blank. With 69 letters,
  // a blank and 9 letters, the ninth letter reaches column 79 while run is 9, so the new line goes
  // on from column 9.
  int column = 0;
  int run = 0;
  std::size_t breakPoint = std::string::npos;
  for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    ++column;
    ++run;
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      column = run = 0;
      breakPoint = std::string::npos;
    } else if (c == ' ' || c == '\t') {
      // A blank is only remembered, even past column 78; the break waits for the next byte that is
      // no blank.
      breakPoint = i;
      run = 0;
    } else if (column > 78 && breakPoint != std::string::npos) {
      text[breakPoint] = '\r';
      column = run;
      // The bytes moved to the new line hold no blank, so it cannot break before the next one.
      breakPoint = std::string::npos;
    }
  }
}

TEST(WrapLines, AgreesWithTheRuleByteByByteOnMixedTexts) {
  // Words, blank runs, tabs, line ends and long lines in every mix, from a
  // fixed seed so that a failure repeats.
  std::uint32_t state = 12345;
  // The low eight bits are dropped because they repeat after short periods.
  const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 8; };
  const char pieces[] = {' ', '\t', '\r', '\n', '\x01', '\x8d'};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const std::size_t length = next() % 600;
    while (text.size() < length) {
      // Six picks in sixteen add one special byte, the others a word of up to 11 letters, or up to
      // 119 for pick 15, which can outrun a line.
      const unsigned pick = next() % 16;
      if (pick < 6)
        text += pieces[pick];
      else
        text.append(next() % (pick == 15 ? 120 : 12), static_cast<char>('a' + next() % 26));
    }
    if (next() % 8 == 0) text += std::string(1, '\0') + "after the end   of the text";
    std::string expected = text;
    wrapByteByByte(expected);
    gate::wrapLines(text);
    ASSERT_EQ(text, expected) << "round " << round;
  }
}

TEST(WrapLines, StopsAtTheFirstNul) {
  // Were the NUL an ordinary byte, the blank at index 71 would become a break once column 79 is
  // reached.
  std::string text = letters(70) + '\0' + " " + letters(20);
  const std::string before = text;
  gate::wrapLines(text);
  EXPECT_EQ(text, before);
}

}  // namespace
