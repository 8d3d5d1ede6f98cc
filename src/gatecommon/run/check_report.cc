#include "gatecommon/run/check_report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gatecommon/files/io/append_log.h"
#include "gatecommon/files/message_base.h"
#include "gatecommon/files/io/path_status.h"
#include "gatecommon/format/ascii.h"
#include "gatecommon/format/message_header.h"
#include "gatecommon/run/config_mistakes.h"
#include "gatecommon/run/directory_hold.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/startup_config.h"
#include "gatecommon/run/warning.h"

namespace gate {

namespace {

// Past this many, messages that cannot be rewritten are counted, not named.
constexpr int namedMessagesAtMost = 10;

// A setting's value as shown: empty and unset values said in words.
std::string shownValue(std::string_view value) { return value.empty() ? "(empty)" : printable(value); }

void settingLine(CheckReport& report, std::string_view key, std::string_view shown, std::string_view program,
                 std::span<const std::string_view> notRead) {
  std::string text(key);
  text.append(key.size() < 10 ? 10 - key.size() : 1, ' ');
  text += shown;
  if (std::find(notRead.begin(), notRead.end(), key) != notRead.end()) {
    text += " (not read by ";
    text += program;
    text += ')';
  }
  report.line(text);
}

}  // namespace

void CheckReport::line(std::string_view indentedText) {
  text += "  ";
  text += indentedText;
  text += '\n';
}

void CheckReport::problem(std::string_view what) {
  text += "  problem: ";
  text += what;
  text += '\n';
  ++problems;
}

void reportConfigFile(CheckReport& report, const ConfigRead& read) {
  if (read.file.status == ConfigFileStatus::namedFileUnusable) {
    // The file named is the configuration or there is none: a problem,
    // however the search would have gone on.
    report.text += "Configuration file: none\n";
    report.problem(namedFileError(read) + "; a run stops with status 255");
    return;
  }
  if (read.file.status == ConfigFileStatus::notFound) {
    report.text += "Configuration file: none found\n";
  } else {
    report.text += "Configuration file: " + printable(read.file.path) + " (" +
                   std::string(candidateSourceText(read.file.source)) + ")\n";
  }
  for (const PassedOverCandidate& candidate : read.file.passedOver)
    report.line("passed over: " + printable(candidate.path) + " (" +
                std::string(candidateSourceText(candidate.source)) + "): " + passedOverReason(candidate));
}

std::optional<int> endWithoutConfiguration(const CheckReport& report, const ConfigRead& read,
                                           const ProgramTexts& texts) {
  if (read.file.status == ConfigFileStatus::found) return std::nullopt;
  std::fwrite(report.text.data(), 1, report.text.size(), stdout);
  std::fflush(stdout);
  tellNoConfiguration(texts.name, read);
  return exitStatus::noConfiguration;
}

void reportSettings(CheckReport& report, const GatewayConfig& config, std::string_view program,
                    std::span<const std::string_view> notRead) {
  const auto isRead = [&](std::string_view key) {
    return std::find(notRead.begin(), notRead.end(), key) == notRead.end();
  };
  report.text += "Settings:\n";
  settingLine(report, "mail", config.messageDirectory ? shownValue(*config.messageDirectory) : "(not set)", program,
              notRead);
  settingLine(report, "log", shownValue(config.log), program, notRead);
  settingLine(report, "uname", shownValue(config.uname), program, notRead);
  settingLine(report, "gatename", shownValue(config.gatename), program, notRead);
  if (config.gatenameShortened && isRead("gatename"))
    report.problem("the gatename line names more than " + std::to_string(maxGatenameLength) +
                   " characters; the first " + std::to_string(maxGatenameLength) + " are used");
  settingLine(report, "maxsize", std::to_string(config.maxsize), program, notRead);
  if (config.maxsize <= 0 && isRead("maxsize"))
    report.problem("maxsize " + std::to_string(config.maxsize) +
                   " admits no message text; every message is passed over");
  settingLine(report, "files", shownValue(config.files), program, notRead);
  if (config.akaList.empty()) {
    settingLine(report, "aka", "(none)", program, notRead);
    if (isRead("aka")) report.problem("no aka line: no message counts as this system's");
  }
  for (std::size_t i = 0; i < config.akaList.size(); ++i) {
    const AkaAddress& aka = config.akaList[i];
    std::string notes = i == 0 ? "primary" : "";
    if (!aka.domain || aka.domain->empty()) {
      if (!notes.empty()) notes += ", ";
      notes += aka.domain ? "empty domain" : "no domain";
    }
    settingLine(report, "aka", akaText(aka) + (notes.empty() ? "" : " (" + notes + ")"), program, notRead);
  }
}

void reportIgnoredLines(CheckReport& report, const GatewayConfig& config) {
  report.text += "Lines not taken as written:\n";
  if (config.ignoredLines.empty()) report.line("none");
  for (const IgnoredLine& line : config.ignoredLines)
    report.problem("line " + std::to_string(line.lineNumber) + ": " + lineFaultText(line));
}

void reportMessageDirectory(CheckReport& report, std::string_view heading, const std::string& directory,
                            std::int32_t maxsize) {
  report.text += std::string(heading) + ": " + printable(directory) + '\n';
  MessageBase base;
  base.messageDirectory = directory;
  base.maxsize = maxsize;
  const DirectoryScan scan = scanMessageDir(base);
  if (scan.error != 0) {
    report.problem("cannot read directory " + printable(directory) + ": " + std::strerror(scan.error) +
                   "; a run stops with status 3");
    return;
  }
  const int listed = scan.count;
  report.line("can be listed: " + std::to_string(listed) + (listed == 1 ? " message" : " messages"));
  // A run would wait for the holder (see --wait).
  if (const std::optional<std::string> holder = describeLockHolder(directory, lockSearchFromEnvironment()))
    report.line("in use: " + *holder);
  int readOnly = 0, tooShort = 0, tooLarge = 0, refused = 0;
  std::vector<std::string> refusals;
  for (int number = base.firstNumber; listed > 0 && number <= base.highestNumber; ++number) {
    if (!isPresent(base, number)) continue;
    const std::optional<std::string> path = messagePath(base, number);
    if (!path) continue;
    const PathStatus status = inspectPath(*path);
    if (status.kind != PathStatus::Kind::regularFile) continue;  // gone since the listing
    if ((status.mode & 0222) == 0) {
      ++readOnly;
      continue;
    }
    // As readMessage decides: a header and at least one byte of text, and
    // no more text than maxsize.
    if (status.size <= static_cast<off_t>(headerSize))
      ++tooShort;
    else if (status.size - static_cast<off_t>(headerSize) > maxsize)
      ++tooLarge;
    if (const IoResult access = checkAccess(*path, R_OK | W_OK); !access) {
      if (++refused <= namedMessagesAtMost)
        refusals.push_back(printable(*path) + " cannot be read and rewritten: " + std::strerror(access.error));
    }
  }
  if (readOnly > 0) report.line(std::to_string(readOnly) + " marked read-only (no write permission bit): passed over");
  if (tooShort > 0) report.line(std::to_string(tooShort) + " without text: passed over");
  if (tooLarge > 0) report.line(std::to_string(tooLarge) + " with more text than maxsize: passed over");
  if (listed > readOnly && refused == 0) report.line("every message not marked read-only can be read and rewritten");
  for (const std::string& refusal : refusals) report.problem(refusal);
  if (refused > namedMessagesAtMost)
    report.problem(std::to_string(refused - namedMessagesAtMost) + " more messages cannot be read and rewritten");
}

void reportLog(CheckReport& report, const std::string& path) {
  report.text += "Log: " + shownValue(path) + '\n';
  const LogPlace place = inspectLogPlace(path);
  const std::string shown = printable(path);
  const std::string why = place.refusal ? "" : place.refusal.reason();
  switch (place.kind) {
    case LogPlace::Kind::unnamed: report.problem("the log key names no file"); return;
    case LogPlace::Kind::notCreatable:
      report.problem(shown + " is missing and cannot be created in " + printable(place.directory) + ": " + why);
      return;
    case LogPlace::Kind::creatable:
      report.line("missing; the first run creates it in " + printable(place.directory));
      return;
    case LogPlace::Kind::notAppendable: report.problem(shown + " cannot be appended to: " + why); return;
    case LogPlace::Kind::appendable: report.line("a regular file that can be appended to"); return;
    case LogPlace::Kind::symbolicLink:
      report.problem(shown + " is a symbolic link; the log is never written through one");
      return;
    case LogPlace::Kind::notRegular: report.problem(shown + " is not a regular file"); return;
    case LogPlace::Kind::failed: report.problem(shown + ": " + why); return;
  }
}

int finishCheck(CheckReport& report, const ProgramTexts& texts) {
  if (report.problems == 0) {
    report.text += "No problems found.\n";
  } else {
    report.text += std::to_string(report.problems) + (report.problems == 1 ? " problem" : " problems") + " found.\n";
  }
  std::fwrite(report.text.data(), 1, report.text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    warn(texts.name, std::string("cannot write the report: ") + std::strerror(errno));
    return exitStatus::checkFoundProblems;
  }
  if (report.problems == 0) return exitStatus::ok;
  warn(texts.name,
       "--check found " + std::to_string(report.problems) + (report.problems == 1 ? " problem" : " problems"));
  return exitStatus::checkFoundProblems;
}

}  // namespace gate
