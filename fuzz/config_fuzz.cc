// The configuration reader on arbitrary bytes as a file: found through the
// ZANDREL variable, read, and checked against what any configuration file
// can set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "gatecommon/files/config.h"

namespace {

using fuzzsupport::check;

// A value ends at a blank, tab, semicolon or line feed; carriage returns are
// dropped, a NUL ends the line and 0x1A the file.
bool isPlainValue(std::string_view value) {
  return value.find_first_of(std::string_view(" \t;\n\r\0\x1a", 7)) == std::string_view::npos;
}

bool sameSettings(const gate::GatewayConfig& a, const gate::GatewayConfig& b) {
  return a.uname == b.uname && a.messageDirectory == b.messageDirectory && a.maxsize == b.maxsize &&
         a.files == b.files && a.log == b.log && a.gatename == b.gatename &&
         a.gatenameShortened == b.gatenameShortened && a.akaList == b.akaList;
}

std::string withoutCarriageReturns(std::string_view text) {
  std::string result;
  for (const char c : text)
    if (c != '\r') result += c;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzzsupport::ScratchArea scratch;
  const std::string_view bytes = fuzzsupport::bytesOf(data, size);
  const std::string path = scratch / "named.cfg";
  fuzzsupport::writeWholeFile(path, bytes);

  gate::ConfigSearch search;
  search.zandrelVariable = path;
  // Nothing else is to be found, should the named file not be read.
  search.currentDirectory = scratch / "none";
  search.seadogVariable = search.binkleyVariable = scratch / "none";
  search.systemConfigDirectory = scratch / "none";
  const gate::ConfigRead read = gate::readConfig(search);
  check(read.file.status == gate::ConfigFileStatus::found && read.file.path == path, "the file named by ZANDREL was not read");
  const gate::GatewayConfig& config = read.config;
  check(sameSettings(config, gate::parseConfig(bytes)), "reading the file differs from parsing its bytes");

  // Lines are read whole: a value is cut by nothing but its separators, so
  // it stands in the file as it is (files with its '/' added).
  const std::string text = withoutCarriageReturns(bytes);
  const gate::GatewayConfig defaults;
  const auto standsInFile = [&](std::string_view value) { return text.find(value) != std::string::npos; };
  check(isPlainValue(config.uname) && standsInFile(config.uname), "uname holds a separator or is not in the file");
  check(isPlainValue(config.log) && (config.log == defaults.log || standsInFile(config.log)),
        "log holds a separator or is not in the file");
  check(isPlainValue(config.gatename) && (config.gatename == defaults.gatename || standsInFile(config.gatename)),
        "gatename holds a separator or is not in the file");
  check(isPlainValue(config.files), "files holds a separator");
  if (config.messageDirectory)
    check(isPlainValue(*config.messageDirectory) && standsInFile(*config.messageDirectory),
          "the mail value holds a separator or is not in the file");
  check(config.gatename.size() <= gate::maxGatenameLength, "gatename longer than its setting holds");
  check(config.files.empty() || config.files.back() == '/', "files does not end in a separator");
  check(config.akaList.size() * 5 <= size, "more addresses than the file has aka lines");
  for (const gate::AkaAddress& aka : config.akaList) {
    if (!aka.domain) continue;
    check(isPlainValue(*aka.domain), "a domain holds a separator");
    for (const char c : *aka.domain) check(c < 'A' || c > 'Z', "a domain holds a capital letter");
  }

  // Carriage returns count nowhere, and nothing behind 0x1A is read.
  check(sameSettings(config, gate::parseConfig(withoutCarriageReturns(bytes))), "a carriage return changed a setting");
  if (const std::size_t eof = bytes.find('\x1a'); eof != std::string_view::npos)
    check(sameSettings(config, gate::parseConfig(bytes.substr(0, eof))), "bytes behind 0x1A changed a setting");
  return 0;
}
