#include "gatecommon/format/wrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/format/ascii.h"
#include "gatecommon/format/message_text.h"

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
  const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 8; };
  const char pieces[] = {' ', '\t', '\r', '\n', '\x01', '\x8d'};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const std::size_t length = next() % 600;
    while (text.size() < length) {
      const unsigned pick = next() % 16;
      if (pick < 6)
        text += pieces[pick];
      else
        text.append(next() % (pick == 15 ? 120 : 12), static_cast<char>('a' + next() % 26));
    }
    if (next() % 8 == 0) text += std::string(1, '\0') + "after the end   of the text";
    const std::string before = text;
    std::string expected = text;
    wrapByteByByte(expected);
    const bool changed = gate::wrapLines(text);
    ASSERT_EQ(text, expected) << "round " << round;
    ASSERT_EQ(changed, text != before) << "round " << round;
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

// The start of the line of `text` that holds the first byte in which
// `wrapped` differs from it, or npos.
std::size_t firstLineChanged(const std::string& text, const std::string& wrapped) {
  const auto differs = std::mismatch(text.begin(), text.end(), wrapped.begin());
  if (differs.first == text.end()) return std::string::npos;
  const auto at = static_cast<std::size_t>(differs.first - text.begin());
  const std::size_t lineEnd = at == 0 ? std::string::npos : text.find_last_of("\r\n", at - 1);
  return lineEnd == std::string::npos ? 0 : lineEnd + 1;
}

std::size_t firstLineWrapped(const std::string& text) {
  std::string wrapped = text;
  gate::wrapLines(wrapped);
  return firstLineChanged(text, wrapped);
}

struct AlreadyWrappedCase {
  const char* what;
  std::string text;
  std::size_t firstToWrap;  // npos: already wrapped
};

TEST(FirstLineToWrap, FindsTheFirstLineAWrapWouldBreak) {
  constexpr std::size_t none = std::string::npos;
  const std::string word70 = letters(70) + " ";
  const std::vector<AlreadyWrappedCase> cases = {
      {"empty text", "", none},
      {"78 bytes with a blank fit", letters(69) + " " + letters(8) + "\r\n", none},
      {"79 bytes with a blank break", letters(69) + " " + letters(9) + "\r\n", 0},
      {"79 bytes, the blank in column 79 and a byte behind it", letters(78) + " y", 0},
      {"blanks and tabs behind column 78 never break", word70 + letters(7) + "  \t \t\r\n", none},
      {"a trailing blank ends the text", word70 + letters(7) + " ", none},
      {"one word over the line stays, trailing blanks too", letters(120) + " \t \r\n", none},
      {"a blank in column 1 makes a long word breakable", " " + letters(100), 0},
      {"a tab breaks like a blank", letters(40) + "\t" + letters(40), 0},
      {"a form feed is no break point", letters(40) + "\f" + letters(40), none},
      {"nor is a vertical tab, even at the end", letters(69) + " " + letters(8) + "\v", 0},
      {"the first long line is found behind short ones", "short\r\n" + word70 + letters(9), 7},
      {"a lone CR ends a line", letters(60) + "\r" + word70 + letters(9) + "\r" + letters(9), 61},
      {"CR LF leaves an empty line between", "ab\r\n\r\n" + word70 + letters(20), 6},
      {"nothing at or behind the first NUL counts", word70 + '\0' + word70 + letters(20), none},
      {"a line cut short by a NUL", word70 + letters(20) + '\0' + "x", 0},
  };
  for (const AlreadyWrappedCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(firstLineWrapped(c.text), c.firstToWrap) << "the case itself is wrong";
    EXPECT_EQ(gate::firstLineToWrap(c.text), c.firstToWrap);
    EXPECT_EQ(gate::isWrapped(c.text), c.firstToWrap == none);
  }
}

// Numbers from a fixed seed, the same on every platform, and cheap enough
// for a few million draws in a sanitizer build.
struct Draws {
  std::uint64_t state;
  std::size_t operator()(std::size_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>((state >> 33) % n);
  }
};

// A text as the bench's and a real directory's are near the wrap column:
// lines of 77 to 80 bytes (some shorter or longer), blanks and tabs at the
// line's edges and around column 78, trailing blanks, CR LF, lone CRs and
// LFs, other white space that is no break point, and at times a NUL with
// old bytes behind it.
void textAroundTheWidth(Draws& pick, std::string& text) {
  static constexpr char filler[] = {'a', 'b', 'x', '\x01', '\x8d', '\f', '\v', '-'};
  static const std::string oldBytes = std::string(70, 'o') + " old " + std::string(40, 'x');
  text.clear();
  const std::size_t lines = 1 + pick(4);
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t kind = pick(8);
    const std::size_t length = kind < 6 ? 77 + pick(4) : kind == 6 ? pick(20) : 81 + pick(80);
    const std::size_t start = text.size();
    text.append(length, 'w');
    char* const bytes = text.data() + start;
    for (std::size_t f = pick(8); f > 0 && length > 0; --f) bytes[pick(length)] = filler[pick(sizeof filler)];
    // Break points where a wrap's decisions turn: the first and last
    // columns, columns 76 to 80, and a few anywhere.
    for (std::size_t b = pick(4); b > 0 && length > 0; --b) {
      std::size_t at = 0;
      switch (pick(4)) {
        case 0: at = pick(2); break;
        case 1: at = length - 1 - pick(std::min<std::size_t>(length, 3)); break;
        case 2: at = 75 + pick(6); break;
        default: at = pick(length); break;
      }
      if (at < length) bytes[at] = pick(3) == 0 ? '\t' : ' ';
    }
    if (pick(4) == 0) text.append(1 + pick(4), pick(2) ? ' ' : '\t');
    static constexpr const char* ends[] = {"\r\n", "\r", "\n", ""};
    text += ends[line + 1 == lines ? pick(4) : pick(3)];
  }
  if (pick(6) == 0) {
    text += '\0';
    text.append(oldBytes, 0, 70 + pick(oldBytes.size() - 70));
  }
}

// The text as a run forms it from a message's body: up to the first NUL,
// trailing white space trimmed (the first byte kept), then CR LF.
void trimAsRead(std::string& text) {
  std::size_t keep = std::min(text.find('\0'), text.size());
  while (keep > 1 && gate::isWhiteSpace(text[keep - 1])) --keep;
  text.resize(keep);
  text += "\r\n";
}

// A text as a run forms it (trimAsRead), read from a message file and
// wrapped there: the same bytes and answer as the plain wrap, the file as
// read kept whole for the put-back of a failed write, and the image taken
// for the file just when the wrap changed nothing.
void expectTheSameOfAMessageRead(const std::string& text, const std::string& wrapped, bool changed, int round) {
  const std::string file = std::string(gate::headerSize, 'h') + text + std::string(1, '\0');
  gate::MessageText message;
  const std::span<char> room = message.fileRoom(file.size(), 0);
  std::memcpy(room.data(), file.data(), file.size());
  message.formFromRead(file.size(), text.size() - 2);
  ASSERT_EQ(gate::wrapLines(message), changed) << "round " << round;
  ASSERT_EQ(message.view(), wrapped) << "round " << round;
  ASSERT_EQ(message.imageIsAsRead(), !changed) << "round " << round;
  const std::span<const char> kept = message.asRead();
  ASSERT_EQ(std::string_view(kept.data(), kept.size()), file) << "round " << round;
}

TEST(FirstLineToWrap, AgreesWithWrappingOnTextsAroundTheWidth) {
  Draws pick{31};
  std::string text, wrapped, reference, fromThere;
  int alreadyWrapped = 0;
  for (int round = 0; round < 200000; ++round) {
    textAroundTheWidth(pick, text);
    if (round % 2) trimAsRead(text);
    wrapped = text;
    const bool changed = gate::wrapLines(wrapped);
    reference = text;
    wrapByteByByte(reference);
    ASSERT_EQ(wrapped, reference) << "round " << round << ": " << testing::PrintToString(text);
    const std::size_t expected = firstLineChanged(text, wrapped);
    ASSERT_EQ(changed, expected != std::string::npos) << "round " << round;
    if (round % 2) expectTheSameOfAMessageRead(text, reference, changed, round);
    alreadyWrapped += expected == std::string::npos;
    const std::size_t found = gate::firstLineToWrap(text);
    ASSERT_EQ(found, expected) << "round " << round << ": " << testing::PrintToString(text);
    if (found == std::string::npos) continue;
    // Wrapping from there on gives the bytes of the whole wrap.
    fromThere = text;
    gate::wrapLines(std::span<char>(fromThere).subspan(found));
    ASSERT_EQ(fromThere, wrapped) << "round " << round;
  }
  // Both answers came often enough for the comparison to mean something.
  EXPECT_GT(alreadyWrapped, 50000);
  EXPECT_LT(alreadyWrapped, 150000);
}

}  // namespace
