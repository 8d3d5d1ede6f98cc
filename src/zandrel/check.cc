/*
 * Looks for two reasons why mail may miss the gateway and words them for a check report. For a
 * message, the header is tested first; only when it passes is the text searched for this system's
 * own Via line and then for the address the mail was meant for. For the gate name, ifmail's
 * configuration is read whole, its magicname is picked out, and the result of the comparison
 * becomes a line or a problem in the report. The functions share no state: each works from its
 * arguments alone.
 */
#include "zandrel/check.h"

#include <algorithm>

#include "gatecommon/files/io/whole_file.h"
#include "gatecommon/format/ascii.h"
#include "zandrel/rules.h"
#include "zandrel/trace_lines.h"

namespace zandrel {
namespace {

namespace bit = gate::attribute;

constexpr std::string_view blanks = " \t";

// The first word behind "To:" at the start of a line of the text.
std::optional<std::string_view> toLineAddress(std::string_view text) {
  // at stands at the start of a line on each pass. After the CR of a CR LF it stands on the LF,
  // which is passed over as an empty line.
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, 3, "To:") == 0) {
      const std::size_t start = text.find_first_not_of(blanks, at + 3);
      if (start == std::string_view::npos) return std::nullopt;
      const std::size_t end = text.find_first_of(" \t\r\n", start);
      // end equals start when only blanks stand between "To:" and the line end; the search then
      // goes on with the next line.
      if (end != start) return text.substr(start, end == std::string_view::npos ? end : end - start);
    }
    const std::size_t lineEnd = text.find_first_of("\r\n", at);
    if (lineEnd == std::string_view::npos) break;
    at = lineEnd + 1;
  }
  return std::nullopt;
}

}  // namespace

void reportMailLeftByTheTosser(gate::CheckReport& report, const gate::MessageInHand& message,
                               const std::string& address) {
  report.messageProblem(gate::printable(message.path()) + ": mail to " + gate::printable(address) +
                        " was tossed as received mail and will not reach the gateway; see 'Running beside "
                        "crashmail' in the guide");
}

GateNameComparison compareWithIfmail(const std::string& path, const std::string& gatename) {
  using Kind = GateNameComparison::Kind;
  if (path.empty()) return {};
  const gate::WholeFile file = gate::readWholeFile(path);
  // A missing file counts as no ifmail, just as an empty path does. Other failures to read are
  // told apart, since there the comparison was wanted and could not be made.
  if (file.status == gate::ReadStatus::missing) return {};
  if (file.status != gate::ReadStatus::read)
    return {Kind::unreadable, file.status == gate::ReadStatus::notRegular ? "not a regular file" : file.failure.reason()};
  const std::optional<std::string> magicname = ifmailMagicname(file.bytes);
  if (!magicname) return {Kind::noMagicname, {}};
  return {gate::equalsIgnoringCase(*magicname, gatename) ? Kind::same : Kind::differs, *magicname};
}

// Joins the names as they are, control bytes included; the report passes the result through
// gate::printable.
std::string gateNameMismatch(const std::string& gatename, const std::string& magicname) {
  return "gatename " + gatename + " is not ifmail's magicname " + magicname +
         ": the gateway does not take mail readdressed to " + gatename + " as its own; set gatename " + magicname;
}

// ifmail's gateway takes mail for its magicname: mail zandrel readdresses
// to another gate name does not reach it as gateway mail.
void reportIfmailConfig(gate::CheckReport& report, const std::string& path, const std::string& gatename) {
  using Kind = GateNameComparison::Kind;
  const GateNameComparison compared = compareWithIfmail(path, gatename);
  // Returns ahead of the heading, so that a system without ifmail gets no empty section.
  if (compared.kind == Kind::noIfmail) return;
  report.into = gate::CheckReport::Section::gateway;
  report.heading("ifmail configuration: " + gate::printable(path));
  switch (compared.kind) {
    case Kind::noIfmail: return;
    case Kind::unreadable:
      report.line("cannot be read: " + compared.text + "; the gate name is not compared with its magicname");
      return;
    case Kind::noMagicname: report.line("no magicname line; the gate name is not compared with it"); return;
    case Kind::same: report.line("magicname " + gate::printable(compared.text) + ": the gate name"); return;
    case Kind::differs: report.problem(gate::printable(gateNameMismatch(gatename, compared.text))); return;
  }
}

bool mayBeLeftByTheTosser(const gate::MessageHeader& header, const ZandrelSettings& settings) {
  // The mask keeps both bits, so the test passes only with Sent set and Local clear. Mail with
  // both set is not taken for a tosser's.
  if ((header.attribute & (bit::sent | bit::local)) != bit::sent ||
      !gate::matchesAka(settings.config.akaList, header.destNet, header.destNode))
    return false;
  return isToInternetAddress(header) || isToGatewayUser(header) ||
         gate::equalsIgnoringCase(gate::fieldText(header.toUserName), settings.config.gatename);
}

std::optional<std::string> mailLeftByTheTosser(const gate::MessageHeader& header, std::string_view text,
                                               const ZandrelSettings& settings) {
  // The header test comes first, so that the text is searched for a Via line only when the header
  // fits.
  if (!mayBeLeftByTheTosser(header, settings) || holdsOwnViaLine(text, settings)) return std::nullopt;
  // Mail to the gateway's own name carries the real address in its text: with the To name "Uucp"
  // and a line "To: user@host" the answer is user@host. Without such a line the To name itself is
  // returned.
  if (!isToInternetAddress(header))
    if (const std::optional<std::string_view> line = toLineAddress(text)) return std::string(*line);
  return std::string(toAddress(header));
}

std::optional<std::string> ifmailMagicname(std::string_view configText) {
  std::optional<std::string> magicname;
  for (std::size_t at = 0; at < configText.size();) {
    std::size_t end = configText.find('\n', at);
    if (end == std::string_view::npos) end = configText.size();
    std::string_view line = configText.substr(at, end - at);
    at = end + 1;
    // CR counts as white space here, so that a file with CR LF line ends gives a value without the
    // CR.
    const std::size_t keyStart = line.find_first_not_of(" \t\r");
    if (keyStart == std::string_view::npos) continue;
    line.remove_prefix(keyStart);
    // min turns npos into the line's length, for a line that ends with its first word.
    const std::size_t keyEnd = std::min(line.find_first_of(" \t\r"), line.size());
    // The whole first word has to match: "# magicname x" has "#" as its first word and is passed
    // over.
    if (!gate::equalsIgnoringCase(line.substr(0, keyEnd), "magicname")) continue;
    const std::size_t valueStart = line.find_first_not_of(" \t\r", keyEnd);
    // A key without a value leaves the value of an earlier line in place.
    if (valueStart == std::string_view::npos) continue;
    const std::size_t valueEnd = std::min(line.find_first_of(" \t\r", valueStart), line.size());
    magicname = std::string(line.substr(valueStart, valueEnd - valueStart));
  }
  return magicname;
}

}  // namespace zandrel
