/*
 * Turns what reading the configuration left behind, ignored lines and passed-over candidates, into
 * sentences. lineFaultText chooses the wording by fault and appends the effect the line had, which
 * the helpers work out again from the keyword and value. The warn functions and namedFileError
 * build on these sentences, so a run and a check say the same.
 */
#include "gatecommon/run/config_mistakes.h"

#include <cstring>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/warning.h"

namespace gate {

namespace {

// Expects the keyword in lower case, as lineFaultText passes it; "MAXSIZE" would miss its case and
// fall through to the general sentence.
std::string emptiedEffect(const std::string& key) {
  if (key == "aka") return "no address is added";
  if (key == "maxsize") return "maxsize is set to 0";
  if (key == "files") return "files is set to /";
  return key + " is set empty";
}

// What a line whose value is `value` set.
std::string takenEffect(const std::string& key, const std::string& value) {
  // The value is parsed again instead of echoed, so the sysop sees the address or number that was
  // understood, which may differ from what the line says.
  if (key == "aka") return akaText(parseAkaAddress(value)) + " is added";
  if (key == "maxsize") return std::to_string(parseInt32Saturating(value)) + " is used";
  return printable(value) + " is used";
}

// The keyword, the value and the words behind it, as the line has them.
std::string asWritten(const IgnoredLine& line) {
  std::string text = printable(line.keyword) + ' ' + printable(line.value);
  if (!line.rest.empty()) text += ' ' + printable(line.rest);
  return text;
}

}  // namespace

std::string_view candidateSourceText(CandidateSource source) {
  switch (source) {
    case CandidateSource::configOption: return "named by --config";
    case CandidateSource::zandrelVariable: return "named by ZANDREL";
    case CandidateSource::currentDirectory: return "in the current directory";
    case CandidateSource::seadogVariable: return "in the directory SEADOG names";
    case CandidateSource::binkleyVariable: return "in the directory BINKLEY names";
    case CandidateSource::systemDirectory: return "in the system configuration directory";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler that checks
  // enum switches can point out a new enumerator that has no words yet.
  return "";
}

std::string passedOverReason(const PassedOverCandidate& candidate) {
  switch (candidate.reason) {
    case PassedOverCandidate::Reason::missing: return "no such file";
    case PassedOverCandidate::Reason::notRegular: return "not a regular file";
    case PassedOverCandidate::Reason::openFailed: return candidate.failure.reason();
  }
  return "";
}

std::string akaText(const AkaAddress& aka) {
  // The point is shown even when it is 0. An empty domain still leaves its '@', which sets
  // "1:2/3.0@" apart from "1:2/3.0" with no domain at all.
  std::string text = std::string(zoneNetNode(aka).view()) + '.' + std::to_string(aka.point);
  if (aka.domain) text += '@' + printable(*aka.domain);
  return text;
}

std::string lineFaultText(const IgnoredLine& line) {
  const std::string keyword = printable(line.keyword);
  // Two forms are kept: the keyword as typed is shown, the lower-case key picks the effect, so
  // "MaxSize" appears that way and is still handled as maxsize.
  const std::string key = lowerAscii(line.keyword);
  switch (line.fault) {
    case LineFault::unknownKeyword: return "unknown keyword " + keyword + "; the line is ignored";
    case LineFault::missingValue: return keyword + " without a value; the line is ignored";
    // Unlike missingValue, this line did take effect: the setting was emptied, not left alone.
    case LineFault::emptyValue: return keyword + " without a value; " + emptiedEffect(key);
    case LineFault::notANumber:
      return keyword + " " + printable(line.value) + " is not a number of bytes; " + takenEffect(key, line.value);
    case LineFault::notAnAddress:
      return keyword + " " + printable(line.value) + " is not an address of the form zone:net/node.point@domain; " +
             takenEffect(key, line.value);
    // A line "log my file" with value "my" and rest "file" gives "log my file: a value is one
    // word; my is used".
    case LineFault::moreWords: return asWritten(line) + ": a value is one word; " + takenEffect(key, line.value);
    case LineFault::equalsValue:
      return asWritten(line) + ": a value follows its keyword without '='; " + takenEffect(key, line.value);
    case LineFault::quotedValue:
      return asWritten(line) + ": a value is written without quotes; " + takenEffect(key, line.value);
  }
  return "";
}

void warnLinesNotTaken(std::string_view program, std::string_view file, const GatewayConfig& config) {
  const std::string shownFile = printable(file);
  for (const IgnoredLine& line : config.ignoredLines)
    warn(program, shownFile + ':' + std::to_string(line.lineNumber) + ": " + lineFaultText(line));
}

std::string namedFileError(const ConfigRead& read) {
  // back() on an empty vector is undefined, hence the general sentence.
  if (read.file.passedOver.empty()) return "cannot read the configuration";
  // The last candidate is taken as the named one, which holds only for a read that ended with
  // namedFileUnusable; after any other ending it would be just the last one passed over.
  const PassedOverCandidate& named = read.file.passedOver.back();
  return "cannot read " + printable(named.path) + " (" + std::string(candidateSourceText(named.source)) +
         "): " + passedOverReason(named);
}

void warnCandidatesThere(std::string_view program, const std::vector<PassedOverCandidate>& passedOver) {
  for (const PassedOverCandidate& candidate : passedOver) {
    if (candidate.reason == PassedOverCandidate::Reason::missing) continue;
    warn(program, "passed over " + printable(candidate.path) + " (" +
                      std::string(candidateSourceText(candidate.source)) + "): " + passedOverReason(candidate));
  }
}

}  // namespace gate
