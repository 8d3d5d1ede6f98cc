#include "gatecommon/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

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

// Lines are read into a 127-byte buffer: a piece ends behind its line feed or
// after 126 characters, and the rest of a longer line is a piece of its own.
constexpr std::size_t pieceLength = 126;

std::string_view nextPiece(std::string_view& text) {
  std::size_t length = std::min(text.size(), pieceLength);
  const std::size_t lineFeed = text.substr(0, length).find('\n');
  if (lineFeed != std::string_view::npos) length = lineFeed + 1;
  const std::string_view piece = text.substr(0, length);
  text.remove_prefix(length);
  // The piece is parsed as a C string: a NUL byte ends what is looked at.
  return piece.substr(0, piece.find('\0'));
}

struct Setting {
  std::string_view keyword;
  std::string_view value;
};

// The keyword and value of one piece; std::nullopt for a blank line or a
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

enum class OpenOutcome { opened, absent, failed };

struct OpenResult {
  OpenOutcome outcome = OpenOutcome::failed;
  std::string contents;
};

// Opens a regular file and reads it whole. Anything else in its place (a
// directory, a FIFO) counts as absent: it is no configuration file. A read
// error ends the contents where it happened, as the end of the file would.
OpenResult openAndRead(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {errno == ENOENT || errno == ENOTDIR ? OpenOutcome::absent : OpenOutcome::failed, {}};
  OpenResult result;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    result.outcome = OpenOutcome::failed;
  } else if (!S_ISREG(info.st_mode)) {
    result.outcome = OpenOutcome::absent;
  } else {
    result.outcome = OpenOutcome::opened;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.contents.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return result;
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
// often come upper case); the exact lower-case name is preferred.
std::optional<std::string> readFromDirectory(const std::string& directory) {
  OpenResult exact = openAndRead(joinPath(directory, configFileName));
  if (exact.outcome == OpenOutcome::opened) return std::move(exact.contents);
  if (exact.outcome == OpenOutcome::failed) return std::nullopt;
  const std::optional<std::string> name = otherSpelling(directory);
  if (!name) return std::nullopt;
  OpenResult other = openAndRead(joinPath(directory, *name));
  if (other.outcome != OpenOutcome::opened) return std::nullopt;
  return std::move(other.contents);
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
    if (const std::optional<Setting> setting = splitSetting(nextPiece(rest)))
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

std::optional<std::string> findConfigFile(const ConfigSearch& search) {
  if (search.zandrelVariable) {
    OpenResult named = openAndRead(*search.zandrelVariable);
    if (named.outcome == OpenOutcome::opened) return std::move(named.contents);
  }
  if (std::optional<std::string> found = readFromDirectory(search.currentDirectory)) return found;

  // An unset or empty variable stands for the system's own configuration
  // directory, which is looked at once, behind both variables.
  bool systemDirectoryWanted = false;
  for (const std::optional<std::string>* variable : {&search.seadogVariable, &search.binkleyVariable}) {
    if (!*variable || (*variable)->empty()) {
      systemDirectoryWanted = true;
      continue;
    }
    if (std::optional<std::string> found = readFromDirectory(**variable)) return found;
  }
  if (systemDirectoryWanted) return readFromDirectory(search.systemConfigDirectory);
  return std::nullopt;
}

std::optional<GatewayConfig> readConfig(const ConfigSearch& search) {
  const std::optional<std::string> contents = findConfigFile(search);
  if (!contents) return std::nullopt;
  return parseConfig(*contents);
}

}  // namespace gate
