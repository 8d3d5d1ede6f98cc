/*
 * Collects what a check finds as text in memory and prints it in one go when the check ends. The
 * caller picks a section through `into`; what follows is appended there, so the output keeps the
 * section order whatever order the steps ran in. Each problem told through problem() raises one
 * count, and that count decides the closing line and the exit status in finishCheck. Problems with
 * single messages pass through a cap that reportPass settles with endMessages, so reportPass has
 * to run before finishCheck.
 */
#include "gatecommon/run/check_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/config_mistakes.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/startup_config.h"
#include "gatecommon/run/warning.h"

namespace gate {

namespace {

// Past this many, messages with a problem are counted, not named.
constexpr int namedMessagesAtMost = 10;

// Only exactly 1 takes the singular, so 0 and negative counts read as plural: 3 with "problem" and
// "problems" gives "3 problems".
std::string counted(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

// A setting's value as shown: empty and unset values said in words.
std::string shownValue(std::string_view value) { return value.empty() ? "(empty)" : printable(value); }

void settingLine(CheckReport& report, std::string_view key, std::string_view shown, std::string_view program,
                 std::span<const std::string_view> notRead) {
  std::string text(key);
  // Values line up in column 10 behind the indent: "mail" gets 6 blanks, "gatename" 2. The size is
  // tested before subtracting because the unsigned difference would wrap for a longer key, which
  // gets a single blank instead.
  text.append(key.size() < 10 ? 10 - key.size() : 1, ' ');
  text += shown;
  // The match is exact, so notRead must spell its keys in lower case, as reportSettings passes
  // them.
  if (std::find(notRead.begin(), notRead.end(), key) != notRead.end()) {
    text += " (not read by ";
    text += program;
    text += ')';
  }
  report.line(text);
}

}  // namespace

void CheckReport::heading(std::string_view text) {
  // The enumerator is the array index, so a new Section also needs sectionCount raised, and its
  // place in the enum is its place in the output.
  std::string& section = sections[static_cast<int>(into)];
  section += text;
  section += '\n';
}

void CheckReport::line(std::string_view indentedText) {
  std::string& section = sections[static_cast<int>(into)];
  section += "  ";
  section += indentedText;
  section += '\n';
}

void CheckReport::problem(std::string_view what) {
  std::string& section = sections[static_cast<int>(into)];
  section += "  problem: ";
  section += what;
  section += '\n';
  // The prefix and the count belong together: a problem written with line() would leave the exit
  // status at ok.
  ++problems;
}

void CheckReport::messageProblem(std::string_view what) {
  // Counted before the comparison, so messages 1 to 10 are told and the 11th and later raise only
  // messagesCounted_, not `problems`.
  if (++messagesCounted_ <= namedMessagesAtMost) problem(what);
}

void CheckReport::endMessages() {
  // With 14 bad messages, ten are named and one line tells of "4 more messages", so `problems`
  // grows by 11. The counter is not reset, so a second call would add that line again.
  if (messagesCounted_ > namedMessagesAtMost)
    problem(counted(messagesCounted_ - namedMessagesAtMost, "more message", "more messages") +
            " with a problem (a run names each of them in a warning)");
}

std::string CheckReport::whole() const {
  std::string text;
  for (const std::string& section : sections) text += section;
  return text;
}

void reportConfigFile(CheckReport& report, const ConfigRead& read) {
  if (read.file.status == ConfigFileStatus::namedFileUnusable) {
    // The file named is the configuration or there is none: a problem,
    // however the search would have gone on.
    report.heading("Configuration file: none");
    // The passed-over list below is skipped here, since namedFileError already gives the file and
    // its reason.
    report.problem(namedFileError(read) + "; a run stops with status 255");
    return;
  }
  if (read.file.status == ConfigFileStatus::notFound) {
    report.heading("Configuration file: none found");
  } else {
    report.heading("Configuration file: " + printable(read.file.path) + " (" +
                   std::string(candidateSourceText(read.file.source)) + ")");
  }
  // Runs whether or not a file was found: the list shows either what came before the file in use
  // or why none was usable.
  for (const PassedOverCandidate& candidate : read.file.passedOver)
    report.line("passed over: " + printable(candidate.path) + " (" +
                std::string(candidateSourceText(candidate.source)) + "): " + passedOverReason(candidate));
}

std::optional<int> endWithoutConfiguration(const CheckReport& report, const ConfigRead& read,
                                           const ProgramTexts& texts) {
  if (read.file.status == ConfigFileStatus::found) return std::nullopt;
  const std::string text = report.whole();
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed before the message on standard error, so that the report comes first when both streams
  // go to the same place.
  std::fflush(stdout);
  tellNoConfiguration(texts.name, read);
  return exitStatus::noConfiguration;
}

void reportSettings(CheckReport& report, const GatewayConfig& config, std::string_view program,
                    std::span<const std::string_view> notRead) {
  // A setting the program does not read is still listed, but what is wrong with it is not counted
  // as a problem.
  const auto isRead = [&](std::string_view key) {
    return std::find(notRead.begin(), notRead.end(), key) == notRead.end();
  };
  report.heading("Settings:");
  // An unset directory and one set to nothing are told apart: "(not set)" against "(empty)".
  // Neither is counted as a problem here.
  settingLine(report, "mail", config.messageDirectory ? shownValue(*config.messageDirectory) : "(not set)", program,
              notRead);
  settingLine(report, "log", shownValue(config.log), program, notRead);
  settingLine(report, "uname", shownValue(config.uname), program, notRead);
  settingLine(report, "gatename", shownValue(config.gatename), program, notRead);
  if (config.gatenameShortened && isRead("gatename"))
    report.problem("the gatename line names more than " + std::to_string(maxGatenameLength) +
                   " characters; the first " + std::to_string(maxGatenameLength) + " are used");
  settingLine(report, "maxsize", std::to_string(config.maxsize), program, notRead);
  // Zero counts as well as negative values; a maxsize line without a value ends up here, as it
  // sets 0.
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
    // The first address is the primary one. Notes are joined by commas, so a first address without
    // a domain is shown with "(primary, no domain)", and a later one with a bare domain mark with
    // "(empty domain)".
    std::string notes = i == 0 ? "primary" : "";
    if (!aka.domain || aka.domain->empty()) {
      if (!notes.empty()) notes += ", ";
      notes += aka.domain ? "empty domain" : "no domain";
    }
    settingLine(report, "aka", akaText(aka) + (notes.empty() ? "" : " (" + notes + ")"), program, notRead);
  }
}

void reportIgnoredLines(CheckReport& report, const GatewayConfig& config) {
  report.heading("Lines not taken as written:");
  if (config.ignoredLines.empty()) report.line("none");
  for (const IgnoredLine& line : config.ignoredLines)
    report.problem("line " + std::to_string(line.lineNumber) + ": " + lineFaultText(line));
}

void reportPass(CheckReport& report, int listed, const PassTally& tally) {
  // Comes first, so that the line for the unnamed messages stands directly behind the named ones
  // and ahead of the totals.
  report.endMessages();
  const auto tell = [&](Outcome outcome, std::string_view one, std::string_view many) {
    // Outcomes that did not occur are left out rather than shown as 0.
    if (const int count = tally[outcome]; count > 0) report.line(counted(count, one, many));
  };
  tell(Outcome::written, "message a run would rewrite", "messages a run would rewrite");
  tell(Outcome::markedReadOnly, "a rule would change is marked read-only (no write permission bit): passed over",
       "a rule would change are marked read-only (no write permission bit): passed over");
  tell(Outcome::noText, "without text: passed over", "without text: passed over");
  tell(Outcome::overMaxsize, "with more text than maxsize, which no rule would take: passed over",
       "with more text than maxsize, which no rule would take: passed over");
  // Needs at least one listed message, since in an empty directory the sentence would be true but
  // mean nothing.
  if (listed > 0 && tally[Outcome::failed] == 0) report.line("every message a rule would change can be rewritten");
}

void reportLogPlace(CheckReport& report, const LogPlace& place) {
  // Each case uses line(), so the kind of log place alone does not change the problem count.
  switch (place.kind) {
    case LogPlace::Kind::creatable:
      report.line("missing; the first run creates it in " + printable(place.directory));
      return;
    case LogPlace::Kind::appendable: report.line("a regular file that can be appended to"); return;
    case LogPlace::Kind::symbolicLink: report.line("a symbolic link; the log is never written through one"); return;
    case LogPlace::Kind::notCreatable:
      report.line("missing, and " + printable(place.directory) + " takes no new file from this user");
      return;
    default: return;  // the problem a run would meet is told on its own line
  }
}

int finishCheck(CheckReport& report, const ProgramTexts& texts) {
  // The closing line goes onto a copy; the report itself stays as it was filled.
  std::string text = report.whole();
  if (report.problems == 0) {
    text += "No problems found.\n";
  } else {
    text += counted(report.problems, "problem", "problems") + " found.\n";
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier. A report that did not get out ends with checkFoundProblems even when the
  // count is 0.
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
