/*
 * Sets up a mail system as a tree of directories and settings files, runs the tosser and the
 * gateway program on it, and reads back what they left. A TosserSystem carries only paths; the
 * state is on disk, so calls affect each other through the files they leave. A system has to be
 * made first; then packets or messages are placed, toss, scan or gatewayToss run, and the results
 * are read. Reading removes nothing, while gatewayToss deletes each packet it has fed with
 * success.
 */
#include "roundtrip/tosser.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace roundtrip {
namespace {

namespace fs = std::filesystem;

// tolower is defined only for unsigned char values and EOF, so a byte from 0x80 up, negative where
// char is signed, needs the cast first.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The tosser's settings, with NOROUTE for tossing only: it holds for the
// scan as well, which would then file mail for other systems here instead
// of sending it to the uplink. `filter` goes in as it stands.
std::string crashmailConfig(const TosserSystem& s, bool forTossing, bool withGateway, bool noroute = true,
                            std::string_view filter = {}) {
  auto quoted = [](const fs::path& p) { return std::string("\"").append(p.string()).append("\""); };
  std::string c;
  c += "SYSOP \"Sysop\"\n";
  c += "LOGFILE " + quoted(s.root / "crashmail.log") + "\n";
  c += "LOGLEVEL 3\n";
  c += "DUPEFILE " + quoted(s.root / "crashmail.dupes") + " 200\n";
  c += "DUPEMODE IGNORE\n";
  c += "DEFAULTZONE 2\n";
  c += "INBOUND " + quoted(s.inbound) + "\n";
  c += "OUTBOUND " + quoted(s.outbound) + "\n";
  c += "TEMPDIR " + quoted(s.temp) + "\n";
  c += "CREATEPKTDIR " + quoted(s.temp) + "\n";
  c += "PACKETDIR " + quoted(s.packets) + "\n";
  c += "STATSFILE " + quoted(s.root / "crashmail.stats") + "\n";
  if (forTossing && noroute) c += "NOROUTE\n";
  c += "MSG_HIGHWATER\n";
  c += "AKA 2:250/12.0\nDOMAIN \"FidoNet\"\n";
  c += "AKA 2:251/99.0\nDOMAIN \"FidoNet\"\n";
  c += "NODE 2:250/99.0 \"\" \"\"\n";
  if (withGateway) {
    // The catch-all route below matches 2:250/13 as well, so the gateway's narrower pattern stands
    // ahead of it.
    c += "NODE 2:250/13.0 \"\" \"\"\n";
    c += "ROUTE \"2:250/13.*\" \"2:250/13.0\" 2:250/12.0\n";
  }
  c += "ROUTE \"*:*/*.*\" \"2:250/99.0\" 2:250/12.0\n";
  // This has to be empty or end in a newline, or its last line would run into the NETMAIL line;
  // setTossFilter sees to that.
  c += filter;
  c += "NETMAIL \"NETMAIL\" 2:250/12.0 MSG " + quoted(s.netmail) + "\n";
  c += "AREA \"BAD\" 2:250/12.0 MSG " + quoted(s.bad) + "\n";
  c += "AREA \"GATE.NEWS\" 2:250/12.0 MSG " + quoted(s.news) + "\nEXPORT %2:250/99.0\n";
  c += "AREA \"GATE.GROUP\" 2:250/12.0 MSG " + quoted(s.group) + "\nEXPORT %2:250/99.0\n";
  return c;
}

testsupport::ProgramResult runCrashmail(const TosserSystem& s, const fs::path& config,
                                        std::vector<std::string> command) {
  std::vector<std::string> args{"SETTINGS", config.string()};
  args.insert(args.end(), command.begin(), command.end());
  return testsupport::runProgram({s.crashmail.string(), args, s.root, {{"PATH", "/usr/bin:/bin"}}, 60});
}

// The number a message file name gives: leading digits, then ".msg" in any case.
std::optional<int> messageNumber(const std::string& name) {
  // The index of the first non-digit is also the count of leading digits. "12.MSG" gives 2, and
  // the rest matches ".msg" once lowered, so the result is 12. "abc.msg" gives 0, "123" gives npos
  // and "1.msg.bak" leaves too long a rest: none of them has a number. stoi throws if the digits
  // exceed an int.
  const std::size_t digits = name.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos || lowered(name.substr(digits)) != ".msg") return std::nullopt;
  return std::stoi(name.substr(0, digits));
}

// The outbound's name for a node's packets: its net and node in hex.
std::string outboundName(const FidoAddress& node) {
  // Four hex digits each: 2:250/99 becomes "00fa0063" and 2:250/13 "00fa000d". The step through
  // uint16_t keeps a negative number from widening to eight digits.
  char name[16];
  std::snprintf(name, sizeof name, "%04x%04x", static_cast<unsigned>(static_cast<std::uint16_t>(node.net)),
                static_cast<unsigned>(static_cast<std::uint16_t>(node.node)));
  return name;
}

bool isUnpackedNetmail(const fs::path& p) {
  const std::string ext = lowered(p.extension().string());
  return ext == ".out" || ext == ".cut" || ext == ".hut" || ext == ".dut";
}

std::vector<fs::path> filesIn(const fs::path& directory) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(directory))
    if (e.is_regular_file()) files.push_back(e.path());
  // A directory iterator promises no order. Sorting by path makes runs repeatable and gives
  // exportedPackets and gatewayToss their order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::optional<fs::path> findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // Without a colon the count is npos, and substr then takes all that is left, so the last entry
    // needs no case of its own.
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // A shell reads an empty entry as the current directory; here it is skipped, so "/a::/b" tries
    // just /a and /b.
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    // A directory of PATH this user may not search holds nothing for it.
    std::error_code unusable;
    // Both tests are needed: a directory can pass the X_OK check too, since there the bit means
    // that it may be searched.
    if (fs::is_regular_file(candidate, unusable) && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The part both kinds of system share. The paths are filled in before the configurations are
// written, because crashmailConfig reads them from `s`. The gateway's configuration gets just its
// path here; the callers write its contents, which differ.
TosserSystem layOut(const fs::path& crashmail, const fs::path& root, bool withGateway) {
  TosserSystem s;
  s.crashmail = crashmail;
  s.root = root;
  s.inbound = root / "inbound";
  s.outbound = root / "outbound";
  s.packets = root / "packets";
  s.temp = root / "temp";
  s.netmail = root / "netmail";
  s.news = root / "news";
  s.group = root / "group";
  s.bad = root / "bad";
  for (const fs::path& d : {s.inbound, s.outbound, s.packets, s.temp, s.netmail, s.news, s.group, s.bad})
    fs::create_directory(d);
  s.tossConfig = root / "toss.prefs";
  s.scanConfig = root / "scan.prefs";
  s.gatewayConfig = root / "zandrel.cfg";
  testsupport::writeFile(s.tossConfig, crashmailConfig(s, true, withGateway));
  testsupport::writeFile(s.scanConfig, crashmailConfig(s, false, withGateway));
  return s;
}

// Leaves iftoss empty, which setTossFilter later takes as the sign that there is no gateway node.
TosserSystem makeTosserSystem(const fs::path& crashmail, const fs::path& root) {
  TosserSystem s = layOut(crashmail, root, false);
  testsupport::writeFile(s.gatewayConfig,
                         "uname ravenhill\n"
                         "mail netmail\n"
                         "log zandrel.log\n"
                         "gatename Gateway\n"
                         "aka 2:250/12@fidonet\n"
                         "aka 2:251/99\n");
  return s;
}

TosserSystem makeGatewaySystem(const fs::path& crashmail, const fs::path& iftoss, const fs::path& root,
                               std::string_view gatename) {
  TosserSystem s = layOut(crashmail, root, true);
  // The gateway's node first: what zandrel readdresses to the gate name goes
  // there.
  testsupport::writeFile(s.gatewayConfig, std::string("uname ravenhill\nmail netmail\nlog zandrel.log\ngatename ")
                                              .append(gatename)
                                              .append("\naka 2:250/13@fidonet\naka 2:250/12\naka 2:251/99\n"));
  s.iftoss = iftoss;
  s.iftossConfig = root / "ifmail.config";
  s.delivered = root / "delivered";
  const fs::path spool = root / "ifmail";
  for (const fs::path& d : {s.delivered, spool}) fs::create_directory(d);
  // The stand-in sendmail: each mail as two files, its arguments one a line
  // and its message.
  const fs::path sendmail = root / "sendmail";
  // mktemp gives each mail a name of its own, and the arguments go to that name plus ".args", the
  // pair that deliveredMail puts together again. The names are random, so their sorted order says
  // nothing about the order of delivery.
  testsupport::writeFile(sendmail, std::string("#!/bin/sh\nmail=$(mktemp \"")
                                       .append(s.delivered.string())
                                       .append("/mail.XXXXXX\") || exit 75\n"
                                               "printf '%s\\n' \"$@\" >\"$mail.args\"\n"
                                               "cat >\"$mail\"\n"));
  // The script is run by its path, which takes the execute bit.
  fs::permissions(sendmail, fs::perms::owner_all);
  // Everything iftoss reads or writes stays under the scratch directory.
  // magicname: iftoss takes the "To:" line of a netmail as its recipient
  // only when the To name is this one.
  const std::string dir = spool.string() + "/";
  std::string config;
  const auto setting = [&config](std::string_view key, std::string_view value) {
    config.append(key).append(" ").append(value).append("\n");
  };
  setting("logfile", dir + "iflog");
  setting("debugfile", dir + "ifdebug");
  setting("address", "2:250/13@fidonet");
  setting("magicname", gatename);
  setting("myfqdn", "ravenhill.example.org");
  setting("sysalias", dir + "aliases");
  setting("database", dir + "ifdbm");
  setting("sequencer", dir + "seq");
  setting("areas", dir + "Areas");
  setting("inbound", dir + "inb");
  setting("outbound", dir + "outb");
  setting("nodelist", dir + "nodelist");
  setting("maptabdir", "/usr/lib/ifmail/maptabs");
  setting("defaultftnchar", "cp437");
  setting("defaultrfcchar", "iso-8859-1");
  // $F and $T stay in the file as they are, for iftoss to fill in.
  setting("sendmail", sendmail.string() + " -oi -f $F $T");
  setting("rnews", "/bin/false");
  testsupport::writeFile(s.iftossConfig, config);
  testsupport::writeFile(spool / "aliases", "");
  testsupport::writeFile(spool / "Areas", "");
  return s;
}

void setTossFilter(const TosserSystem& s, std::string_view filter, bool noroute) {
  std::string lines(filter);
  // Ends the last filter line, so that the setting crashmailConfig writes next starts on a line of
  // its own.
  if (!lines.empty() && !lines.ends_with('\n')) lines += '\n';
  // The whole file is made anew, so a filter from an earlier call does not carry over. The scan
  // configuration stays as it was.
  testsupport::writeFile(s.tossConfig, crashmailConfig(s, true, !s.iftoss.empty(), noroute, lines));
}

std::optional<fs::path> findIftoss() {
  // Debian installs it beside ifmail's other programs, off PATH.
  const fs::path debian = "/usr/lib/ifmail/iftoss";
  // With an error_code, is_regular_file answers false for a path it can't examine instead of
  // throwing, and the search goes on along PATH.
  if (std::error_code unusable; fs::is_regular_file(debian, unusable) && access(debian.c_str(), X_OK) == 0) return debian;
  return findOnPath("iftoss");
}

testsupport::ProgramResult gatewayToss(const TosserSystem& s) {
  // With no packet waiting this is what the caller gets: status 0, the same as after a successful
  // run.
  testsupport::ProgramResult last{0, "", ""};
  for (const fs::path& p : filesIn(s.outbound)) {
    if (!isUnpackedNetmail(p) || p.stem().string() != outboundName(gatewayNode)) continue;
    // The shell is there to open the packet as iftoss's standard input. The paths come in as $0,
    // $1 and $2 rather than inside the command text, so spaces in them do no harm, and exec makes
    // the status iftoss's own.
    last = testsupport::runProgram(
        {"/bin/sh",
         {"-c", "exec \"$0\" -I \"$1\" <\"$2\"", s.iftoss.string(), s.iftossConfig.string(), p.string()},
         s.root,
         {{"PATH", "/usr/bin:/bin"}},
         60});
    // Returning before the removal keeps the failed packet and those behind it, so another call
    // starts with the same one.
    if (last.status != 0) return last;
    fs::remove(p);
  }
  return last;
}

std::vector<DeliveredMail> deliveredMail(const TosserSystem& s) {
  std::vector<DeliveredMail> mail;
  for (const fs::path& p : filesIn(s.delivered)) {
    // The arguments are read along with their mail below; without this they would count as mails
    // too.
    if (p.extension() == ".args") continue;
    DeliveredMail m;
    m.message = testsupport::readFile(p);
    const std::string args = testsupport::readFile(p.string() + ".args");
    // Each newline ends one argument: "-oi\n-f\n" gives "-oi" and "-f". An empty argument stays as
    // an empty string. If the last line has no newline, end is npos, substr stops at the end of
    // the text and the loop is over.
    for (std::size_t start = 0; start < args.size();) {
      const std::size_t end = args.find('\n', start);
      m.args.push_back(args.substr(start, end - start));
      start = end == std::string::npos ? args.size() : end + 1;
    }
    mail.push_back(std::move(m));
  }
  return mail;
}

void putInbound(const TosserSystem& s, const Packet& packet) {
  // The tosser takes only names of eight hex digits.
  for (unsigned n = 1;; ++n) {
    // The first try is 00000001.pkt and the tenth 0000000a.pkt. A name is free again once its file
    // has left the directory.
    char name[16];
    std::snprintf(name, sizeof name, "%08x.pkt", n);
    if (fs::exists(s.inbound / name)) continue;
    testsupport::writeFile(s.inbound / name, encodePacket(packet));
    return;
  }
}

testsupport::ProgramResult toss(const TosserSystem& s) { return runCrashmail(s, s.tossConfig, {"TOSS", "NOSECURITY"}); }

testsupport::ProgramResult scan(const TosserSystem& s) { return runCrashmail(s, s.scanConfig, {"SCAN"}); }

// Nothing is removed here, so a second call returns the earlier packets again beside the new ones.
// Those from the outbound directory come first, then those from the packet directory, each group
// sorted by name.
std::vector<Packet> exportedPackets(const TosserSystem& s) {
  // Unpacked netmail waits in the outbound directory under the uplink's
  // net and node in hex, with the flavour in the extension; echomail
  // packets wait in the packet directory, named in a flow file.
  std::vector<fs::path> files;
  for (const fs::path& p : filesIn(s.outbound))
    if (isUnpackedNetmail(p) && lowered(p.stem().string()) != outboundName(gatewayNode)) files.push_back(p);
  for (const fs::path& p : filesIn(s.packets))
    if (lowered(p.extension().string()) == ".pkt") files.push_back(p);

  std::vector<Packet> packets;
  for (const fs::path& p : files) {
    PacketParse parse = parsePacket(testsupport::readFile(p));
    // A packet that can't be parsed stops the test here instead of silently missing from the
    // result.
    if (!parse.packet) throw std::runtime_error(p.string() + " is no packet: " + parse.error);
    packets.push_back(std::move(*parse.packet));
  }
  return packets;
}

std::vector<PackedMessage> exportedMessages(const TosserSystem& s) {
  std::vector<PackedMessage> messages;
  for (Packet& p : exportedPackets(s))
    for (PackedMessage& m : p.messages) messages.push_back(std::move(m));
  return messages;
}

StoredMessage readStoredMessage(const fs::path& path) {
  const std::string bytes = testsupport::readFile(path);
  // The copy below takes headerSize bytes unchecked and would read past the end of a shorter file.
  if (bytes.size() < gate::headerSize) throw std::runtime_error(path.string() + " is shorter than a header");
  gate::HeaderBytes header;
  std::copy_n(bytes.begin(), gate::headerSize, header.begin());
  const std::string_view body = std::string_view(bytes).substr(gate::headerSize);
  // Without a NUL, find gives npos and the whole rest is the text. The text is copied, since
  // `body` only points into `bytes`, which ends with this call.
  return {gate::decodeHeader(header), std::string(body.substr(0, body.find('\0')))};
}

fs::path dropMessage(const fs::path& area, const gate::MessageHeader& header, std::string_view text,
                     std::string_view extension) {
  // 1.msg is the tosser's high-water mark, which its scan overwrites.
  int highest = 1;
  // Names without a message number count as 0. An empty area gives 2.msg; one with 1.msg and 7.msg
  // gives 8.msg, so gaps are not filled. Files dropped with another extension are not counted
  // either and do not raise the next number.
  for (const fs::path& p : filesIn(area)) highest = std::max(highest, messageNumber(p.filename().string()).value_or(0));
  const fs::path path = area / (std::to_string(highest + 1) + "." + std::string(extension));
  std::string bytes = testsupport::messageFileBytes(header, text);
  // The NUL is added as a character, because appending the literal "\0" would add nothing. It ends
  // the text for readStoredMessage.
  bytes += '\0';
  testsupport::writeFile(path, bytes);
  return path;
}

// Comparing the maps from before and after a run shows files added, removed or changed.
// Subdirectories are left out.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const fs::path& p : filesIn(directory)) files[p.filename().string()] = testsupport::readFile(p);
  return files;
}

// "a\r\nb\rc\r\r" gives "a", "b" and "c": the LF goes with the first CR, and the empty line behind
// "c" is dropped. An LF without a CR before it stays inside its line.
std::vector<std::string> textLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t cr = text.find('\r', start);
    if (cr == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, cr - start));
    start = cr + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace roundtrip
