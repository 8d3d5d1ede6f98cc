// A message as a whole. The input is one byte of run options, then the text
// of a zandrel.cfg up to its end-of-file mark 0x1A, then the bytes of a
// message file. The file goes through the scan, readMessage with its
// trimming, every rule of both programs and writeMessage, in a real
// directory; each step is checked against what it may change.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "gatecommon/files/config.h"
#include "gatecommon/files/message_base.h"
#include "gatecommon/format/ascii.h"
#include "gatecommon/format/from_line.h"
#include "gatecommon/format/kludge_lines.h"
#include "gatecommon/format/message_header.h"
#include "gatecommon/format/message_text.h"
#include "gatecommon/run/program_texts.h"
#include "vossek/reply_remap.h"
#include "vossek/settings.h"
#include "zandrel/remap_line.h"
#include "zandrel/rules.h"
#include "zandrel/settings.h"

namespace {

using fuzzsupport::check;
namespace bit = gate::attribute;

constexpr std::string_view runStamp = "09:05 3/7";

struct Options {
  zandrel::RunOptions zandrel;
  bool newsgroup = false;  // Vossek's second argument: the gate name, lowered
};

Options optionsOf(std::uint8_t flags) {
  Options options;
  options.zandrel.mapInbound = flags & 1;
  options.zandrel.mapOutbound = flags & 2;
  // Both kinds off is what -i with -o leaves, and Zandrel's start-up then
  // turns both on.
  if (!options.zandrel.mapInbound && !options.zandrel.mapOutbound)
    options.zandrel.mapInbound = options.zandrel.mapOutbound = true;
  options.zandrel.clearLocal = flags & 4;
  options.zandrel.seamailKludge = flags & 8;
  options.newsgroup = flags & 16;
  return options;
}

std::string_view headerPart(std::string_view file) { return file.substr(0, gate::headerSize); }

gate::HeaderBytes encoded(const gate::MessageHeader& header) { return gate::encodeHeader(header); }

// Subject, date, times read, cost, zones, points and the reply links: no
// rule of either program touches them, so their bytes stay as they were read.
void checkUntouchedFields(const gate::HeaderBytes& before, const gate::MessageHeader& after, const char* what) {
  const gate::HeaderBytes bytes = encoded(after);
  struct Range {
    std::size_t begin, end;
  };
  for (const Range r : {Range{72, 166}, Range{170, 172}, Range{176, 186}, Range{188, 190}})
    for (std::size_t i = r.begin; i < r.end; ++i) check(bytes[i] == before[i], what);
}

// A name field that a rule wrote holds at most 35 bytes and NULs behind them.
void checkNameField(const gate::NameField& before, const gate::NameField& after) {
  if (after == before) return;
  const std::string_view text = gate::fieldText(after);
  check(text.size() <= gate::maxNameLength, "a rewritten name field has no NUL");
  for (std::size_t i = text.size(); i < after.size(); ++i) check(after[i] == '\0', "bytes behind a name's NUL");
}

// The text as read, with trimming's promises: everything up to the body's
// first NUL, less trailing white space (never the first byte), then CR LF.
void checkTrimmed(std::string_view body, std::string_view text) {
  check(text.ends_with("\r\n"), "a text read does not end in CR LF");
  check(text.find('\0') == std::string_view::npos, "a text read holds a NUL");
  const std::string_view kept = text.substr(0, text.size() - 2);
  const std::string_view stored = body.substr(0, body.find('\0'));
  check(stored.starts_with(kept), "the text read is not the start of the body");
  check(kept.empty() == stored.empty(), "trimming removed the first byte");
  for (const char c : stored.substr(kept.size()))
    check(gate::isWhiteSpace(c), "trimming removed more than white space");
  if (kept.size() > 1) check(!gate::isWhiteSpace(kept.back()), "trimming left trailing white space");
}

// `actual` is `expected`, except where a wrap turned a blank or tab into CR.
bool sameUpToWrap(std::string_view expected, std::string_view actual, bool wrapped) {
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == actual[i]) continue;
    if (!wrapped || actual[i] != '\r' || (expected[i] != ' ' && expected[i] != '\t')) return false;
  }
  return true;
}

std::string zoneNetNodeText(const gate::AkaAddress& a) {
  return std::to_string(a.zone) + ':' + std::to_string(a.net) + '/' + std::to_string(a.node);
}

// A line the rules add unless the text holds it already, with its CR LF.
std::string unlessHeld(std::string_view text, const std::string& line) {
  return gate::holdsLine(text, line) ? "" : line + "\r\n";
}

// The reply kludges for an address too long for the From name, as they go
// in front of `text`.
std::string replyKludges(std::string_view text, std::string_view address, const gate::AkaAddress& gateway,
                         std::string_view gatewayName) {
  return unlessHeld(text, "\x01REPLYADDR " + std::string(address)) +
         unlessHeld(text, "\x01REPLYTO " + zoneNetNodeText(gateway) + ' ' + std::string(gatewayName));
}

void checkZandrel(const gate::MessageHeader& read, const std::string& text, const gate::MessageHeader& header,
                  const std::string& result, const zandrel::RemapOutcome& outcome,
                  const zandrel::ZandrelSettings& settings) {
  checkUntouchedFields(encoded(read), header, "zandrel changed a field no rule changes");
  checkNameField(read.fromUserName, header.fromUserName);
  checkNameField(read.toUserName, header.toUserName);
  constexpr std::uint16_t ruleBits = bit::crash | bit::inTransit | bit::killSent | bit::local | bit::addressTooLong;
  check((header.attribute & ~ruleBits) == (read.attribute & ~ruleBits), "zandrel changed an attribute bit of no rule");
  // Rule 1 and one outbound rule at the most: rule 3 never takes what rule 2 did.
  check(outcome.lines.size() <= 2, "more remap lines than rule kinds");
  if (!outcome.rewrite) {
    check(header == read && result == text && outcome.lines.empty(), "zandrel changed a message it does not write");
    return;
  }
  check(!(read.attribute & bit::sent), "zandrel remapped a message marked Sent");
  check((header.attribute & bit::inTransit) && !(header.attribute & bit::killSent),
        "a remap left its attributes unfinished");
  check(((header.attribute & bit::local) != 0) == !settings.options.clearLocal, "Local does not follow -l");

  const gate::AkaAddress& primary = settings.config.akaList.front();
  bool outbound = false;
  bool inbound = false;
  for (const zandrel::RemapLine& line : outcome.lines) {
    // Names and addresses from elsewhere reach the log and the terminal as
    // one line, with no control byte of theirs.
    const std::string logLine = zandrel::formatRemapLine(line);
    check(logLine.ends_with('\n'), "a remap line without its line feed");
    for (std::size_t i = 0; i + 1 < logLine.size(); ++i)
      check(static_cast<unsigned char>(logLine[i]) >= 0x20 && logLine[i] != 0x7F, "a control byte in a remap line");
    if (line.arrow == zandrel::outboundArrow) {
      outbound = true;
      continue;
    }
    inbound = true;
    // The sender's address: one word in small letters.
    for (const char c : line.target) check(!gate::isWhiteSpace(c) && (c < 'A' || c > 'Z'), "an inbound address");
    if (line.target.size() <= gate::maxNameLength)
      check(gate::fieldText(header.fromUserName) == line.target, "the address did not become the From name");
    else
      check(header.attribute & bit::addressTooLong, "a long address left AddressTooLong clear");
    check(header.origNet == primary.net && header.origNode == primary.node,
          "inbound origin is not the primary address");
  }
  if (outbound) {
    check(
        gate::fieldText(header.toUserName) == std::string_view(settings.config.gatename).substr(0, gate::maxNameLength),
        "outbound mail is not addressed to the gate name");
    check(header.destNet == primary.net && header.destNode == primary.node, "outbound destination is not the primary");
  }

  // The text grows by the rules' lines only: a "To:" line and an XFM line in
  // front, one Via line per remap line behind, and outbound texts wrapped.
  const std::string via = std::string("\x01Via Zandrel ") + gate::version + " " + settings.config.uname + ' ' +
                          zoneNetNodeText(primary) + ' ' + std::string(runStamp) + "\r\n";
  std::string xfm = "\x01XFM " + zoneNetNodeText(primary);
  if (primary.domain) xfm += '@' + gate::upperAscii(*primary.domain);
  xfm += "\r\n\r\n";
  // The To name up to its first control byte.
  const std::string_view toName = gate::fieldText(read.toUserName);
  const auto control =
      std::find_if(toName.begin(), toName.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  const std::string toLine = "To: " + std::string(toName.begin(), control) + "\r\n";
  // The INTL line and the point lines follow the new origin (inbound) and
  // destination (outbound).
  gate::MessageText behind(text);
  for (const zandrel::RemapLine& line : outcome.lines)
    if (line.arrow == zandrel::inboundArrow && line.target.size() > gate::maxNameLength)
      behind.insert(0, replyKludges(text, line.target, primary, settings.config.gatename));
  const std::string address = zoneNetNodeText(primary);
  const std::string point = std::to_string(primary.point);
  if (inbound) {
    const gate::KludgeWordEdit originEdits[] = {{"\x01INTL ", 1, address}, {"\001FMPT ", 0, point}};
    gate::replaceKludgeWords(behind, originEdits);
  }
  for (std::size_t i = 0; i < outcome.lines.size(); ++i) behind += via;
  bool matched = false;
  for (const bool withTo : {false, true}) {
    if (withTo && !outbound) continue;
    for (const bool withXfm : {false, true}) {
      if (withXfm && !settings.options.seamailKludge) continue;
      gate::MessageText expected((withTo ? toLine : "") + (withXfm ? xfm : "") + std::string(behind.view()));
      if (outbound) {
        const gate::KludgeWordEdit destinationEdits[] = {{"\x01INTL ", 0, address}, {"\x01TOPT ", 0, point}};
        gate::replaceKludgeWords(expected, destinationEdits);
      }
      matched = matched || sameUpToWrap(expected, result, outbound);
    }
  }
  check(matched, "zandrel's text is not the text read with the rules' lines");
}

void checkVossek(const gate::MessageHeader& read, const std::string& text, const gate::MessageHeader& header,
                 const std::string& result, bool rewrite, const vossek::VossekSettings& settings) {
  if (read.attribute & bit::sent) {
    check(!rewrite && header == read && result == text, "vossek touched a message marked Sent");
    return;
  }
  check(rewrite, "vossek does not write back an unsent message");
  checkUntouchedFields(encoded(read), header, "vossek changed a field no rule changes");
  checkNameField(read.fromUserName, header.fromUserName);
  // Only the From name and the origin are ever changed.
  gate::MessageHeader rest = header;
  rest.fromUserName = read.fromUserName;
  rest.origNet = read.origNet;
  rest.origNode = read.origNode;
  check(rest == read, "vossek changed a header field other than the From name and origin");
  if (header.origNet != read.origNet || header.origNode != read.origNode)
    check(header.origNet == settings.akaList.front().net && header.origNode == settings.akaList.front().node,
          "a new origin that is not the primary address");

  if (result.size() == text.size()) {
    check(sameUpToWrap(text, result, true), "vossek changed a text other than by wrapping it");
    if (result != text) check(header == read, "a wrapped message had its header changed");
    return;
  }
  // An address too long for the From name goes into an FMPT line behind the
  // text, and the reply kludges in front of it.
  const std::optional<std::string> address = gate::findFromAddress(text);
  check(address && address->size() > gate::maxNameLength, "vossek's text grew without a long address");
  const std::string expected =
      replyKludges(text, *address, settings.akaList.front(), "Uucp") + text + unlessHeld(text, "\001FMPT " + *address);
  check(result == expected, "vossek's text grew other than by the FMPT line and the reply kludges");
  const std::string_view from = gate::fieldText(header.fromUserName);
  check(from == "Uucp" || (settings.newsgroupName && from == *settings.newsgroupName),
        "an FMPT line but the From name is neither Uucp nor the newsgroup");
}

// Writes the result over the file, which must then hold header, text and
// NUL at its start and its old bytes behind them; reading it again gives
// the same header and the trimmed text. The file is read first, as a run
// reads it before a write; one that a first write made longer than maxsize
// is not read, and not written either.
void writeAndCheck(const gate::MessageBase& base, const std::string& path, const gate::MessageHeader& header,
                   const std::string& text) {
  check(text.find('\0') == std::string::npos, "a rule put a NUL into the text, which would cut it short");
  const std::string before = fuzzsupport::readWholeFile(path);
  gate::MessageInHand message;
  if (!gate::readMessage(base, 1, message)) {
    check(static_cast<std::int64_t>(before.size() - gate::headerSize) > base.maxsize, "a message does not read");
    return;
  }
  message.header() = header;
  message.text().assign(text);
  // A file that already holds the image is left as it is.
  const gate::WriteStatus status = gate::writeMessage(message).status;
  check(status == gate::WriteStatus::written || status == gate::WriteStatus::unchanged, "writeMessage failed");
  const gate::HeaderBytes headerBytes = encoded(header);
  std::string expected(reinterpret_cast<const char*>(headerBytes.data()), headerBytes.size());
  expected += text;
  expected += '\0';
  if (before.size() > expected.size()) expected += before.substr(expected.size());
  const std::string after = fuzzsupport::readWholeFile(path);
  check(after == expected, "the file does not hold what was written over its old bytes");

  if (static_cast<std::int64_t>(after.size() - gate::headerSize) > base.maxsize) return;
  check(static_cast<bool>(gate::readMessage(base, 1, message)), "a message just written does not read");
  const std::string_view written(text);
  const std::string trimmed = std::string(written.substr(0, gate::trimmedLength(written))) + "\r\n";
  check(message.header() == header && message.text() == trimmed, "reading back gives other than what was written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzzsupport::ScratchArea scratch;
  if (size < 1) return 0;
  const std::string_view input = fuzzsupport::bytesOf(data, size);
  const std::size_t eof = input.find('\x1a', 1);
  if (eof == std::string_view::npos) return 0;
  const Options options = optionsOf(data[0]);
  const std::string_view file = input.substr(eof + 1);

  gate::GatewayConfig config = gate::parseConfig(input.substr(1, eof - 1));
  std::optional<std::string> newsgroup;
  if (options.newsgroup) newsgroup = gate::lowerAscii(config.gatename);
  const vossek::VossekSettings vossekSettings{config.akaList, newsgroup};
  const zandrel::ZandrelSettings zandrelSettings{config, options.zandrel, std::string(runStamp)};

  const std::string path = scratch / "1.MSG";
  fuzzsupport::writeWholeFile(path, file);
  gate::MessageBase base;
  base.messageDirectory = scratch.path();
  base.maxsize = config.maxsize;
  check(gate::scanMessageDir(base).count == 1 && base.firstNumber == 1 && base.highestNumber == 1, "the scan");

  gate::MessageInHand message;
  const bool read = static_cast<bool>(gate::readMessage(base, 1, message));
  const bool readable =
      file.size() > gate::headerSize && static_cast<std::int64_t>(file.size() - gate::headerSize) <= config.maxsize;
  check(read == readable, "readMessage refused a message it must read, or the reverse");
  if (!read) {
    check(fuzzsupport::readWholeFile(path) == file, "a message that was not read changed");
    return 0;
  }
  gate::letGo(message);
  const gate::MessageRecord record{static_cast<std::int16_t>(message.number()), message.header()};
  const std::string text(message.text().view());
  check(record.number == 1, "the record's number");
  const gate::HeaderBytes headerBytes = encoded(record.header);
  check(std::string_view(reinterpret_cast<const char*>(headerBytes.data()), headerBytes.size()) == headerPart(file),
        "the header does not encode back to the bytes it was read from");
  checkTrimmed(file.substr(gate::headerSize), text);

  gate::MessageHeader zandrelHeader = record.header;
  gate::MessageText zandrelText(text);
  const zandrel::RemapOutcome outcome = zandrel::remapMessage(zandrelHeader, zandrelText, zandrelSettings);
  const std::string zandrelResult(zandrelText.view());
  checkZandrel(record.header, text, zandrelHeader, zandrelResult, outcome, zandrelSettings);
  // The pass forms no text for a message the header test rules out.
  check(zandrel::mayTake(record.header, zandrelSettings) || (!outcome.rewrite && zandrelHeader == record.header),
        "zandrel's header test ruled out a message a rule takes");

  gate::MessageHeader vossekHeader = record.header;
  gate::MessageText vossekText(text);
  const bool vossekWrites = vossek::remapReply(vossekHeader, vossekText, vossekSettings);
  const std::string vossekResult(vossekText.view());
  checkVossek(record.header, text, vossekHeader, vossekResult, vossekWrites, vossekSettings);
  check(vossek::mayTake(record.header) || !vossekWrites, "vossek's header test ruled out a message it takes");

  // Running the rules on their own output, as the next run reads it back,
  // changes nothing and logs nothing; nor does it write, so that the white
  // space trimmed from the text's end stays in the file.
  if (outcome.rewrite) {
    gate::MessageHeader again = zandrelHeader;
    gate::MessageText againText = zandrelText;
    gate::trimText(againText);
    const std::string written(againText.view());
    const zandrel::RemapOutcome second = zandrel::remapMessage(again, againText, zandrelSettings);
    check(again == zandrelHeader && againText == written && second.lines.empty() && !second.rewrite,
          "zandrel changed a message it had remapped");
  }
  if (vossekWrites) {
    gate::MessageHeader again = vossekHeader;
    gate::MessageText againText = vossekText;
    gate::trimText(againText);
    const std::string written(againText.view());
    vossek::remapReply(again, againText, vossekSettings);
    check(again == vossekHeader && againText == written, "vossek changed a message it had remapped");
  }

  // Both results go over the same file in turn, the second over the first.
  if (outcome.rewrite) writeAndCheck(base, path, zandrelHeader, zandrelResult);
  if (vossekWrites) writeAndCheck(base, path, vossekHeader, vossekResult);
  return 0;
}
