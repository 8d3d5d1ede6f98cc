// A gateway system in a scratch directory for runs of both programs: a
// configuration named by ZANDREL, one spool directory that is Zandrel's
// netmail directory and Vossek's area, and Zandrel's log beside it. Its
// messages are of the kinds both programs rewrite.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "gatecommon/format/message_header.h"
#include "programs/both_programs.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace programs {

class Spool {
 public:
  Spool() {
    std::filesystem::create_directory(dir());
    testsupport::writeFile(
        config(), "uname gate\naka 2:250/12\naka 2:251/99\nmail " + dir().string() + "\nlog " + log().string() + "\n");
  }

  const std::filesystem::path& root() const { return scratch_.path(); }
  std::filesystem::path dir() const { return scratch_ / "spool"; }
  std::filesystem::path config() const { return scratch_ / "gate.cfg"; }
  std::filesystem::path log() const { return scratch_ / "zandrel.log"; }
  std::filesystem::path message(int number) const { return dir() / (std::to_string(number) + ".MSG"); }

  testsupport::ProgramRun run(const Program& program) const {
    testsupport::ProgramRun run{.binary = program.path(),
                                .args = {},
                                .workingDirectory = root(),
                                .environment = {{"ZANDREL", config().string()}, {"TZ", "UTC"}}};
    if (program.takesDirectoryArgument) run.args.push_back(dir().string());
    return run;
  }

  // Messages 1 to count, of three kinds in turn: inbound mail from the
  // gateway, mail to an Internet address, mail to "Uucp" (the last two with
  // a line to wrap). Zandrel remaps each of them with one remap line;
  // Vossek takes the first kind as its own and wraps the others.
  void putMessages(int count) const {
    const std::string longLine = std::string(60, 'w') + " " + std::string(40, 'x') + "\r\n";
    for (int n = 1; n <= count; ++n) {
      const std::string id = std::to_string(n);
      testsupport::HeaderFields fields;
      std::string body;
      switch (n % 3) {
        case 1:
          fields = testsupport::inboundFromGateway;
          body = "From: user" + id + "@example.org\r\n\r\nHello\r\n";
          break;
        case 2:
          fields = {.from = "Some One",
                    .to = "jo" + id + "@example.org",
                    .origNet = 250,
                    .origNode = 3,
                    .destNet = 250,
                    .destNode = 12};
          body = "Hello\r\n" + longLine;
          break;
        default:
          fields = {.from = "Some One", .to = "Uucp", .origNet = 1234, .origNode = 5, .destNet = 251, .destNode = 99};
          body = "To: jo" + id + "@example.org\r\n\r\n" + longLine;
          break;
      }
      testsupport::writeFile(message(n), testsupport::messageFileBytes(testsupport::makeHeader(fields), body));
    }
  }

  // The spool of another one made the same as this one's.
  void copyTo(const Spool& other) const {
    for (const auto& entry : std::filesystem::directory_iterator(dir()))
      std::filesystem::copy_file(entry.path(), other.dir() / entry.path().filename());
  }

 private:
  testsupport::ScratchDir scratch_;
};

// The file's bytes with the time of every Via line replaced by {STAMP}:
// runs started in different minutes differ in nothing else.
inline std::string withoutRunStamps(std::string bytes) {
  constexpr std::string_view via = "\x01Via Zandrel ";
  for (std::size_t at = bytes.find(via); at != std::string::npos; at = bytes.find(via, at + 1)) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::size_t day = bytes.rfind(' ', end);
    const std::size_t time = day == std::string::npos || day <= at ? std::string::npos : bytes.rfind(' ', day - 1);
    if (time == std::string::npos || time <= at) continue;
    bytes.replace(time + 1, end - time - 1, "{STAMP}");
  }
  return bytes;
}

// Every file of the directory by name, its Via times left out.
inline std::map<std::string, std::string> spoolContents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files[entry.path().filename().string()] = withoutRunStamps(testsupport::readFile(entry.path()));
  return files;
}

inline std::string fileOrNothing(const std::filesystem::path& path) {
  return std::filesystem::exists(path) ? testsupport::readFile(path) : "";
}

}  // namespace programs
