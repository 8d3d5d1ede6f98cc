// Fixtures for the tests: scratch directories and message files built in
// code. Running the built programs is in support/programs.h.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "gatecommon/format/message_text.h"
#include "gatecommon/run/program_texts.h"

namespace gate {

// For GoogleTest's messages: a text shows as the string it holds.
void PrintTo(const MessageText& text, std::ostream* out);

}  // namespace gate

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. For root, whose tests make runs
// as nobody there, under /tmp when nobody may not pass through TMPDIR.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A header with the names and addresses that the rules look at; every other
// field holds a recognisable value, so that a test sees it come back intact.
struct HeaderFields {
  std::string from = "Some One";
  std::string to = "Other One";
  std::int16_t origNet = 0, origNode = 0, destNet = 0, destNode = 0;
  std::uint16_t attribute = 0;
};
gate::MessageHeader makeHeader(const HeaderFields& fields);

// How zandrel's Via line begins: its mark and the release, which the tests
// take from the programs' own definition ("\x01Via Zandrel <release>").
inline const std::string zandrelVia = std::string("\x01Via Zandrel ") + gate::version;

// Inbound mail as the gateway leaves it: from "Uucp" at this system's
// 2:250/12 to a user here.
inline const HeaderFields inboundFromGateway{
    .from = "Uucp", .to = "Sysop", .origNet = 250, .origNode = 12, .destNet = 250, .destNode = 12};

// The bytes of a message file: the encoded header followed by the body as given.
std::string messageFileBytes(const gate::MessageHeader& header, std::string_view body);

// What a rewrite leaves in a file that held `original`: the header, the text
// and a NUL over its start, and whatever of the old bytes lies behind them
// (the file is never truncated).
std::string imageAfterRewrite(std::string_view original, const gate::MessageHeader& header, std::string_view text);

// Messages to store, each a header's fields and the text behind it.
using StoredMessages = std::vector<std::pair<HeaderFields, std::string>>;
// Writes them as 1.MSG, 2.MSG and on in the directory.
void putMessages(const std::filesystem::path& directory, const StoredMessages& messages);

void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::string readFile(const std::filesystem::path& path);

// The code block of a Markdown file (fenced by a line of three backquotes)
// whose first line begins with `start`: the guide's own commands, as a
// test runs them.
std::optional<std::string> markdownCodeBlock(const std::filesystem::path& file, std::string_view start);

// `text` with every `what` replaced by `with`.
std::string replaceAll(std::string text, std::string_view what, std::string_view with);

// Every file of the directory (not below it) by name, with its bytes.
std::map<std::string, std::string> filesIn(const std::filesystem::path& directory);

// Every entry under the directory by its relative path: a file's bytes, a
// link's target, "<directory>"; with Modes::shown, each followed by its
// mode bits, so that a test sees a change of permissions too.
enum class Modes { left, shown };
std::map<std::string, std::string> everythingUnder(const std::filesystem::path& root, Modes modes);

// Returns once a change made from now on to `file` gives it a later change
// time (st_ctim) than it has: a file system keeps the time to its own grain
// (a clock tick, or a second), and a change within the grain of the last
// one would show no change at all. `scratch`, a directory on the same file
// system, takes a probe file for the while.
void untilChangeTimeMoves(const std::filesystem::path& file, const std::filesystem::path& scratch);

}  // namespace testsupport
