#include "gatecommon/files/config.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "gatecommon/files/io/directory_listing.h"
#include "gatecommon/files/io/whole_file.h"
#include "gatecommon/format/ascii.h"

#ifndef ZANDREL_SYSCONFDIR
#define ZANDREL_SYSCONFDIR "/etc"
#endif

namespace gate {

namespace {

constexpr std::string_view configFileName = "zandrel.cfg";

// ---- Lines of the file ----

// What a DOS program reading in text mode sees: no carriage returns, and
// nothing behind the end-of-file mark 0x1A.
std::string dosText(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (const char c : raw) {
    if (c == '\x1a') break;
    if (c != '\r') text += c;
  }
  return text;
}

// A line runs up to and including its line feed, however long it is: a long
// path is never cut, and no part of it is read as a line of its own.
std::string_view nextLine(std::string_view& text) {
  const std::size_t lineFeed = text.find('\n');
  const std::size_t length = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
  const std::string_view line = text.substr(0, length);
  text.remove_prefix(length);
  // The line is parsed as a C string: a NUL byte ends what is looked at.
  return line.substr(0, line.find('\0'));
}

struct Setting {
  std::string_view keyword;
  std::string_view value;
  std::string_view rest;  // further words behind the value, up to a comment
};

// What stands behind a value up to a comment or the end of the line.
std::string_view wordsBehind(std::string_view piece) {
  const std::size_t start = piece.find_first_not_of(" \t\v\f");
  if (start == std::string_view::npos || piece[start] == ';' || piece[start] == '\n') return {};
  piece = piece.substr(start);
  piece = piece.substr(0, piece.find_first_of(";\n"));
  return piece.substr(0, piece.find_last_not_of(" \t\v\f") + 1);
}

// The keyword and value of one line; std::nullopt for a blank line or a
// comment.
std::optional<Setting> splitSetting(std::string_view piece) {
  const std::size_t start = piece.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  // The line feed does not end a keyword: "uname\n" is no key.
  const std::size_t end = piece.find_first_of(" \t", start);
  Setting setting{piece.substr(start, end - start), {}, {}};
  if (setting.keyword.front() == ';') return std::nullopt;
  if (end == std::string_view::npos) return setting;
  // A semicolon between keyword and value is passed over like a blank; one
  // behind the value starts a comment.
  const std::size_t valueStart = piece.find_first_not_of(" \t;\n\v\f", end + 1);
  if (valueStart == std::string_view::npos) return setting;
  const std::size_t valueEnd = piece.find_first_of(" \t;\n", valueStart);
  setting.value = piece.substr(valueStart, valueEnd - valueStart);
  if (valueEnd != std::string_view::npos && piece[valueEnd] != ';') setting.rest = wordsBehind(piece.substr(valueEnd));
  return setting;
}

void applySetting(GatewayConfig& config, std::string_view keyword, std::string_view value) {
  const std::string key = lowerAscii(keyword);
  if (key == "uname") {
    config.uname = value;
  } else if (key == "mail") {
    config.messageDirectory = std::string(value);
  } else if (key == "maxsize") {
    config.maxsize = parseInt32Saturating(value);
  } else if (key == "files") {
    config.files = value;
    if (config.files.empty() || config.files.back() != '/') config.files += '/';
  } else if (key == "log") {
    config.log = value;
  } else if (key == "gatename") {
    // A longer name is cut to what the setting holds; the program warns.
    config.gatenameShortened = value.size() > maxGatenameLength;
    config.gatename = value.substr(0, maxGatenameLength);
  } else if (key == "aka") {
    // An empty value would name node 0 of net 0, never a real address.
    if (!value.empty()) config.akaList.push_back(parseAkaAddress(value));
  }
}

// ---- Lines not taken as written ----

constexpr std::string_view keys[] = {"uname", "mail", "maxsize", "files", "log", "gatename", "aka"};

bool isKey(std::string_view key) { return std::find(std::begin(keys), std::end(keys), key) != std::end(keys); }

// Decimal digits only, leading zeros allowed, at most `largest`.
bool isDecimalUpTo(std::string_view digits, std::string_view largest) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  return significant.size() < largest.size() || (significant.size() == largest.size() && significant <= largest);
}

// An address part as a sysop writes it: decimal digits that fit the field.
std::optional<std::int16_t> plainAddressPart(std::string_view digits) {
  if (!isDecimalUpTo(digits, "32767")) return std::nullopt;
  return static_cast<std::int16_t>(parseInt32Saturating(digits));
}

// [zone:]net/node[.point][@domain] with every part a plain number, read
// by parseAkaAddress as it reads: a separator inside the domain can make it
// read otherwise ("5/7@x:y" gives 5:0/0). A node without its net
// ("2:250@fidonet") is a net left out far more often than meant.
bool isPlainAddress(std::string_view text) {
  const std::size_t at = text.find('@');
  std::string_view numbers = text.substr(0, at);
  if (numbers.find('/') == std::string_view::npos) return false;
  AkaAddress plain;
  plain.zone = 1;
  if (at != std::string_view::npos) plain.domain = lowerAscii(text.substr(text.rfind('@') + 1));
  const auto cut = [&numbers](char separator, std::int16_t& field) {
    const std::size_t end = numbers.find(separator);
    if (end == std::string_view::npos) return true;
    const std::optional<std::int16_t> part = plainAddressPart(numbers.substr(0, end));
    numbers.remove_prefix(end + 1);
    if (part) field = *part;
    return part.has_value();
  };
  if (!cut(':', plain.zone) || !cut('/', plain.net)) return false;
  const std::size_t dot = numbers.find('.');
  const std::optional<std::int16_t> node = plainAddressPart(numbers.substr(0, dot));
  const std::optional<std::int16_t> point =
      dot == std::string_view::npos ? std::optional<std::int16_t>(0) : plainAddressPart(numbers.substr(dot + 1));
  if (!node || !point) return false;
  plain.node = *node;
  plain.point = *point;
  return plain == parseAkaAddress(text);
}

// Digits only, within the setting's range.
bool isNumberOfBytes(std::string_view value) { return isDecimalUpTo(value, "2147483647"); }

std::string_view withoutLineFeed(std::string_view keyword) {
  if (keyword.ends_with('\n')) keyword.remove_suffix(1);
  return keyword;
}

std::optional<LineFault> faultOf(const Setting& setting) {
  const std::string key = lowerAscii(setting.keyword);
  // An empty line's keyword is its line feed.
  if (withoutLineFeed(key).empty()) return std::nullopt;
  if (!isKey(key)) {
    // The line feed is part of a keyword that ends its line.
    return key.ends_with('\n') && isKey(withoutLineFeed(key)) ? LineFault::missingValue : LineFault::unknownKeyword;
  }
  if (setting.value.empty()) return LineFault::emptyValue;
  // The habits of other tools' files first: they explain what follows.
  if (setting.value == "=") return LineFault::equalsValue;
  if (setting.value.front() == '"' || setting.value.front() == '\'') return LineFault::quotedValue;
  if (key == "maxsize" && !isNumberOfBytes(setting.value)) return LineFault::notANumber;
  if (key == "aka" && !isPlainAddress(setting.value)) return LineFault::notAnAddress;
  if (!setting.rest.empty()) return LineFault::moreWords;
  return std::nullopt;
}

// ---- Finding the file ----

// Takes the candidate into `file` when it opens (whether or not it then
// reads to its end); else notes it as passed over. Something other than a
// regular file (a directory, a FIFO) is no configuration file: the search
// goes on.
bool take(std::string path, CandidateSource source, ConfigFile& file) {
  WholeFile candidate = readWholeFile(path);
  using Reason = PassedOverCandidate::Reason;
  switch (candidate.status) {
    case ReadStatus::read:
    case ReadStatus::readFailed:
      file.status = candidate.status == ReadStatus::read ? ConfigFileStatus::found : ConfigFileStatus::readFailed;
      file.path = std::move(path);
      file.source = source;
      file.contents = std::move(candidate.bytes);
      file.failure = candidate.failure;
      return true;
    case ReadStatus::missing: file.passedOver.push_back({std::move(path), source, Reason::missing, 0}); break;
    case ReadStatus::notRegular: file.passedOver.push_back({std::move(path), source, Reason::notRegular, 0}); break;
    case ReadStatus::openFailed:
      file.passedOver.push_back({std::move(path), source, Reason::openFailed, candidate.failure});
      break;
  }
  return false;
}

// Another spelling of zandrel.cfg among the directory's regular files: the
// first in byte order, so that the choice does not depend on the listing.
std::optional<std::string> otherSpelling(const std::string& directory) {
  std::optional<std::string> best;
  // A directory that cannot be listed holds no other spelling to be read.
  RegularFileListing listing(directory);
  while (const std::optional<std::string_view> name =
             listing.next([](std::string_view name) { return equalsIgnoringCase(name, configFileName); }))
    if (!best || *name < *best) best = std::string(*name);
  return best;
}

// zandrel.cfg in a directory, in any case of its name (files copied from DOS
// often come upper case); the exact lower-case name is preferred. A file of
// the exact name that is there but does not open ends the look here.
bool takeFromDirectory(const std::string& directory, CandidateSource source, ConfigFile& file) {
  if (take(joinPath(directory, configFileName), source, file)) return true;
  if (file.passedOver.back().reason == PassedOverCandidate::Reason::openFailed) return false;
  const std::optional<std::string> name = otherSpelling(directory);
  return name && take(joinPath(directory, *name), source, file);
}

}  // namespace

GatewayConfig parseConfig(std::string_view fileContents) {
  GatewayConfig config;
  const std::string text = dosText(fileContents);
  int lineNumber = 0;
  for (std::string_view rest = text; !rest.empty();) {
    // Lines are read whole, so each is a line of the file.
    ++lineNumber;
    if (const std::optional<Setting> setting = splitSetting(nextLine(rest))) {
      applySetting(config, setting->keyword, setting->value);
      if (const std::optional<LineFault> fault = faultOf(*setting)) {
        const bool restShown =
            *fault == LineFault::moreWords || *fault == LineFault::equalsValue || *fault == LineFault::quotedValue;
        config.ignoredLines.push_back({lineNumber, *fault, std::string(withoutLineFeed(setting->keyword)),
                                       std::string(setting->value),
                                       restShown ? std::string(setting->rest) : std::string()});
      }
    }
  }
  return config;
}

ConfigSearch configSearchFromEnvironment() {
  const auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  ConfigSearch search;
  search.zandrelVariable = variable("ZANDREL");
  search.seadogVariable = variable("SEADOG");
  search.binkleyVariable = variable("BINKLEY");
  search.systemConfigDirectory = ZANDREL_SYSCONFDIR;
  return search;
}

ConfigFile findConfigFile(const ConfigSearch& search) {
  ConfigFile file;
  // A file the sysop named is the configuration or there is none: falling
  // through to the next candidate would read a zandrel.cfg that whoever can
  // write the current directory put there.
  const auto named = [&file](const std::string& path, CandidateSource source) {
    if (!take(path, source, file)) file.status = ConfigFileStatus::namedFileUnusable;
    return file;
  };
  if (search.configOption) return named(*search.configOption, CandidateSource::configOption);
  if (search.zandrelVariable && !search.zandrelVariable->empty())
    return named(*search.zandrelVariable, CandidateSource::zandrelVariable);
  if (takeFromDirectory(search.currentDirectory, CandidateSource::currentDirectory, file)) return file;
  // An unset or empty variable names no directory. The system's own
  // configuration directory comes last whether the variables are set or not,
  // so that a mailer's variables never hide the system-wide file.
  const std::pair<const std::optional<std::string>&, CandidateSource> variables[] = {
      {search.seadogVariable, CandidateSource::seadogVariable},
      {search.binkleyVariable, CandidateSource::binkleyVariable}};
  for (const auto& [variable, source] : variables) {
    if (variable && !variable->empty() && takeFromDirectory(*variable, source, file)) return file;
  }
  takeFromDirectory(search.systemConfigDirectory, CandidateSource::systemDirectory, file);
  return file;
}

ConfigRead readConfig(const ConfigSearch& search) {
  ConfigRead read{findConfigFile(search), {}};
  if (read.file.status == ConfigFileStatus::found || read.file.status == ConfigFileStatus::readFailed)
    read.config = parseConfig(read.file.contents);
  return read;
}

}  // namespace gate
