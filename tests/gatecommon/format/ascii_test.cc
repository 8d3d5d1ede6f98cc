#include "gatecommon/format/ascii.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

std::size_t lineEndByteByByte(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (text[i] == '\r' || text[i] == '\n') return i;
  return std::string_view::npos;
}

// The helpers look at eight bytes at a time: every byte value, at every
// place in and behind a block, is taken as a look at it alone takes it.
TEST(AsciiEightBytes, EveryByteAtEveryPlaceAsByItself) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'Q');
      text[at] = static_cast<char>(value);
      SCOPED_TRACE("byte " + std::to_string(value) + " at " + std::to_string(at));
      std::string lowered(text.size(), '#');
      gate::copyLowerAscii(text, lowered.data());
      for (std::size_t i = 0; i < text.size(); ++i) ASSERT_EQ(lowered[i], gate::toLowerAscii(text[i])) << i;
      EXPECT_EQ(gate::lowerAscii(text), lowered);
      for (const std::size_t from : {std::size_t{0}, at, at + 1, std::size_t{3}})
        ASSERT_EQ(gate::findLineEnd(text, from), lineEndByteByByte(text, from)) << "from " << from;
    }
  }
}

// Line ends close together and far apart, looked for from every offset.
TEST(AsciiEightBytes, FindsEachLineEndOfRandomTexts) {
  std::mt19937 random(5);
  constexpr char bytes[] = {'a', 'Z', '\r', '\n', ' ', '\x01', '\x8d', '\x8a'};
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 40, 'a');
    for (char& c : text) c = bytes[random() % (random() % 4 == 0 ? std::size(bytes) : 2)];
    for (std::size_t from = 0; from <= text.size(); ++from)
      ASSERT_EQ(gate::findLineEnd(text, from), lineEndByteByByte(text, from)) << round << " from " << from;
  }
}

}  // namespace
