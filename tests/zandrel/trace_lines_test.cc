#include "zandrel/trace_lines.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "zandrel/remap_line.h"

namespace {

using testsupport::zandrelVia;

TEST(RunStamp, IsHourMinuteMonthDay) {
  std::tm t{};
  t.tm_hour = 9;
  t.tm_min = 5;
  // tm_mon counts from zero, so 2 prints as 3. Hour and minute get a leading zero, month and day
  // do not.
  t.tm_mon = 2;
  t.tm_mday = 7;
  EXPECT_EQ(zandrel::formatRunStamp(t), "09:05 3/7");
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_mon = 11;
  t.tm_mday = 31;
  EXPECT_EQ(zandrel::formatRunStamp(t), "23:59 12/31");
}

TEST(ViaLine, NamesThePrimaryAddressAndTheStamp) {
  zandrel::ZandrelSettings settings;
  settings.config.uname = "mygate";
  settings.config.akaList = {{2, 250, 12, 0, "fidonet"}, {2, 251, 1, 0, std::nullopt}};
  settings.runStamp = "09:05 3/7";
  gate::MessageText text("Hi\r\n");
  zandrel::appendViaLine(text, settings);
  EXPECT_EQ(text, "Hi\r\n" + zandrelVia + " mygate 2:250/12 09:05 3/7\r\n");
  settings.config.uname.clear();
  text.clear();
  zandrel::appendViaLine(text, settings);
  EXPECT_EQ(text, zandrelVia + "  2:250/12 09:05 3/7\r\n");
}

// A message this system readdressed: its Via line among the kludge lines
// at the end, also with a later program's lines behind it, also wrapped.
TEST(ViaLine, MarksAMessageReaddressedHereWhereverItStandsAmongTheLastKludges) {
  zandrel::ZandrelSettings settings;
  settings.config.uname = "my gate";
  settings.config.akaList = {{2, 250, 12, 0, "fidonet"}, {2, 251, 1, 0, std::nullopt}};
  settings.runStamp = "09:05 3/7";
  const std::string ours = zandrelVia + " my gate 2:250/12 23:59 12/31\r\n";
  const std::string other = "\x01Via tosser 2:250/12 @20240307\r\n";
  const std::pair<std::string, bool> cases[] = {
      {"Hi\r\n" + ours, true},
      {ours, true},
      {"Hi\r\n" + ours + other, true},
      {"Hi\r\n" + ours + other + "\x01PATH 250/12\r", true},
      {"Hi\r\n" + ours + ours, true},
      {"Hi\r" + zandrelVia + " my\rgate\r2:250/12 09:05\r3/7\r\n" + other, true},  // wrapped
      {"Hi\r\n" + ours + "more text\r\n", false},
      {"Hi\r\n" + ours + other + "more text\r\n", false},
      {"> " + ours, false},
      {"Hi\r\n" + zandrelVia + " my gate 2:251/1 09:05 3/7\r\n", false},  // not the primary
      {"Hi\r\n" + zandrelVia + " other 2:250/12 09:05 3/7\r\n", false},
      {"Hi\r\n" + zandrelVia + " my gate 2:250/12 \r\n", false},  // no stamp
      {"Hi\r\n" + zandrelVia + " my gate 2:250/12 09:05 3/7 x\r\n", false},
      {"Hi\r\n", false},
  };
  for (const auto& [text, readdressed] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(zandrel::holdsOwnViaLine(text, settings), readdressed);
  }
}

// The search looks at the text from its end and for our line only near
// the last line that is no kludge: every way of putting our line (whole or
// wrapped), other kludges and text lines together, with every line end,
// gives what the lines say: our line, and only kludge lines behind it.
TEST(ViaLine, IsFoundAmongTheLastKludgesWhateverTheLinesAndTheirEnds) {
  zandrel::ZandrelSettings settings;
  settings.config.uname = "my gate";
  settings.config.akaList = {{2, 250, 12, 0, "fidonet"}};
  const zandrel::OwnTexts own = zandrel::formOwnTexts(settings);
  enum class Kind { ours, kludge, text };
  const std::pair<std::string, Kind> lines[] = {
      {zandrelVia + " my gate 2:250/12 23:59 12/31", Kind::ours},
      {zandrelVia + " my\rgate\r2:250/12 09:05\r3/7", Kind::ours},  // wrapped, in the head and the stamp
      {zandrelVia + "\rmy gate 2:250/12 09:05 3/7", Kind::ours},
      {zandrelVia + " other 2:250/12 09:05 3/7", Kind::kludge},
      {"\x01PATH 250/12", Kind::kludge},
      {"Hi there", Kind::text},
      {"> " + zandrelVia + " my gate 2:250/12 09:05 3/7", Kind::text},
      {"x\x01y", Kind::text},
      {"", Kind::text},
  };
  const std::string_view ends[] = {"\r\n", "\r", "\n"};
  std::vector<std::size_t> picked;  // a line and its end per entry
  const auto check = [&](bool lastEnded) {
    std::string text;
    bool expected = false;
    for (std::size_t i = 0; i < picked.size(); ++i) {
      const auto& [line, kind] = lines[picked[i] / 3];
      // An empty line ends in CR LF, so that it never joins a CR before it.
      const std::string_view end = line.empty() ? "\r\n" : ends[picked[i] % 3];
      text += line;
      if (i + 1 < picked.size() || lastEnded || line.empty()) text += end;
      if (kind == Kind::ours) expected = true;
      if (kind == Kind::text) expected = false;
    }
    ASSERT_EQ(zandrel::holdsOwnViaLine(text, own), expected) << testing::PrintToString(text);
  };
  const std::size_t choices = std::size(lines) * std::size(ends);
  for (std::size_t count = 0; count <= 3; ++count) {
    picked.assign(count, 0);
    for (bool more = true; more;) {
      check(true);
      check(false);
      more = false;
      for (std::size_t i = 0; i < count && !more; ++i) {
        more = ++picked[i] < choices;
        if (!more) picked[i] = 0;
      }
    }
  }
}

TEST(XfmLine, GoesInFrontWithTheDomainInCapitals) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"fidonet", "\x01XFM 2:250/12@FIDONET\r\n\r\n"},
      {std::nullopt, "\x01XFM 2:250/12\r\n\r\n"},
      {"", "\x01XFM 2:250/12@\r\n\r\n"},
      {std::string(40, 'd'), "\x01XFM 2:250/12@" + std::string(40, 'D') + "\r\n\r\n"},  // kept whole
  };
  for (const auto& [domain, line] : cases) {
    gate::MessageText text("body\r\n");
    // An absent domain drops the @ as well, while an empty one keeps it.
    zandrel::insertXfmLine(text, {2, 250, 12, 0, domain});
    EXPECT_EQ(text, line + "body\r\n");
  }
}

TEST(RemapLine, AlignsColumnsAndShowsControlBytesAsQuestionMarks) {
  using zandrel::RemapLine;
  // The five letters of Sysop and 31 blanks fill the name column of 36.
  EXPECT_EQ(zandrel::formatRemapLine({zandrel::inboundArrow, 250, 12, "Sysop", "jo@example.org"}),
            "  250/12     Sysop" + std::string(31, ' ') + " <= jo@example.org\n");
  // The widths are minimums: longer numbers and names push the line out and are not cut.
  EXPECT_EQ(zandrel::formatRemapLine({zandrel::outboundArrow, 123456, 1234567, std::string(40, 'n'), "x"}),
            "123456/1234567 " + std::string(40, 'n') + " => x\n");
  // ESC, DEL, CR and LF turn into question marks one for one, which keeps the columns aligned; the
  // byte 0xe9 passes unchanged.
  EXPECT_EQ(zandrel::formatRemapLine({zandrel::inboundArrow, -1, 0, "a\x1b[2Jb\x7f", "c\r\nd\xe9"}),
            "   -1/0      a?[2Jb?" + std::string(29, ' ') + " <= c??d\xe9\n");
}

// Bytes are looked at eight at a time: a control byte at any place of a
// long address, and the bytes next to the control range, are shown right.
TEST(RemapLine, ShowsAControlByteWhereverItStandsInTheAddress) {
  const std::pair<char, char> bytes[] = {{'\0', '?'}, {'\x01', '?'},    {'\x1f', '?'},    {'\x7f', '?'},
                                         {' ', ' '},  {'\x7e', '\x7e'}, {'\x80', '\x80'}, {'\xff', '\xff'}};
  for (const auto& [byte, shown] : bytes) {
    for (std::size_t at = 0; at < 21; ++at) {
      std::string target(21, 'a');
      target[at] = byte;
      std::string expected(21, 'a');
      expected[at] = shown;
      EXPECT_EQ(zandrel::formatRemapLine({zandrel::outboundArrow, 1, 2, "n", target}),
                "    1/2      n" + std::string(35, ' ') + " => " + expected + "\n")
          << "byte " << int(static_cast<unsigned char>(byte)) << " at " << at;
    }
  }
}

}  // namespace
