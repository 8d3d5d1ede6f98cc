#include "gatecommon/config.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "gatecommon/ascii.h"
#include "gatecommon/posix_file.h"

#ifndef ZANDREL_SYSCONFDIR
#define ZANDREL_SYSCONFDIR "/etc"
#endif

namespace gate {

namespace {

constexpr std::string_view configFileName = "zandrel.cfg";

// ---- Addresses ----

// Cuts a field from the front of an address as strtok does: separators at
// the current place are skipped, the field runs to the next one, which is
// used up.
std::string_view cutField(std::string_view& rest, char separator) {
  rest.remove_prefix(std::min(rest.find_first_not_of(separator), rest.size()));
  const std::size_t end = rest.find(separator);
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return field;
}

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
};

// The keyword and value of one line; std::nullopt for a blank line or a
// comment.
std::optional<Setting> splitSetting(std::string_view piece) {
  const std::size_t start = piece.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  // The line feed does not end a keyword: "uname\n" is no key.
  const std::size_t end = piece.find_first_of(" \t", start);
  Setting setting{piece.substr(start, end - start), {}};
  if (setting.keyword.front() == ';') return std::nullopt;
  if (end == std::string_view::npos) return setting;
  // A semicolon between keyword and value is passed over like a blank; one
  // behind the value starts a comment.
  const std::size_t valueStart = piece.find_first_not_of(" \t;\n\v\f", end + 1);
  if (valueStart == std::string_view::npos) return setting;
  const std::size_t valueEnd = piece.find_first_of(" \t;\n", valueStart);
  setting.value = piece.substr(valueStart, valueEnd - valueStart);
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

// ---- Finding the file ----

// A candidate that is missing, or is something other than a regular file (a
// directory, a FIFO), is no configuration file: the search goes on.
bool isAbsent(const WholeFile& file) {
  return file.status == ReadStatus::missing || file.status == ReadStatus::notRegular;
}

ConfigFile foundFile(std::string path, WholeFile&& file) {
  ConfigFile found;
  found.status = file.status == ReadStatus::read ? ConfigFileStatus::found : ConfigFileStatus::readFailed;
  found.path = std::move(path);
  found.contents = std::move(file.bytes);
  found.error = file.error;
  return found;
}

// Another spelling of zandrel.cfg among the directory's regular files: the
// first in byte order, so that the choice does not depend on the listing.
std::optional<std::string> otherSpelling(const std::string& directory) {
  std::optional<std::string> best;
  forEachRegularFile(
      directory, [](std::string_view name) { return equalsIgnoringCase(name, configFileName); },
      [&](std::string_view name) {
        if (!best || name < *best) best = std::string(name);
      });
  return best;
}

// zandrel.cfg in a directory, in any case of its name (files copied from DOS
// often come upper case); the exact lower-case name is preferred. A file of
// the exact name that is there but does not open ends the look here.
std::optional<ConfigFile> readFromDirectory(const std::string& directory) {
  std::string path = joinPath(directory, configFileName);
  WholeFile exact = readWholeFile(path);
  if (exact.status == ReadStatus::openFailed) return std::nullopt;
  if (!isAbsent(exact)) return foundFile(std::move(path), std::move(exact));
  const std::optional<std::string> name = otherSpelling(directory);
  if (!name) return std::nullopt;
  path = joinPath(directory, *name);
  WholeFile other = readWholeFile(path);
  if (other.status == ReadStatus::openFailed || isAbsent(other)) return std::nullopt;
  return foundFile(std::move(path), std::move(other));
}

}  // namespace

AkaAddress parseAkaAddress(std::string_view text) {
  AkaAddress address;
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos)
    address.domain = lowerAscii(text.substr(at + 1));

  // Which fields there are is told by the separators anywhere in the text,
  // the domain included; the numbers stop at the first non-digit anyway.
  const auto holds = [text](char c) { return text.find(c) != std::string_view::npos; };
  std::string_view rest = text;
  address.zone = holds(':') ? parseInt16LowBits(cutField(rest, ':')) : std::int16_t{1};
  if (holds('/')) address.net = parseInt16LowBits(cutField(rest, '/'));
  // The last field is all that is left.
  if (holds('.')) {
    address.node = parseInt16LowBits(cutField(rest, '.'));
    address.point = parseInt16LowBits(rest);
  } else {
    address.node = parseInt16LowBits(rest);
  }
  return address;
}

bool matchesAka(const AkaList& akaList, std::int16_t net, std::int16_t node) {
  return std::any_of(akaList.begin(), akaList.end(),
                     [&](const AkaAddress& aka) { return aka.net == net && aka.node == node; });
}

GatewayConfig parseConfig(std::string_view fileContents) {
  GatewayConfig config;
  const std::string text = dosText(fileContents);
  for (std::string_view rest = text; !rest.empty();) {
    if (const std::optional<Setting> setting = splitSetting(nextLine(rest)))
      applySetting(config, setting->keyword, setting->value);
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
  if (search.zandrelVariable) {
    WholeFile named = readWholeFile(*search.zandrelVariable);
    if (named.status != ReadStatus::openFailed && !isAbsent(named))
      return foundFile(*search.zandrelVariable, std::move(named));
  }
  if (std::optional<ConfigFile> found = readFromDirectory(search.currentDirectory)) return std::move(*found);

  // An unset or empty variable stands for the system's own configuration
  // directory, which is looked at once, behind both variables.
  bool systemDirectoryWanted = false;
  for (const std::optional<std::string>* variable : {&search.seadogVariable, &search.binkleyVariable}) {
    if (!*variable || (*variable)->empty()) {
      systemDirectoryWanted = true;
      continue;
    }
    if (std::optional<ConfigFile> found = readFromDirectory(**variable)) return std::move(*found);
  }
  if (systemDirectoryWanted) {
    if (std::optional<ConfigFile> found = readFromDirectory(search.systemConfigDirectory)) return std::move(*found);
  }
  return {};
}

ConfigRead readConfig(const ConfigSearch& search) {
  ConfigFile file = findConfigFile(search);
  ConfigRead read{file.status, std::move(file.path), file.error, {}};
  if (file.status != ConfigFileStatus::notFound) read.config = parseConfig(file.contents);
  return read;
}

}  // namespace gate
