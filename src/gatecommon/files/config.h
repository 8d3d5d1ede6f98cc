// zandrel.cfg: this system's FidoNet addresses (AKAs), the netmail
// directory, the gateway's name, the log file and the size limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/files/io/file_descriptor.h"
#include "gatecommon/format/address.h"

namespace gate {

inline constexpr std::size_t maxGatenameLength = 34;
// The largest message text that readMessage accepts, unless the configuration
// names another.
inline constexpr std::int32_t defaultMaxsize = 16384;

// Why a line of the file did not set what it names, wholly or in part. A run
// goes on regardless, as the file format has it, and names each such line
// on standard error; --check shows them too.
enum class LineFault {
  unknownKeyword,  // no key of that name: the line is ignored
  missingValue,    // a key right before its line feed: the line is ignored
  emptyValue,      // a key and no value: the setting is emptied (maxsize 0, no aka added)
  notANumber,      // a maxsize value that is not a number of bytes: its leading digits, or 0, are used
  notAnAddress,    // an aka value not of the form zone:net/node.point@domain: what its digits give is used
  moreWords,       // words behind the value, which is one word: they are ignored
  equalsValue,     // a value that is only '=' ("mail = /path"): '=' is the value
  quotedValue,     // a value that begins with a quote: the quote is part of the value
};

struct IgnoredLine {
  int lineNumber = 0;  // from 1
  LineFault fault = LineFault::unknownKeyword;
  std::string keyword;  // as written, without its line feed
  std::string value;
  // The words behind the value, up to a comment (moreWords, equalsValue,
  // quotedValue); empty for the other faults.
  std::string rest = {};
  bool operator==(const IgnoredLine&) const = default;
};

struct GatewayConfig {
  std::string uname;
  std::optional<std::string> messageDirectory;  // the mail key
  std::int32_t maxsize = defaultMaxsize;
  std::string files;  // a file directory: a key the zandrel.cfg format defines, though neither program uses it
  std::string log = "zandrel.log";
  std::string gatename = "Usenet";
  // The gatename line held more than 34 characters; its first 34 are used.
  bool gatenameShortened = false;
  AkaList akaList;
  // In file order.
  std::vector<IgnoredLine> ignoredLines;
};

// The contents of a configuration file, read in the DOS text convention
// (carriage returns dropped, 0x1A ends the file), whatever system wrote it.
GatewayConfig parseConfig(std::string_view fileContents);

// Where the configuration may be: the environment variables and the
// directories that the search looks at, gathered at the program's edge.
struct ConfigSearch {
  // --config: this file and no other.
  std::optional<std::string> configOption = std::nullopt;
  // Set and not empty, it names the file, and no other is looked for.
  std::optional<std::string> zandrelVariable;
  std::optional<std::string> seadogVariable;   // names a directory
  std::optional<std::string> binkleyVariable;  // names a directory
  std::string currentDirectory = ".";
  std::string systemConfigDirectory;
};

ConfigSearch configSearchFromEnvironment();

// Where a candidate of the search comes from.
enum class CandidateSource {
  configOption,
  zandrelVariable,
  currentDirectory,
  seadogVariable,
  binkleyVariable,
  systemDirectory
};

// A candidate that was looked at and passed over, and why.
struct PassedOverCandidate {
  enum class Reason { missing, notRegular, openFailed };
  std::string path;
  CandidateSource source = CandidateSource::currentDirectory;
  Reason reason = Reason::missing;
  IoResult failure;  // why it did not open
  // The same candidate, passed over for the same errno (whichever call
  // gave it).
  bool operator==(const PassedOverCandidate& other) const {
    return path == other.path && source == other.source && reason == other.reason &&
           failure.error == other.failure.error;
  }
};

enum class ConfigFileStatus {
  found,     // read whole
  notFound,  // no candidate opened
  // The file that --config or ZANDREL names did not open, or is no regular
  // file (passedOver holds it and why); no other was looked for.
  namedFileUnusable,
  readFailed,  // the first candidate that opened could not be read to its end
};

// The first candidate that opened, and those looked at before it.
struct ConfigFile {
  ConfigFileStatus status = ConfigFileStatus::notFound;
  std::string path;
  CandidateSource source = CandidateSource::currentDirectory;
  std::string contents;                         // all of it, or (readFailed) what came before the error
  IoResult failure;                             // of the failed read
  std::vector<PassedOverCandidate> passedOver;  // in search order; every candidate when none opened
};

ConfigFile findConfigFile(const ConfigSearch& search);

// The file the search found, and its settings: those of the whole file,
// or (readFailed) of the part before the error.
struct ConfigRead {
  ConfigFile file;
  GatewayConfig config;
};

// Finds, reads and parses the configuration.
ConfigRead readConfig(const ConfigSearch& search);

}  // namespace gate
