#include "gatecommon/format/message_text.h"

#include "gatecommon/format/wrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A file's bytes read into the text's buffer, its text formed as a read
// forms it (up to the first NUL, without trailing white space).
gate::MessageText readInto(const std::string& file, std::size_t textLength) {
  gate::MessageText text;
  const std::span<char> room = text.fileRoom(file.size(), 1026);
  std::memcpy(room.data(), file.data(), file.size());
  text.formFromRead(file.size(), textLength);
  return text;
}

std::string headerOf(char c) { return std::string(gate::headerSize, c); }

// What a rule does to the text and header room before the write; whatever
// it is, the bytes read stay what went in, and the image compare says what
// a plain compare of image and file says.
TEST(MessageTextAsRead, KeepsTheFileAsReadWhateverChangesTheText) {
  struct Case {
    const char* what;
    std::function<void(gate::MessageText&)> change;
  };
  const std::vector<Case> cases = {
      {"nothing", [](gate::MessageText&) {}},
      {"the header alone", [](gate::MessageText& t) { t.headerRoom()[3] = 'X'; }},
      {"a line in front", [](gate::MessageText& t) { t.insert(0, "To: a@b\r\n"); }},
      {"a line behind", [](gate::MessageText& t) { t.append("\x01Via x\r\n"); }},
      {"a byte in place", [](gate::MessageText& t) { t.span()[2] = '\r'; }},
      {"the header, then the text",
       [](gate::MessageText& t) {
         t.headerRoom()[0] = 'Y';
         t += "more";
       }},
      {"grown past its room", [](gate::MessageText& t) { t.append(std::string(5000, 'g')); }},
      {"the same bytes again", [](gate::MessageText& t) { t.replace(0, 4, "text"); }},
  };
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {headerOf('h') + std::string("text\r\n\0", 7), 4},
      {headerOf('h') + std::string("text\r\n\0old bytes", 16), 4},
      {headerOf('h') + "text  \r\n\r\n", 4},
      {headerOf('h') + "text", 4},
      {headerOf('h') + "text\r", 4},
  };
  for (const auto& [file, textLength] : files) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", file body " + std::to_string(file.size() - gate::headerSize));
      gate::MessageText text = readInto(file, textLength);
      EXPECT_EQ(text.view(), file.substr(gate::headerSize, textLength) + "\r\n");
      c.change(text);
      const bool asRead = text.imageIsAsRead();
      const std::span<const char> image = text.image();
      const bool plain = file.size() >= image.size() && std::memcmp(file.data(), image.data(), image.size()) == 0;
      EXPECT_EQ(asRead, plain);
      const std::span<const char> kept = text.asRead();
      EXPECT_EQ(std::string(kept.data(), kept.size()), file);
    }
  }
}

// Edits as the rules make them, most near the start of a text (where the
// bytes in front move instead of those behind), past the room in front and
// behind; the text and the image are always std::string's edits.
TEST(MessageTextEdits, AgreeWithAStringAndKeepTheHeaderInFrontOfTheText) {
  std::mt19937 random(31);
  for (int round = 0; round < 200; ++round) {
    const std::string file = headerOf('h') + std::string(random() % 3000 + 1, 'b');
    gate::MessageText text = readInto(file, file.size() - gate::headerSize);
    std::string model = file.substr(gate::headerSize) + "\r\n";
    for (int edit = 0; edit < 40; ++edit) {
      const std::size_t position = random() % 4 == 0 ? random() % (model.size() + 1) : random() % 8;
      const std::size_t count = random() % 6;
      const std::string with(random() % 3 == 0 ? 0 : random() % 200, static_cast<char>('a' + edit % 26));
      text.replace(position, count, with);
      model.replace(std::min(position, model.size()), count, with);
      if (random() % 5 == 0) {
        text.append("\x01Via\r\n");
        model += "\x01Via\r\n";
      }
      ASSERT_EQ(text.view(), model) << "round " << round << ", edit " << edit;
    }
    std::memset(text.headerRoom().data(), 'H', gate::headerSize);
    const std::span<const char> image = text.image();
    EXPECT_EQ(std::string(image.data(), image.size()), headerOf('H') + model + std::string(1, '\0'));
    const std::span<const char> kept = text.asRead();
    EXPECT_EQ(std::string(kept.data(), kept.size()), file);
  }
}

// A line end made a blank, in front of the text's middle or behind it,
// and the wrap making that blank the line end again: the file holds the
// image, though the wrap changed a byte.
TEST(MessageTextAsRead, AWrapThatUndoesAChangeLeavesTheFileAsItWas) {
  for (const bool inFront : {true, false}) {
    SCOPED_TRACE(inFront ? "in front" : "behind");
    const std::string line = std::string(70, 'a') + "\r" + std::string(10, 'b');
    const std::size_t lineStart = inFront ? 0 : 200;
    const std::string body = inFront ? line + "\r\n" + std::string(200, 'q') : std::string(200, 'p') + line;
    const std::string file = headerOf('h') + body + std::string("\r\n\0", 3);
    gate::MessageText text = readInto(file, body.size());
    text.replace(lineStart + 70, 1, " ");
    gate::wrapLines(text);
    ASSERT_EQ(text.view(), body + "\r\n");
    std::memcpy(text.headerRoom().data(), file.data(), gate::headerSize);
    EXPECT_TRUE(text.imageIsAsRead());
    const std::span<const char> kept = text.asRead();
    EXPECT_EQ(std::string(kept.data(), kept.size()), file);
  }
}

// A wrap breaks a long line at blanks and at tabs, and a change then keeps
// aside the bytes in front of it, behind it or all of them, over part of
// the broken line or past it: each CR the wrap made goes back as the blank
// or tab the file had, and the image is never taken for the file.
TEST(MessageTextAsRead, ALineAWrapBrokeGoesBackBlankForBlankAndTabForTab) {
  // Breaks at 50 (a blank), 101 (a tab), 152 (a blank) and 203 (a tab).
  const std::string line = std::string(50, 'a') + " " + std::string(50, 'b') + "\t" + std::string(50, 'c') + " " +
                           std::string(50, 'd') + "\t" + std::string(50, 'e');
  const std::string body = "first\r\n" + line + "\r\nlast";
  const std::string file = headerOf('h') + body + std::string("\r\n\0", 3);
  static constexpr std::size_t lineStart = 7;
  struct Case {
    const char* what;
    std::function<void(gate::MessageText&)> change;
  };
  // A change nearer the front keeps the bytes in front of it aside, one
  // nearer the end those behind it.
  const std::vector<Case> cases = {
      {"nothing more", [](gate::MessageText&) {}},
      {"a line in front", [](gate::MessageText& t) { t.insert(0, "To: a@b\r\n"); }},
      {"a change in front, past one break", [](gate::MessageText& t) { t.replace(lineStart + 75, 1, "A"); }},
      {"a change in front, past two breaks", [](gate::MessageText& t) { t.replace(lineStart + 120, 1, "B"); }},
      {"a change behind, past one break", [](gate::MessageText& t) { t.replace(lineStart + 170, 1, "CC"); }},
      {"grown past its room", [](gate::MessageText& t) { t.append(std::string(5000, 'g')); }},
      {"a byte in place", [](gate::MessageText& t) { t.span()[0] = 'F'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gate::MessageText text = readInto(file, body.size());
    ASSERT_TRUE(gate::wrapLines(text));
    ASSERT_EQ(std::count(text.view().begin(), text.view().end(), '\r'), 7);
    c.change(text);
    std::memcpy(text.headerRoom().data(), file.data(), gate::headerSize);
    EXPECT_FALSE(text.imageIsAsRead());
    const std::span<const char> kept = text.asRead();
    EXPECT_EQ(std::string(kept.data(), kept.size()), file);
  }
}

// A byte put in front and one taken out behind: the image no longer starts
// where the file did, yet holds the file's bytes.
TEST(MessageTextAsRead, AnImageMovedInTheBufferIsComparedWhole) {
  const std::string body(300, 'a');
  const std::string file = headerOf('h') + body + std::string("\r\n\0", 3);
  for (const char moved : {'a', 'b'}) {
    SCOPED_TRACE(std::string("moved in front: ") + moved);
    gate::MessageText text = readInto(file, body.size());
    text.insert(0, std::string(1, moved));
    text.erase(250, 1);
    std::memcpy(text.headerRoom().data(), file.data(), gate::headerSize);
    EXPECT_EQ(text.imageIsAsRead(), moved == 'a');
    const std::span<const char> kept = text.asRead();
    EXPECT_EQ(std::string(kept.data(), kept.size()), file);
  }
}

// The header a read left in its room stays there untouched when the rules
// did not change it; a changed one is encoded over it. Either way the image
// holds the header given, and the file as read comes back whole.
TEST(MessageTextHeader, IsPutIntoItsRoomOnlyWhereItDiffers) {
  gate::HeaderBytes fileHeader;
  for (std::size_t i = 0; i < fileHeader.size(); ++i) fileHeader[i] = static_cast<std::uint8_t>('A' + i % 26);
  const std::string file = std::string(fileHeader.begin(), fileHeader.end()) + std::string("text\r\n\0", 7);
  for (const bool changed : {false, true}) {
    for (const bool lineInFront : {false, true}) {
      SCOPED_TRACE(std::string(changed ? "changed" : "as read") + (lineInFront ? ", a line in front" : ""));
      gate::MessageText text = readInto(file, 4);
      if (lineInFront) text.insert(0, "To: a@b\r\n");
      gate::MessageHeader header = gate::decodeHeader(fileHeader);
      if (changed) header.attribute ^= 0x0100;
      text.putHeader(header);
      const std::span<const char> image = text.image();
      EXPECT_TRUE(gate::isEncodedAs(header, std::span<const std::uint8_t, gate::headerSize>(
                                                reinterpret_cast<const std::uint8_t*>(image.data()), gate::headerSize)));
      EXPECT_EQ(text.imageIsAsRead(), !changed && !lineInFront);
      const std::span<const char> kept = text.asRead();
      EXPECT_EQ(std::string(kept.data(), kept.size()), file);
    }
  }
}

// A file as the programs meet them: words, blanks, tabs and long lines,
// then what stands behind the text (line ends, blanks, a NUL and bytes
// behind it, or nothing).
std::string randomFile(std::mt19937& random) {
  std::string file(gate::headerSize, ' ');
  for (char& c : file) c = static_cast<char>('A' + random() % 26);
  const std::size_t length = random() % 4 == 0 ? random() % 8 : random() % 900;
  while (file.size() < gate::headerSize + length) {
    const unsigned pick = random() % 12;
    if (pick == 0)
      file += "\r\n";
    else if (pick == 1)
      file += '\t';
    else if (pick < 5)
      file += ' ';
    else
      file.append(random() % (pick == 11 ? 90 : 9) + 1, static_cast<char>('a' + random() % 26));
  }
  static const std::vector<std::string> tails = {"",         "\r\n",          std::string("\r\n\0", 3),
                                                 "  \r\n \t", std::string("\r\n\0left over", 12),
                                                 std::string("\0", 1), "\r"};
  return file + tails[random() % tails.size()];
}

// Where a read ends the text: at the first NUL, without white space behind.
std::size_t textLengthOf(const std::string& file) {
  const std::string_view body = std::string_view(file).substr(gate::headerSize);
  std::size_t length = std::min(body.find('\0'), body.size());
  while (length > 1 && (body[length - 1] == ' ' || (body[length - 1] >= '\t' && body[length - 1] <= '\r'))) --length;
  return length;
}

// Random sequences of the changes the rules make, against a string model
// of header and text: the file as read comes back whole, and the image
// compare says exactly what comparing the file with the image says. Many
// sequences undo what they did (the same bytes written again, a line put
// in and taken out, the text as read assigned back), so that both answers
// come up.
TEST(MessageTextAsRead, AgreesWithAModelOverRandomChanges) {
  std::mt19937 random(7);
  int equalImages = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string file = randomFile(random);
    const std::size_t length = textLengthOf(file);
    gate::MessageText text = readInto(file, length);
    std::string header = file.substr(0, gate::headerSize);
    std::string model = file.substr(gate::headerSize, length) + "\r\n";
    const std::string asRead = model;
    // A NUL among the bytes put in now and then: a wrap stops at it.
    const auto some = [&random](std::size_t most) {
      static constexpr char bytes[] = {'x', 'y', ' ', '\t', '\r', 'z', 'w', '\0'};
      return std::string(random() % (most + 1), bytes[random() % (random() % 8 == 0 ? 8 : 7)]);
    };
    const int edits = static_cast<int>(random() % 8);
    for (int edit = 0; edit < edits; ++edit) {
      switch (random() % 11) {
        case 0: {  // a line in front, perhaps taken out again
          const std::string line = "To: " + some(30) + "\r\n";
          text.insert(0, line);
          model.insert(0, line);
          if (random() % 2) {
            text.erase(0, line.size());
            model.erase(0, line.size());
          }
          break;
        }
        case 1: {  // a line behind, perhaps taken out again
          const std::string line = "\x01Via " + some(40) + "\r\n";
          text += line;
          model += line;
          if (random() % 2) {
            text.erase(text.size() - line.size());
            model.erase(model.size() - line.size());
          }
          break;
        }
        case 2: {  // a replace anywhere
          const std::size_t position = random() % (model.size() + 1);
          const std::size_t count = random() % 12;
          const std::string with = some(12);
          text.replace(position, count, with);
          model.replace(position, std::min(count, model.size() - position), with);
          break;
        }
        case 3: {  // the same bytes written again
          const std::size_t position = random() % (model.size() + 1);
          const std::string same = model.substr(position, random() % 20);
          text.replace(position, same.size(), same);
          break;
        }
        case 4: {  // the header, or a part of it as it was read
          const std::size_t at = random() % gate::headerSize;
          const char c = random() % 2 ? file[at] : static_cast<char>('a' + random() % 26);
          text.headerRoom()[at] = static_cast<std::uint8_t>(c);
          header[at] = c;
          break;
        }
        case 5:
          gate::wrapLines(text);
          gate::wrapLines(model);
          break;
        case 6:  // the text as read again
          text.assign(asRead);
          model = asRead;
          break;
        case 7: {  // the header as read again
          std::memcpy(text.headerRoom().data(), file.data(), gate::headerSize);
          header = file.substr(0, gate::headerSize);
          break;
        }
        case 8: {  // a byte changed in place, as a caller of span() may
          if (model.empty()) break;
          const std::size_t at = random() % model.size();
          text.span()[at] = 'q';
          model[at] = 'q';
          break;
        }
        case 9: {  // the end of the text cut off
          const std::size_t from = model.size() - std::min<std::size_t>(model.size(), random() % 10);
          text.erase(from);
          model.erase(from);
          break;
        }
        default: {  // grown past its room
          if (random() % 4) break;
          const std::string more(2000, 'g');
          text += more;
          model += more;
          break;
        }
      }
      ASSERT_EQ(text.view(), model) << "edit " << edit;
      ASSERT_EQ(text.firstNul(), std::min(model.find('\0'), model.size())) << "edit " << edit;
    }
    const std::string image = header + model + std::string(1, '\0');
    const bool same = file.compare(0, image.size(), image) == 0 && file.size() >= image.size();
    equalImages += same;
    EXPECT_EQ(text.imageIsAsRead(), same);
    const std::span<const char> formed = text.image();
    EXPECT_EQ(std::string(formed.data(), formed.size()), image);
    const std::span<const char> kept = text.asRead();
    EXPECT_EQ(std::string(kept.data(), kept.size()), file);
  }
  // Both answers were put to the test.
  EXPECT_GT(equalImages, 100);
  EXPECT_LT(equalImages, 2900);
}

}  // namespace
