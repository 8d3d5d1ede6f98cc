#include "gatecommon/from_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FromCase {
  const char* text;
  std::optional<std::string> address;
};

TEST(FindFromAddress, TakesTheFirstWordBehindTheFirstFromColon) {
  const std::vector<FromCase> cases = {
      {"From: Jo@Example.ORG\r\n", "jo@example.org"},
      {"Subject: x\r\nFrom: a@b.c (Some Body)\r\n", "a@b.c"},
      {"> quoted From: q@b.c\r\n", "q@b.c"},                // anywhere, not only at a line start
      {"\x01" "From: k@b.c\r\n", "k@b.c"},                  // inside a kludge line too
      {"From:abc\r\n", "bc"},                               // the byte behind the colon is passed over
      {"From:  abc\r\n", "abc"},
      {"From: Some Body\r\n", "some"},
      {"From:\r\n\r\n  next@line.org more\r\n", "next@line.org"},  // white space runs over line ends
      {"From: first@a.b\r\nFrom: second@a.b\r\n", "first@a.b"},
      {"from: low@a.b\r\nFROM: up@a.b\r\n", std::nullopt},  // exact case only
      {"no address here\r\n", std::nullopt},
      {"text ends with From:", std::nullopt},
      {"From: \r\n \t\r\n", std::nullopt},
      {"From:x", std::nullopt},                             // ends within the six characters
      {"From: \xc4rger@b.c\r\n", "\xc4rger@b.c"},           // high bytes belong to the address
  };
  for (const FromCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gate::findFromAddress(c.text), c.address);
  }
}

}  // namespace
