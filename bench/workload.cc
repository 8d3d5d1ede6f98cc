/*
 * Generates numbered message files from a seed, then works out in memory what a run over them has
 * to read, write and print. writeWorkload gives each message a generator of its own, draws a kind,
 * has netmailMessage or newsgroupMessage fill header and body to suit, and writes the pair to
 * disk. The order of the draws is part of the result: one draw added or moved changes what that
 * message's generator yields afterwards. planZandrel and planVossek read the config and the
 * messages back from the workload directory, so writeWorkload must have filled it first. They
 * apply the real rule functions to each message and record the outcome as one plan entry per file
 * present.
 */
#include "workload.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string_view>

#include "gatecommon/files/config.h"
#include "gatecommon/files/message_base.h"
#include "gatecommon/format/message_header.h"
#include "vossek/reply_remap.h"
#include "vossek/settings.h"
#include "zandrel/remap_line.h"
#include "zandrel/rules.h"
#include "zandrel/trace_lines.h"

namespace bench {
namespace fs = std::filesystem;

// A splitmix64 step: the state advances by a fixed odd constant and the shifts and multiplications
// scramble a copy of it. The state itself is never scrambled, so any starting value works, zero
// included.
std::uint64_t Rng::next() {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// n must be positive: zero would divide by zero, and a negative n would turn into a huge unsigned
// divisor. The result runs from 0 to n - 1.
int Rng::below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
// Both ends can be drawn: between(10, 28) is 10 + below(19), so 10 to 28. high must not be less
// than low.
int Rng::between(int low, int high) { return low + below(high - low + 1); }
// below(100) gives 0 to 99, so 0 percent is never true and 100 percent always is.
bool Rng::chance(int percent) { return below(100) < percent; }

const char* kindName(Kind kind) {
  // Indexed by the value of the kind, so the strings must stand in the order of the enum. One
  // string too few would still compile and leave a null pointer at the end.
  static constexpr std::array<const char*, kindCount> names = {"inbound from Uucp",
                                                               "inbound, address too long",
                                                               "outbound to Internet",
                                                               "outbound to UUCP path",
                                                               "to Uucp",
                                                               "local, no rule",
                                                               "already Sent",
                                                               "over maxsize",
                                                               "posted by gateway",
                                                               "from other systems",
                                                               "own, no From: line"};
  return names[static_cast<std::size_t>(kind)];
}

namespace {

// These two nodes must match the aka lines in configText. Were they to differ, messages built as
// our own would come from a node the config does not list.
constexpr std::int16_t primaryNet = 250, primaryNode = 12;
constexpr std::int16_t secondNet = 2500, secondNode = 99;

constexpr std::array<std::string_view, 24> syllables = {"ba",  "ke",  "lo",  "mi",  "nu",  "ra",  "se",  "ti",
                                                        "vo",  "zu",  "gar", "den", "mor", "pla", "tre", "qui",
                                                        "sto", "wel", "fid", "net", "an",  "er",  "is",  "ong"};
constexpr std::array<std::string_view, 16> firstNames = {"Anna",  "Bernd", "Carla", "Dirk", "Eva",   "Frank",
                                                         "Greta", "Hans",  "Ines",  "Jan",  "Karin", "Lutz",
                                                         "Maria", "Nils",  "Olga",  "Peter"};
constexpr std::array<std::string_view, 16> lastNames = {"Berg",   "Claes",   "Dahl",     "Ekberg", "Falk", "Gross",
                                                        "Holm",   "Iversen", "Jansen",   "Krause", "Lund", "Moeller",
                                                        "Nyberg", "Olsen",   "Petersen", "Quist"};
constexpr std::array<std::string_view, 6> topLevels = {"com", "org", "net", "de", "uk", "nl"};

// One to four syllables of two or three letters, so 2 to 12 characters, all lower case. The length
// limits and the capital letter further down build on that.
std::string word(Rng& rng) {
  std::string w;
  const int parts = rng.between(1, 4);
  for (int i = 0; i < parts; ++i) w += syllables[static_cast<std::size_t>(rng.below(syllables.size()))];
  return w;
}

std::string personName(Rng& rng) {
  return std::string(firstNames[static_cast<std::size_t>(rng.below(firstNames.size()))]) + ' ' +
         std::string(lastNames[static_cast<std::size_t>(rng.below(lastNames.size()))]);
}

// user@host.tld of at most 35 characters, sometimes with capitals.
std::string internetAddress(Rng& rng) {
  std::string address;
  // The longest draw, 12 + 1 + 12 + 1 + 12 + 1 + 3 = 42 characters, is over the limit, so the
  // address is drawn anew until it fits. Cutting it instead would damage the host name.
  do {
    address = word(rng);
    if (rng.chance(50)) address += '.' + word(rng);
    address += '@' + word(rng) + '.' + std::string(topLevels[static_cast<std::size_t>(rng.below(topLevels.size()))]);
  } while (address.size() > gate::maxNameLength);
  // The arithmetic holds because an address starts with a word, and so with a lower case letter.
  if (rng.chance(20)) address[0] = static_cast<char>(address[0] - 'a' + 'A');
  return address;
}

// One too long for a From name: a long local part at a deep host name.
std::string longInternetAddress(Rng& rng) {
  // The shortest draw has only 31 characters, so the fixed parts alone do not make it too long.
  // The loop then puts words in front, which lengthens the local part and leaves the host name
  // whole.
  std::string address =
      word(rng) + '.' + word(rng) + '.' + word(rng) + "@mail." + word(rng) + '.' + word(rng) + ".example.org";
  while (address.size() <= gate::maxNameLength) address.insert(0, word(rng) + '-');
  return address;
}

std::string bangPath(Rng& rng) {
  std::string path = word(rng) + '!' + word(rng);
  if (rng.chance(50)) path += '!' + word(rng);
  // Three words of 12 letters and two marks make 38 characters, so a long path may lose the end of
  // its last word here.
  return path.substr(0, gate::maxNameLength);
}

// Somebody else's node; never one of ours.
void otherNode(Rng& rng, std::int16_t& net, std::int16_t& node) {
  // The range starts just above primaryNet and ends far below secondNet, so whatever node is
  // drawn, the pair cannot be one of ours.
  net = static_cast<std::int16_t>(rng.between(251, 290));
  node = static_cast<std::int16_t>(rng.between(1, 300));
}

void ownNode(Rng& rng, std::int16_t& net, std::int16_t& node) {
  const bool primary = rng.chance(80);
  net = primary ? primaryNet : secondNet;
  node = primary ? primaryNode : secondNode;
}

void setText(std::array<char, 72>& field, std::string_view text) {
  // The field is cleared first and at most 71 bytes are copied, so a NUL always ends the text and
  // nothing stale follows it.
  field.fill('\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), field.size() - 1));
}

gate::MessageHeader baseHeader(Rng& rng) {
  gate::MessageHeader h;
  setText(h.subject, "Re: " + word(rng) + ' ' + word(rng) + ' ' + word(rng));
  // Every number is drawn from 10 upwards and so has two digits, which keeps the date at 19
  // characters without any padding.
  const std::string date = std::to_string(rng.between(10, 28)) + " Dec 26  " + std::to_string(rng.between(10, 23)) +
                           ':' + std::to_string(rng.between(10, 59)) + ":00";
  std::memcpy(h.dateTime.data(), date.data(), std::min(date.size(), h.dateTime.size() - 1));
  h.destZone = 2;
  h.origZone = 2;
  h.cost = static_cast<std::int16_t>(rng.below(3));
  h.replyTo = static_cast<std::int16_t>(rng.chance(30) ? rng.between(1, 30000) : 0);
  h.attribute = 0x0001;  // Private
  return h;
}

// Mostly 0.5 to 4 KB, skewed to the small end; a tail up to 16 KB. Or all
// about as long as the settings say.
std::size_t bodySize(Rng& rng, std::size_t bodyBytes) {
  if (bodyBytes > 0) {
    // The spread is a twentieth either way: 2000 gives 1900 to 2100. Below 20 the division yields
    // 0 and the size is exact.
    const int spread = static_cast<int>(bodyBytes / 20);
    return static_cast<std::size_t>(
        rng.between(static_cast<int>(bodyBytes) - spread, static_cast<int>(bodyBytes) + spread));
  }
  // The product of two even draws leans to the small end: 1792 and 1792 give 512 + 896 = 1408, and
  // only two draws of 3584 reach 4096. The largest product, about 12.8 million, fits an int.
  if (rng.below(1000) < 853) return static_cast<std::size_t>(512 + rng.below(3585) * rng.below(3585) / 3584);
  // The other 147 in a thousand make the tail. It stops 400 short of benchMaxsize because the
  // closing lines and the ending come on top of the size asked for.
  return static_cast<std::size_t>(rng.between(4097, benchMaxsize - 400));
}

std::string_view lineEnd(bool crlf) { return crlf ? std::string_view("\r\n") : std::string_view("\r"); }

// Fills lines word by word until the paragraph has at least the bytes asked for; it passes them by
// little more than a word and its line ends. The width is drawn once, so one paragraph keeps one
// margin.
std::string wrappedParagraph(Rng& rng, std::size_t bytes, std::string_view prefix, std::string_view eol) {
  std::string out;
  std::string line(prefix);
  const std::size_t width = static_cast<std::size_t>(rng.between(60, 76));
  while (out.size() + line.size() < bytes) {
    const std::string w = word(rng);
    // The 1 stands for the blank before the word. It is counted for the first word of a line too,
    // though none is written there. The callers' prefixes have at most 5 characters and words at
    // most 12, so against a width of 60 or more a first word always fits and no line holds a bare
    // prefix.
    if (line.size() + w.size() + 1 > width) {
      out += line;
      out += eol;
      line = prefix;
    }
    if (line.size() > prefix.size()) line += ' ';
    line += w;
  }
  out += line;
  out += eol;
  return out;
}

// A paragraph written without line breaks, as some editors store them.
std::string longLine(Rng& rng, std::size_t bytes, std::string_view eol) {
  // Only the end of the paragraph gets a line end. The double blanks and the punctuation vary what
  // stands where a wrap may have to break.
  std::string line;
  while (line.size() < bytes) {
    if (!line.empty()) line += rng.chance(3) ? "  " : " ";
    line += word(rng);
    if (rng.chance(8)) line += rng.chance(50) ? "," : ".";
  }
  line += eol;
  return line;
}

// What follows the text in some files: trailing blanks and empty lines, or a
// NUL and the remains of a longer earlier text.
std::string ending(Rng& rng, bool crlf) {
  // One draw decides: 10 in a hundred get blanks and empty lines, 8 get the NUL with leftovers,
  // and 82 end cleanly. The NUL is built by count, since a literal holding just a NUL would append
  // nothing.
  const int pick = rng.below(100);
  if (pick < 10) return std::string(lineEnd(crlf)) + "   " + std::string(lineEnd(crlf)) + '\t';
  if (pick < 18)
    return std::string(1, '\0') + wrappedParagraph(rng, static_cast<std::size_t>(rng.between(20, 300)), "", "\r");
  return "";
}

std::string headerBlock(Rng& rng, const std::string& from, std::string_view eol) {
  std::string block;
  block += "From: " + from;
  block += eol;
  block += "To: " + word(rng) + '@' + word(rng) + ".org";
  block += eol;
  block += "Date: Tue, 22 Dec 2026 09:" + std::to_string(rng.between(10, 59)) + ":00 +0100";
  block += eol;
  block += "Message-ID: <" + word(rng) + '.' + std::to_string(rng.next() % 100000) + '@' + word(rng) + ".net>";
  block += eol;
  // The second line end makes the empty line that closes the header block.
  block += eol;
  return block;
}

std::string kludges(Rng& rng, std::int16_t net, std::int16_t node, std::string_view eol) {
  char buffer[96];
  // The hex escape stops at the M because that is no hex digit; a tag starting with A to F would
  // be swallowed into it. The mask keeps the id to 32 bits, so it prints as exactly eight digits.
  std::snprintf(buffer, sizeof buffer, "\x01MSGID: 2:%d/%d %08llx", net, node,
                static_cast<unsigned long long>(rng.next() & 0xFFFFFFFFULL));
  std::string k = buffer;
  k += eol;
  k += "\x01PID: Blue Quill 2.10";
  k += eol;
  return k;
}

// Header and body stay apart until writeMessageFile, so the attribute bits can still be changed
// once the body is composed.
struct Generated {
  gate::MessageHeader header;
  std::string body;
};

// The parts every kind shares: kludges, an optional header block, the text
// and what may trail it.
std::string composeBody(Rng& rng, std::int16_t net, std::int16_t node, const std::string* fromAddress, bool longLines,
                        std::size_t size) {
  // Sets the line ends of the kludges, the header block and the ending. messageText makes its own
  // choice for the text, so one body can mix both styles.
  const bool crlf = rng.chance(30);
  std::string body = kludges(rng, net, node, lineEnd(crlf));
  if (fromAddress) body += headerBlock(rng, *fromAddress, lineEnd(crlf));
  // Kludges and header block count towards the size. If they already reach it the text is left
  // out, and the comparison keeps the unsigned subtraction from wrapping around.
  if (size > body.size()) body += messageText(rng, size - body.size(), longLines);
  body += ending(rng, crlf);
  return body;
}

// The bounds are running totals out of 1000, so each share is the distance to the bound before:
// inbound is 433 - 103 = 330, or 33 percent. A pick of 440 gives inboundLongAddr. Changing one
// share means moving every bound after it; local takes what is left, 307.
Kind netmailKind(Rng& rng) {
  const int pick = rng.below(1000);
  if (pick < 3) return Kind::oversize;
  if (pick < 103) return Kind::sent;
  if (pick < 433) return Kind::inbound;
  if (pick < 443) return Kind::inboundLongAddr;
  if (pick < 593) return Kind::outboundInternet;
  if (pick < 633) return Kind::outboundUucp;
  if (pick < 693) return Kind::toGateway;
  return Kind::local;
}

// Running totals as in netmailKind: 3 oversize, 50 sent, 300 from the gateway, 40 of our own
// without a From: line, and the remaining 607 from other systems.
Kind newsgroupKind(Rng& rng) {
  const int pick = rng.below(1000);
  if (pick < 3) return Kind::oversize;
  if (pick < 53) return Kind::sent;
  if (pick < 353) return Kind::newsFromGateway;
  if (pick < 393) return Kind::newsOwnNoFrom;
  return Kind::newsLocal;
}

Generated netmailMessage(Rng& rng, Kind kind, std::size_t bodyBytes) {
  Generated g{baseHeader(rng), {}};
  gate::MessageHeader& h = g.header;
  std::size_t size = bodySize(rng, bodyBytes);
  // Replaces the size drawn before, whatever bodyBytes says. composeBody never returns less than
  // the size it is given, so the body is sure to exceed benchMaxsize.
  if (kind == Kind::oversize) size = static_cast<std::size_t>(rng.between(benchMaxsize + 1, 40000));
  const bool longLines = rng.chance(35);
  // kind is what the caller counts, shape is how the message is laid out. They differ for sent and
  // oversize, which are states a message of ordinary layout can be in.
  Kind shape = kind;
  if (kind == Kind::sent || kind == Kind::oversize) {
    constexpr std::array<Kind, 4> shapes = {Kind::inbound, Kind::outboundInternet, Kind::toGateway, Kind::local};
    shape = shapes[static_cast<std::size_t>(rng.below(shapes.size()))];
  }
  // Mail a rule would take is told when it is over maxsize, and the run
  // ends with status 4; the bench's runs must end with 0.
  if (kind == Kind::oversize) shape = Kind::local;
  std::string from;
  switch (shape) {
    case Kind::inbound:
    case Kind::inboundLongAddr:
      gate::setFieldText(h.fromUserName, rng.chance(85) ? "Uucp" : "UUCP");
      gate::setFieldText(h.toUserName, personName(rng));
      // The origin chosen here goes into both the header and the MSGID kludge, so the two agree.
      ownNode(rng, h.origNet, h.origNode);
      h.destNet = primaryNet;
      h.destNode = primaryNode;
      h.attribute |= 0x0100 | (rng.chance(10) ? 0x0002 : 0);  // Local, sometimes Crash
      from = shape == Kind::inbound ? internetAddress(rng) : longInternetAddress(rng);
      g.body = composeBody(rng, h.origNet, h.origNode, &from, longLines, size);
      break;
    case Kind::outboundInternet:
    case Kind::outboundUucp:
    case Kind::toGateway:
      gate::setFieldText(h.fromUserName, personName(rng));
      gate::setFieldText(h.toUserName, shape == Kind::outboundInternet ? internetAddress(rng)
                                       : shape == Kind::outboundUucp   ? bangPath(rng)
                                                                       : std::string("Uucp"));
      if (rng.chance(60))
        ownNode(rng, h.origNet, h.origNode);
      else
        otherNode(rng, h.origNet, h.origNode);
      ownNode(rng, h.destNet, h.destNode);
      h.attribute |= 0x0100 | 0x0080;  // Local, KillSent
      g.body = composeBody(rng, h.origNet, h.origNode, nullptr, longLines, size);
      // The line goes in front of the kludges and always ends in a bare carriage return, whatever
      // line ends the rest of the body uses.
      if (shape == Kind::toGateway) g.body.insert(0, "To: " + internetAddress(rng) + "\r");
      break;
    default:
      gate::setFieldText(h.fromUserName, personName(rng));
      gate::setFieldText(h.toUserName, personName(rng));
      // The origin is never ours, while the destination is ours half of the time, so mail for our
      // own node is among these too.
      otherNode(rng, h.origNet, h.origNode);
      if (rng.chance(50))
        ownNode(rng, h.destNet, h.destNode);
      else
        otherNode(rng, h.destNet, h.destNode);
      g.body = composeBody(rng, h.origNet, h.origNode, nullptr, longLines, size);
      break;
  }
  // Tests kind and not shape, as shape no longer tells that the message is a sent one.
  if (kind == Kind::sent) h.attribute |= gate::attribute::sent;
  return g;
}

Generated newsgroupMessage(Rng& rng, Kind kind, std::size_t bodyBytes) {
  Generated g{baseHeader(rng), {}};
  gate::MessageHeader& h = g.header;
  std::size_t size = bodySize(rng, bodyBytes);
  if (kind == Kind::oversize) size = static_cast<std::size_t>(rng.between(benchMaxsize + 1, 40000));
  const bool longLines = rng.chance(40);
  gate::setFieldText(h.toUserName, "All");
  Kind shape = kind;
  // A sent article is laid out half the time as one from the gateway and half the time as one from
  // another system.
  if (kind == Kind::sent || kind == Kind::oversize) shape = rng.chance(50) ? Kind::newsFromGateway : Kind::newsLocal;
  // As in netmail: a reply over maxsize would be told (status 4); an
  // article that would only be wrapped is not.
  if (kind == Kind::oversize) shape = Kind::newsLocal;
  std::string from;
  switch (shape) {
    case Kind::newsFromGateway:
      gate::setFieldText(h.fromUserName, "Uucp");
      ownNode(rng, h.origNet, h.origNode);
      // Long addresses have no kind of their own here: about 8 in a hundred gateway articles carry
      // one and are counted as newsFromGateway.
      from = rng.chance(8) ? longInternetAddress(rng) : internetAddress(rng);
      g.body = composeBody(rng, h.origNet, h.origNode, &from, longLines, size);
      break;
    case Kind::newsOwnNoFrom:
      gate::setFieldText(h.fromUserName, personName(rng));
      // One of our nodes as the origin, but no From: line in the body: this sets the kind apart
      // from newsFromGateway, which has both.
      ownNode(rng, h.origNet, h.origNode);
      g.body = composeBody(rng, h.origNet, h.origNode, nullptr, longLines, size);
      break;
    default:
      gate::setFieldText(h.fromUserName, personName(rng));
      otherNode(rng, h.origNet, h.origNode);
      g.body = composeBody(rng, h.origNet, h.origNode, nullptr, longLines, size);
      break;
  }
  if (kind == Kind::sent) h.attribute |= gate::attribute::sent;
  return g;
}

// The encoded header and the body follow each other with nothing between or after them. An
// existing file of that name is replaced.
void writeMessageFile(const fs::path& path, const Generated& message) {
  const gate::HeaderBytes header = gate::encodeHeader(message.header);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(message.body.data(), static_cast<std::streamsize>(message.body.size()));
  // One check covers the opening and both writes, because a stream that has failed stays failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Each message has a generator of its own, so that message n is the same
// whatever the count.
Rng messageRng(std::uint64_t seed, int number, std::uint64_t stream) {
  // The stream number sits in the upper half, so message 5 of netmail and message 5 of the
  // newsgroup start from different values. Passing the mix through next() once scatters the
  // starting states of neighbouring numbers.
  Rng mix{seed ^ (stream << 32) ^ static_cast<std::uint64_t>(number) * 0xD1B54A32D192ED03ULL};
  return Rng{mix.next()};
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators take the bytes as they are; formatted input would skip white space and
  // line ends.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

gate::GatewayConfig workloadConfig(const fs::path& workload) {
  return gate::parseConfig(readWholeFile(workload / "zandrel.cfg"));
}

// A run that writes only what changes leaves a message alone whose file
// already starts with the image the rules made.
bool imageChanges(gate::MessageInHand& message) { return gate::previewWrite(message).changesFile; }

// The length grows with the digits of the number: message 12 with 4 blanks counts 2 + 2 + 4 = 8
// bytes, message 7 one less.
std::int32_t progressBytes(int number, int blanks) {
  return static_cast<std::int32_t>(2 + std::to_string(number).size() + static_cast<std::size_t>(blanks));
}

}  // namespace

std::string configText() {
  // The aka lines repeat primaryNet, primaryNode, secondNet and secondNode. maxsize has to agree
  // with benchMaxsize, from which the generator draws its sizes, or the oversize kind would no
  // longer match its name.
  return "; the bench's gateway: two addresses, the default size limit\r\n"
         "uname     benchgate\r\n"
         "mail      netmail\r\n"
         "log       zandrel.log\r\n"
         "gatename  Usenet\r\n"
         "aka       2:250/12@fidonet\r\n"
         "aka       2:2500/99\r\n"
         "maxsize   16384\r\n";
}

// Appends paragraphs until the size is reached and then the two closing lines, so the result is
// always longer than asked and a caller needing an exact length must cut it. A size of 0 gives the
// closing lines alone.
std::string messageText(Rng& rng, std::size_t size, bool longLines) {
  const bool crlf = rng.chance(30);
  const std::string_view eol = lineEnd(crlf);
  std::string text;
  while (text.size() < size) {
    // The loop condition keeps this above zero. Capping each paragraph with it holds the last one
    // close to the size.
    const std::size_t left = size - text.size();
    const int pick = rng.below(100);
    // With longLines the shares are 40 long lines, 15 quotes and 45 plain paragraphs. Without it
    // the picks below 40 fall through to the next branch, which makes 55 quotes and 45 plain ones.
    if (longLines && pick < 40) {
      text += longLine(rng, std::min<std::size_t>(left, static_cast<std::size_t>(rng.between(150, 900))), eol);
    } else if (pick < 55) {
      const std::string initials = {static_cast<char>('A' + rng.below(26)), static_cast<char>('A' + rng.below(26))};
      text += wrappedParagraph(rng, std::min<std::size_t>(left, static_cast<std::size_t>(rng.between(60, 300))),
                               " " + initials + "> ", eol);
    } else {
      text +=
          wrappedParagraph(rng, std::min<std::size_t>(left, static_cast<std::size_t>(rng.between(100, 600))), "", eol);
    }
    // Puts an empty line after each paragraph.
    text += eol;
  }
  text += "--- Blue Quill 2.10";
  text += eol;
  text += " * Origin: " + word(rng) + " BBS (2:" + std::to_string(rng.between(251, 290)) + '/' +
          std::to_string(rng.between(1, 300)) + ')';
  text += eol;
  return text;
}

// Directories that exist are kept and files of the same number are overwritten, but nothing is
// deleted. A count of 0 leaves just the config and the two directories.
WorkloadSummary writeWorkload(const fs::path& out, const WorkloadSettings& fields) {
  WorkloadSummary summary;
  fs::create_directories(out / "netmail");
  fs::create_directories(out / "newsgroup");
  {
    std::ofstream cfg(out / "zandrel.cfg", std::ios::binary | std::ios::trunc);
    cfg << configText();
    if (!cfg) throw std::runtime_error("cannot write " + (out / "zandrel.cfg").string());
  }
  for (int n = 1; n <= fields.count; ++n) {
    // Stream 1 is netmail and stream 2, below, the newsgroup. The kind must be drawn before the
    // message, as both come from the same generator.
    Rng rng = messageRng(fields.seed, n, 1);
    const Kind kind = netmailKind(rng);
    const Generated message = netmailMessage(rng, kind, fields.bodyBytes);
    writeMessageFile(out / "netmail" / (std::to_string(n) + ".MSG"), message);
    ++summary.netmailKinds[static_cast<std::size_t>(kind)];
    summary.netmailBytes += gate::headerSize + message.body.size();
  }
  for (int n = 1; n <= fields.count; ++n) {
    Rng rng = messageRng(fields.seed, n, 2);
    const Kind kind = newsgroupKind(rng);
    const Generated message = newsgroupMessage(rng, kind, fields.bodyBytes);
    writeMessageFile(out / "newsgroup" / (std::to_string(n) + ".MSG"), message);
    ++summary.newsgroupKinds[static_cast<std::size_t>(kind)];
    summary.newsgroupBytes += gate::headerSize + message.body.size();
  }
  return summary;
}

Plan planZandrel(const fs::path& workload) {
  // The config is parsed from the workload's own file, so the plan follows what is on disk. It is
  // moved into settings below and has to be read from there afterwards.
  gate::GatewayConfig config = workloadConfig(workload);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const zandrel::ZandrelSettings settings{std::move(config), zandrel::RunOptions{}, zandrel::formatRunStamp(local)};

  gate::MessageBase base;
  // The config must name a message directory, since its value is taken as present. The path is
  // resolved against the workload, not the working directory.
  base.messageDirectory = (workload / *settings.config.messageDirectory).string();
  base.maxsize = settings.config.maxsize;
  (void)gate::scanMessageDir(base);
  Plan plan;
  plan.closingConsoleBytes = 1;  // the final line feed
  gate::MessageInHand message;
  for (int n = base.firstNumber; n <= base.highestNumber; ++n) {
    // Numbers may have gaps; a number without a file gets no entry in the plan.
    if (!base.presenceTable[static_cast<std::size_t>(n)]) continue;
    // Starts out as refused, and stays so with just its progress bytes when readMessage returns
    // false.
    PlanEntry entry{n, Action::refuse, 0, progressBytes(n, 4), 0};
    if (gate::readMessage(base, n, message)) {
      entry.action = Action::read;
      // The rules work on the message in hand, so this must come before imageChanges and before
      // the image size is taken.
      const zandrel::RemapOutcome outcome = zandrel::remapMessage(message.header(), message.text(), settings);
      for (const zandrel::RemapLine& line : outcome.lines) {
        const auto size = static_cast<std::int32_t>(zandrel::formatRemapLine(line).size());
        // Each line counts its own length for the log and one byte more for the console: a line of
        // 60 bytes adds 60 and 61. Lines count even when the message is not rewritten.
        entry.logBytes += size;
        entry.consoleBytes += 1 + size;  // behind a carriage return
      }
      // Both must hold: the rules ask for a rewrite, and the result differs from what the file
      // already has. Otherwise the entry remains a plain read.
      if (outcome.rewrite && imageChanges(message)) {
        entry.action = Action::readWrite;
        entry.imageSize = static_cast<std::int32_t>(gate::headerSize + message.text().size() + 1);
      }
    }
    plan.entries.push_back(entry);
  }
  return plan;
}

// The same walk as planZandrel over the newsgroup directory, whose name is fixed here and not
// taken from the config. No log bytes are added and the progress text has no blanks.
Plan planVossek(const fs::path& workload) {
  gate::GatewayConfig config = workloadConfig(workload);
  // Only the aka list is moved out, so config.maxsize can still be read below.
  const vossek::VossekSettings settings{std::move(config.akaList), std::nullopt};
  gate::MessageBase base;
  base.messageDirectory = (workload / "newsgroup").string();
  base.maxsize = config.maxsize;
  (void)gate::scanMessageDir(base);
  Plan plan;
  plan.closingConsoleBytes = 16;  // a carriage return, 14 blanks, a line feed
  gate::MessageInHand message;
  for (int n = base.firstNumber; n <= base.highestNumber; ++n) {
    if (!base.presenceTable[static_cast<std::size_t>(n)]) continue;
    PlanEntry entry{n, Action::refuse, 0, progressBytes(n, 0), 0};
    if (gate::readMessage(base, n, message)) {
      entry.action = Action::read;
      if (vossek::remapReply(message.header(), message.text(), settings) && imageChanges(message)) {
        entry.action = Action::readWrite;
        // Taken after remapReply, so it counts the text as the rule left it.
        entry.imageSize = static_cast<std::int32_t>(gate::headerSize + message.text().size() + 1);
      }
    }
    plan.entries.push_back(entry);
  }
  return plan;
}

}  // namespace bench
