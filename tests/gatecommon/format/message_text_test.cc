#include "gatecommon/format/message_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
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

}  // namespace
