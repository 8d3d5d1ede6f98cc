// The sysop's mistakes in the configuration, told in the same words by a
// run (on standard error, once, before the first message) and by --check:
// the lines not taken as written, and the candidate files passed over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/files/config.h"

namespace gate {

// "named by ZANDREL", "in the current directory", ...
std::string_view candidateSourceText(CandidateSource source);

// Why a candidate was passed over: "no such file", "not a regular file", or
// the reason it did not open.
std::string passedOverReason(const PassedOverCandidate& candidate);

// zone:net/node.point@domain, every part shown.
std::string akaText(const AkaAddress& aka);

// What is wrong with the line and what was made of it:
// "unknown keyword gatname; the line is ignored".
std::string lineFaultText(const IgnoredLine& line);

// "<program>: <file>:<line>: <what>" for each line not taken as written.
void warnLinesNotTaken(std::string_view program, std::string_view file, const GatewayConfig& config);

// "<program>: cannot read <file> (named by ZANDREL): <reason>": the error
// when the file the sysop named cannot be used (a readConfig that ended
// with namedFileUnusable).
std::string namedFileError(const ConfigRead& read);

// When no candidate was usable: one line for each that is there but could
// not be used, so that the sysop does not go looking for a missing file.
void warnCandidatesThere(std::string_view program, const std::vector<PassedOverCandidate>& passedOver);

}  // namespace gate
