// The sysop guide's gateway on binkd, crashmail and ifmail, set up from the
// guide's own blocks: its directories (the commands as printed, run as
// root), crashmail's, ifmail's, zandrel's and binkd's configuration, the
// mail-processing script and its units. Every absolute path of the recipe
// is put under a scratch directory; nothing else of a block changes. The
// gateway's binkd listens on localhost; a downlink and a point, each with
// binkd and crashmail of its own, call it. ifmail's programs run as the
// mail transport and the news server would run them, with stand-ins for
// sendmail and rnews that record what they are handed.
//
// Every path is followed to its end: each mail and article reaches
// sendmail, rnews or the downlink once, every inbound and outbound is empty
// at the end, each pass ends with 0 and says nothing, and the one message
// that cannot reach the gateway (a bang path in its To name) is named by
// zandrel --check. Nothing waits on the clock: the test follows binkd's
// sessions on its console, and runs a pass where systemd would, when the
// flag binkd touches is there.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "roundtrip/tosser.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace bit = gate::attribute;
using testsupport::ProgramResult;
using testsupport::readFile;
using testsupport::writeFile;

// The code block of the guide whose first line begins with `start`.
std::optional<std::string> guideBlock(std::string_view start) {
  return testsupport::markdownCodeBlock(ROUNDTRIP_SYSOP_GUIDE, start);
}

using testsupport::replaceAll;

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  return lines;
}

// The first word of a configuration line, and the value after it.
std::string keyOf(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const std::size_t end = line.find_first_of(" \t", start);
  return std::string(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// ifmail's configuration as Debian ships it, with the guide's lines in
// place of those of the same key (or added).
std::string editedConfig(const std::string& shipped, const std::string& lines) {
  std::map<std::string, std::string> wanted;
  std::vector<std::string> order;
  for (const std::string& line : linesOf(lines)) {
    if (line.empty() || line[0] == '#') continue;
    if (!wanted.contains(keyOf(line))) order.push_back(keyOf(line));
    wanted[keyOf(line)] = line;
  }
  std::string out;
  for (const std::string& line : linesOf(shipped)) {
    const std::string key = keyOf(line);
    if (!line.empty() && line[0] != '#' && wanted.contains(key)) {
      if (!wanted[key].empty()) out += wanted[key] + "\n";
      wanted[key].clear();  // one line per key: a second one of the shipped file goes
      continue;
    }
    out += line + "\n";
  }
  for (const std::string& key : order)
    if (!wanted[key].empty()) out += wanted[key] + "\n";
  return out;
}

// A port on localhost that nothing listens on now.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// The user ftn, who runs everything here, as the guide says.
struct Ftn {
  uid_t uid;
  gid_t gid;
};
std::optional<Ftn> findFtn() {
  const passwd* entry = getpwnam("ftn");
  if (!entry) return std::nullopt;
  return Ftn{entry->pw_uid, entry->pw_gid};
}

void giveToFtn(const fs::path& path, const Ftn& ftn) {
  if (::lchown(path.c_str(), ftn.uid, ftn.gid) != 0) ADD_FAILURE() << "cannot give " << path << " to ftn";
  if (fs::is_directory(path) && !fs::is_symlink(path))
    for (const auto& entry : fs::recursive_directory_iterator(path))
      if (::lchown(entry.path().c_str(), ftn.uid, ftn.gid) != 0) ADD_FAILURE() << "cannot give " << entry.path();
}

// Every file below a directory, by its path relative to it.
std::vector<std::string> filesBelow(const fs::path& directory) {
  std::vector<std::string> files;
  if (!fs::exists(directory)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), directory).string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string subjectOf(const gate::MessageHeader& header) { return header.subject.data(); }

// A message an editor writes: unsent, Local, with its INTL line (and FMPT
// for a point's) for netmail.
struct Written {
  std::string from, to, subject;
  roundtrip::FidoAddress origin, destination;
  std::string body;
  bool echomail = false;
};

gate::MessageHeader headerOf(const Written& m) {
  gate::MessageHeader header =
      testsupport::makeHeader({.from = m.from,
                               .to = m.to,
                               .origNet = m.origin.net,
                               .origNode = m.origin.node,
                               .destNet = m.destination.net,
                               .destNode = m.destination.node,
                               .attribute = static_cast<std::uint16_t>(bit::local | (m.echomail ? 0 : 0x0001))});
  std::memset(header.subject.data(), 0, header.subject.size());
  std::memcpy(header.subject.data(), m.subject.data(), std::min(m.subject.size(), header.subject.size() - 1));
  return header;
}

std::string textOf(const Written& m) {
  if (m.echomail) return m.body;
  const auto address = [](const roundtrip::FidoAddress& a) {
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  };
  std::string text = "\x01INTL " + address(m.destination) + " " + address(m.origin) + "\r";
  if (m.origin.point) text += "\x01FMPT " + std::to_string(m.origin.point) + "\r";
  if (m.destination.point) text += "\x01TOPT " + std::to_string(m.destination.point) + "\r";
  return text + m.body;
}

constexpr roundtrip::FidoAddress ravenhill{2, 250, 12, 0};
constexpr roundtrip::FidoAddress gatewayNode{2, 250, 13, 0};
constexpr roundtrip::FidoAddress downlinkNode{2, 250, 31, 0};
constexpr roundtrip::FidoAddress pointNode{2, 250, 12, 1};

// The absolute paths of the recipe, which the test puts under its root.
const std::vector<std::string> recipePaths = {
    "/var/spool/ftn", "/var/log/binkd", "/var/log/ifmail", "/var/log/crashmail", "/var/log/zandrel",
    "/etc/crashmail", "/etc/ifmail",    "/etc/zandrel.cfg", "/etc/binkd",        "/usr/local/sbin/mailflow",
};

class BinkdChain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root only: the recipe runs everything as ftn";
    for (const char* program : {"/usr/sbin/binkd", "/usr/bin/crashmail", "/usr/lib/ifmail/iftoss",
                                "/usr/lib/ifmail/ifmail", "/usr/lib/ifmail/ifnews", "/usr/sbin/runuser"})
      if (!fs::exists(program))
        GTEST_SKIP() << program << " is missing: install Debian's binkd, crashmail and ifgate packages";
    ftn_ = findFtn();
    if (!ftn_) GTEST_SKIP() << "there is no user ftn";
    // Every directory up to the root may be passed by ftn.
    fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    root_ = scratch_ / "root";
    fs::create_directory(root_);
    ASSERT_NO_FATAL_FAILURE(buildGateway());
  }

  void TearDown() override {
    if (binkd_) {
      binkd_->signal(SIGTERM);
      binkd_->finish();
    }
  }

  // A path of the recipe on this machine.
  fs::path placed(const std::string& path) const { return root_.string() + path; }
  std::string placedText(std::string text) const {
    for (const std::string& path : recipePaths) text = replaceAll(text, path, root_.string() + path);
    return text;
  }

  std::string block(std::string_view start) {
    const std::optional<std::string> text = guideBlock(start);
    if (!text) ADD_FAILURE() << "no block that begins with " << start << " in " << ROUNDTRIP_SYSOP_GUIDE;
    return text.value_or("");
  }

  // A command as root's "runuser -u ftn -- COMMAND" runs it, with the
  // environment a unit or the test gives.
  ProgramResult asFtn(std::vector<std::string> command, std::map<std::string, std::string> environment = {},
                      int timeoutSeconds = 120) const {
    std::vector<std::string> args{"-u", "ftn", "--"};
    args.insert(args.end(), command.begin(), command.end());
    if (!environment.contains("PATH")) environment["PATH"] = "/usr/bin:/bin";
    return testsupport::runProgram({"/usr/sbin/runuser", args, "/", environment, timeoutSeconds});
  }

  // The same with standard input from a file.
  ProgramResult asFtnReading(const fs::path& input, std::vector<std::string> command) const {
    std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$@\" <\"$0\"", input.string()};
    shell.insert(shell.end(), command.begin(), command.end());
    return asFtn(shell);
  }

  void buildGateway() {
    // What the packages make: their log directories and the lock directory,
    // ftn's, and the spool's parent.
    for (const char* dir : {"/var/log/binkd", "/var/log/ifmail", "/var/log/zandrel", "/run/zandrel", "/etc/binkd",
                            "/etc/ifmail", "/usr/local/sbin", "/var/spool"})
      fs::create_directories(placed(dir));
    for (const char* dir : {"/var/log/binkd", "/var/log/ifmail", "/var/log/zandrel", "/run/zandrel"})
      giveToFtn(placed(dir), *ftn_);

    // ftn's directories, by the guide's commands, as root.
    const ProgramResult made = testsupport::runProgram(
        {"/bin/sh", {"-ec", placedText(block("# ftn's directories"))}, root_, {{"PATH", "/usr/bin:/bin"}}});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    ASSERT_EQ(fs::status(placed("/etc/crashmail")).permissions() & fs::perms::others_write, fs::perms::none);
    ASSERT_TRUE(fs::exists(placed("/etc/ifmail/passwds")));

    writeFile(placed("/etc/crashmail/crashmail.prefs"), placedText(block("; /etc/crashmail/crashmail.prefs")));
    writeFile(placed("/etc/zandrel.cfg"), placedText(block("; /etc/zandrel.cfg")));

    // ifmail's configuration: Debian's, with the guide's lines, and
    // stand-ins for sendmail and rnews that keep what they are handed.
    delivered_ = scratch_ / "delivered";
    fs::create_directory(delivered_);
    giveToFtn(delivered_, *ftn_);
    for (const char* standIn : {"sendmail", "rnews"}) {
      const fs::path path = scratch_ / standIn;
      writeFile(path, std::string("#!/bin/sh\nout=$(mktemp \"")
                          .append(delivered_.string())
                          .append("/")
                          .append(standIn)
                          .append(".XXXXXX\") || exit 75\nprintf '%s\\n' \"$@\" >\"$out.args\"\ncat >\"$out\"\n"));
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    }
    std::string ifmail = editedConfig(readFile("/etc/ifmail/config"), block("# /etc/ifmail/config"));
    ifmail = editedConfig(ifmail, "sendmail " + (scratch_ / "sendmail").string() + " -oi -f $F $T\nrnews " +
                                      (scratch_ / "rnews").string() + "\n");
    writeFile(placed("/etc/ifmail/config"), placedText(ifmail));
    writeFile(placed("/etc/ifmail/Areas"), block(" /etc/ifmail/Areas"));
    writeFile(placed("/etc/ifmail/aliases"), "");

    // The script, installed as root installs it.
    writeFile(placed("/usr/local/sbin/mailflow"), placedText(block("#!/bin/sh\n# /usr/local/sbin/mailflow: binkd")));
    fs::permissions(placed("/usr/local/sbin/mailflow"), fs::perms::owner_all | fs::perms::group_read |
                                                            fs::perms::group_exec | fs::perms::others_read |
                                                            fs::perms::others_exec);
    // The programs of this build, where ftn can run them.
    bin_ = scratch_ / "bin";
    fs::create_directory(bin_);
    for (const char* program : {"zandrel", "vossek"}) fs::copy_file(testsupport::programPath(program), bin_ / program);

    // The unit the path unit and the timer start: its user and command.
    const std::string service = block("# /etc/systemd/system/mailflow.service");
    for (const std::string& line : linesOf(service)) {
      if (line.starts_with("User=")) passUser_ = line.substr(5);
      if (line.starts_with("ExecStart=")) passCommand_ = placedText(line.substr(10));
    }
    ASSERT_EQ(passUser_, "ftn") << service;
    ASSERT_FALSE(passCommand_.empty()) << service;
    const std::string path = block("# /etc/systemd/system/mailflow.path");
    for (const std::string& line : linesOf(path))
      if (line.starts_with("PathExists=")) flag_ = placedText(line.substr(11));
    ASSERT_FALSE(flag_.empty()) << path;
    ASSERT_NE(block("# /etc/systemd/system/mailflow.timer").find("Unit=mailflow.service"), std::string::npos);

    // binkd, on a port of its own on localhost, with its console on
    // standard error for the test to follow.
    port_ = freePort();
    ASSERT_GT(port_, 0);
    writeFile(placed("/etc/binkd/binkd.cfg"), placedText(block("# /etc/binkd/binkd.cfg")) + "iport " +
                                                  std::to_string(port_) + "\nlisten 127.0.0.1\nconlog 4\n");
    giveToFtn(placed("/var/spool/ftn"), *ftn_);
  }

  // binkd as its unit runs it, as ftn.
  void startBinkd() {
    testsupport::ProgramRun run{"/usr/sbin/binkd", {"-C", placed("/etc/binkd/binkd.cfg").string()}, "/", {}, 120};
    run.user = testsupport::ProgramRun::User{ftn_->uid, ftn_->gid};
    binkd_.emplace(run, scratch_ / "binkd.out");
    ASSERT_TRUE(binkd_->started());
    ASSERT_TRUE(binkd_->waitForError("servmgr listen on")) << binkd_->errorSoFar();
  }

  // One pass, as mailflow.service runs it: status 0 and not a word.
  void pass(const char* why) {
    SCOPED_TRACE(why);
    ProgramResult r = asFtn({passCommand_}, passEnvironment());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(flag_)) << "the pass left binkd's flag";
    ++passes_;
  }

  std::map<std::string, std::string> passEnvironment() const {
    return {{"PATH", bin_.string() + ":/usr/bin:/bin"},
            {"ZANDREL_LOCKDIR", placed("/run/zandrel").string()},
            {"ZANDREL_IFMAIL_CONFIG", placed("/etc/ifmail/config").string()},
            {"TZ", "UTC"}};
  }

  // A node that calls ravenhill: its own binkd and crashmail.
  struct Caller {
    roundtrip::FidoAddress address;
    std::string password;
    fs::path dir, inbound, outbound, netmail, news, prefs, binkdConfig;
  };

  Caller makeCaller(const std::string& name, roundtrip::FidoAddress address, const std::string& password) {
    Caller c;
    c.address = address;
    c.password = password;
    c.dir = scratch_ / name;
    c.inbound = c.dir / "inb";
    c.outbound = c.dir / "outb";
    c.netmail = c.dir / "netmail";
    c.news = c.dir / "news";
    for (const fs::path& d : {c.dir, c.inbound, c.outbound, c.netmail, c.news, c.dir / "bad", c.dir / "tmp",
                              c.dir / "packets"})
      fs::create_directories(d);
    const std::string me = std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
                           std::to_string(address.node) + "." + std::to_string(address.point);
    const auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    c.prefs = c.dir / "crashmail.prefs";
    writeFile(c.prefs, "SYSOP \"" + name + "\"\nLOGFILE " + q(c.dir / "crashmail.log") + "\nLOGLEVEL 3\nDUPEFILE " +
                           q(c.dir / "dupes") + " 200\nDUPEMODE BAD\nDEFAULTZONE 2\nINBOUND " + q(c.inbound) +
                           "\nOUTBOUND " + q(c.outbound) + "\nTEMPDIR " + q(c.dir / "tmp") + "\nCREATEPKTDIR " +
                           q(c.dir / "tmp") + "\nPACKETDIR " + q(c.dir / "packets") + "\nSTATSFILE " +
                           q(c.dir / "stats") + "\nAKA " + me +
                           "\nDOMAIN \"FidoNet\"\nNODE 2:250/12.0 \"\" \"\"\nROUTE \"*:*/*.*\" \"2:250/12.0\" " + me +
                           "\nNETMAIL \"NETMAIL\" " + me + " MSG " + q(c.netmail) + "\nAREA \"BAD\" " + me + " MSG " +
                           q(c.dir / "bad") + "\nAREA \"COMP.OS.LINUX\" " + me + " MSG " + q(c.news) +
                           "\nEXPORT 2:250/12.0\n");
    c.binkdConfig = c.dir / "binkd.cfg";
    writeFile(c.binkdConfig, "log " + (c.dir / "binkd.log").string() + "\nloglevel 4\nconlog 4\ndomain fidonet " +
                                 c.outbound.string() + " 2\naddress " + me + "@fidonet\nsysname \"" + name +
                                 "\"\nsysop \"" + name + "\"\nlocation \"here\"\nnodeinfo 115200,TCP,BINKP\ninbound " +
                                 c.inbound.string() + "\ninbound-nonsecure " + c.inbound.string() +
                                 "\nnode 2:250/12@fidonet 127.0.0.1:" + std::to_string(port_) + " " + password + "\n");
    giveToFtn(c.dir, *ftn_);
    return c;
  }

  void crashmail(const Caller& c, const char* command) {
    const ProgramResult r = asFtn({"crashmail", "SETTINGS", c.prefs.string(), command});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  void write(const fs::path& area, const Written& m) {
    const fs::path file = roundtrip::dropMessage(area, headerOf(m), textOf(m));
    giveToFtn(file, *ftn_);
  }

  // The caller's scan, its call (a session with ravenhill) and its toss.
  // When it sent packets, ravenhill's binkd has touched the flag, and the
  // pass runs as mailflow.path starts it.
  void call(const Caller& c, bool sends) {
    SCOPED_TRACE("a call from " + c.dir.filename().string());
    ASSERT_NO_FATAL_FAILURE(crashmail(c, "SCAN"));
    const ProgramResult poll = asFtn({"/usr/sbin/binkd", "-p", "-P", "2:250/12", c.binkdConfig.string()});
    ASSERT_EQ(poll.status, 0) << poll.out << poll.err;
    ASSERT_NE(poll.err.find("done (to 2:250/12@fidonet, OK"), std::string::npos) << poll.err;
    // The session's process on ravenhill has ended.
    ++sessions_;
    ASSERT_TRUE(binkd_->waitForError("] rc(", sessions_)) << binkd_->errorSoFar();
    ASSERT_TRUE(binkd_->errorSoFar().ends_with(")=0\n")) << "the session failed\n" << binkd_->errorSoFar();
    EXPECT_EQ(fs::exists(flag_), sends) << "binkd's flag after a session";
    if (fs::exists(flag_)) pass("started by binkd's flag");
    ASSERT_NO_FATAL_FAILURE(crashmail(c, "TOSS"));
  }

  // What the stand-ins were handed: sendmail's mail or rnews's news, by
  // subject, each with its arguments.
  struct Handed {
    std::string args, message;
  };
  std::multimap<std::string, Handed> handedTo(const std::string& standIn) const {
    std::multimap<std::string, Handed> found;
    for (const std::string& name : filesBelow(delivered_)) {
      if (!name.starts_with(standIn + ".") || name.ends_with(".args")) continue;
      const std::string message = readFile(delivered_ / name);
      const std::size_t at = message.find("\nSubject: ");
      const std::string subject =
          at == std::string::npos ? "" : message.substr(at + 10, message.find('\n', at + 10) - at - 10);
      found.emplace(subject, Handed{readFile(delivered_ / (name + ".args")), message});
    }
    return found;
  }

  // The messages of an area, by subject.
  static std::multimap<std::string, roundtrip::StoredMessage> storedIn(const fs::path& area) {
    std::multimap<std::string, roundtrip::StoredMessage> found;
    for (const std::string& name : filesBelow(area)) {
      const roundtrip::StoredMessage m = roundtrip::readStoredMessage(area / name);
      found.emplace(subjectOf(m.header), m);
    }
    return found;
  }

  testsupport::ScratchDir scratch_;
  fs::path root_, delivered_, bin_, flag_;
  std::optional<Ftn> ftn_;
  std::string passUser_, passCommand_;
  int port_ = -1;
  std::size_t sessions_ = 0, passes_ = 0;
  std::optional<testsupport::BackgroundRun> binkd_;
};

TEST_F(BinkdChain, EveryPathOfTheGuidesGatewayIsDeliveredOnceOrTold) {
  ASSERT_NO_FATAL_FAILURE(startBinkd());
  const Caller downlink = makeCaller("downlink", downlinkNode, "downlink-secret");
  const Caller point = makeCaller("point", pointNode, "point-secret");
  const fs::path netmail = placed("/var/spool/ftn/netmail");
  const fs::path area = placed("/var/spool/ftn/news/comp.os.linux");

  // To the Internet: the downlink's and the point's mail to Internet names
  // at ravenhill, and mail a user of ravenhill's own writes.
  write(downlink.netmail, {"Per Olofsson", "joe@example.com", "downlink to joe", downlinkNode, ravenhill,
                           "Hello Joe\r"});
  write(downlink.netmail, {"Per Olofsson", "Uucp", "downlink to Uucp", downlinkNode, ravenhill,
                           "To: ann@example.net\r\rHello Ann\r"});
  write(downlink.netmail, {"Per Olofsson", "example!joe", "downlink to a bang path", downlinkNode, ravenhill,
                           "Hello Joe\r"});
  write(point.netmail, {"Pia Point", "pat@example.org", "point to pat", pointNode, ravenhill, "Hello Pat\r"});
  write(netmail, {"Mara Lindqvist", "kim@example.com", "ravenhill to kim", ravenhill, ravenhill, "Hello Kim\r"});
  ASSERT_NO_FATAL_FAILURE(call(downlink, true));
  ASSERT_NO_FATAL_FAILURE(call(point, true));

  // From the Internet: mail for the downlink's user, list mail, and an
  // article of the newsgroup, as the transport and the news server hand
  // them to ifmail.
  std::string ifmailCommand = block("/usr/lib/ifmail/ifmail ");
  std::string ifnewsCommand = block("/usr/lib/ifmail/ifnews ");
  const auto words = [](std::string line) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> out;
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t end = line.find(' ', at);
      out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? line.size() : end + 1;
    }
    // The configuration of this machine's recipe, after the program.
    out.insert(out.begin() + 1, "-I" + std::string());
    return out;
  };
  std::vector<std::string> toIfmail = words(ifmailCommand), toIfnews = words(ifnewsCommand);
  toIfmail[1] += placed("/etc/ifmail/config").string();
  toIfnews[1] += placed("/etc/ifmail/config").string();
  ASSERT_EQ(toIfmail.back(), "Mara.Lindqvist@f31.n250.z2.fidonet.org");
  const struct {
    const char* file;
    std::vector<std::string>& command;
    std::string text;
  } fromTheInternet[] = {
      {"mail", toIfmail,
       "From: Tom Becker <tom@example.org>\nTo: Mara Lindqvist <Mara.Lindqvist@f31.n250.z2.fidonet.org>\n"
       "Subject: hello from the Internet\nMessage-ID: <m1.chain@example.org>\n"
       "Date: Sun, 03 Jan 2027 10:00:00 +0000\n\nHello Mara\n"},
      {"list", toIfmail,
       "From: list-owner@lists.example.org\nTo: Mara.Lindqvist@f31.n250.z2.fidonet.org\n"
       "Subject: the list digest\nPrecedence: bulk\nMessage-ID: <m2.chain@example.org>\n"
       "Date: Sun, 03 Jan 2027 10:01:00 +0000\n\nThe digest\n"},
      {"article", toIfnews,
       "Path: news.example.net!not-for-mail\nFrom: Ann Example <ann@example.net>\nNewsgroups: comp.os.linux\n"
       "Subject: kernel question\nMessage-ID: <a1.chain@example.net>\n"
       "Date: Sun, 03 Jan 2027 10:02:00 +0000\n\nDoes it boot?\n"},
  };
  for (const auto& m : fromTheInternet) {
    SCOPED_TRACE(m.file);
    const fs::path input = scratch_ / m.file;
    writeFile(input, m.text);
    const ProgramResult r = asFtnReading(input, m.command);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  EXPECT_TRUE(fs::exists(placed("/var/spool/ftn/ifmail/out/00fa000c.hut"))) << "list mail not in a hold packet";
  pass("started by the timer");
  ASSERT_NO_FATAL_FAILURE(call(downlink, false));

  // Replies from the downlink: to the From name ifmail gave, to UUCP with a
  // To: line (FSC-0035), and to the newsgroup; and an article of
  // ravenhill's own, which the same pass scans right after the toss.
  const auto received = storedIn(downlink.netmail);
  ASSERT_EQ(received.count("hello from the Internet"), 1u);
  const std::string from = received.find("hello from the Internet")->second.header.fromUserName.data();
  EXPECT_EQ(from, "Tom Becker");
  EXPECT_EQ(received.count("the list digest"), 1u);
  ASSERT_EQ(storedIn(downlink.news).count("kernel question"), 1u);
  write(downlink.netmail, {"Mara Lindqvist", from, "Re: hello from the Internet", downlinkNode, gatewayNode,
                           "Hello Tom, thanks\r"});
  write(downlink.netmail, {"Mara Lindqvist", "UUCP", "Re: hello again", downlinkNode, gatewayNode,
                           "To: tom@example.org\r\rHello again Tom\r"});
  write(downlink.news, {"Mara Lindqvist", "Ann Example", "Re: kernel question", downlinkNode, {},
                        "It boots.\r", true});
  write(area, {"Sysop", "All", "ravenhill's own article", ravenhill, {}, "Hello from ravenhill\r", true});
  ASSERT_NO_FATAL_FAILURE(call(downlink, true));
  // ravenhill's own article, exported to the downlink too.
  ASSERT_NO_FATAL_FAILURE(call(downlink, false));

  // sendmail got each mail once, for its address.
  const auto mail = handedTo("sendmail");
  const std::map<std::string, std::string> mailTo = {
      {"downlink to joe", "joe@example.com"},
      {"downlink to Uucp", "ann@example.net"},
      {"point to pat", "pat@example.org"},
      {"ravenhill to kim", "kim@example.com"},
      {"Re: hello from the Internet", "tom@example.org"},
      {"Re: hello again", "tom@example.org"},
  };
  for (const auto& [subject, address] : mailTo) {
    SCOPED_TRACE(subject);
    ASSERT_EQ(mail.count(subject), 1u) << "not handed to sendmail once";
    EXPECT_TRUE(mail.find(subject)->second.args.ends_with("\n" + address + "\n")) << mail.find(subject)->second.args;
  }
  EXPECT_EQ(mail.size(), mailTo.size()) << "sendmail got more";
  // rnews got each article once, for the newsgroup.
  const auto news = handedTo("rnews");
  for (const char* subject : {"Re: kernel question", "ravenhill's own article"}) {
    SCOPED_TRACE(subject);
    ASSERT_EQ(news.count(subject), 1u) << "not handed to rnews once";
    EXPECT_NE(news.find(subject)->second.message.find("\nNewsgroups: comp.os.linux\n"), std::string::npos);
  }
  EXPECT_EQ(news.size(), 2u) << "rnews got more";
  // The downlink got each message once.
  const auto downlinkMail = storedIn(downlink.netmail);
  EXPECT_EQ(downlinkMail.count("hello from the Internet"), 1u);
  EXPECT_EQ(downlinkMail.count("the list digest"), 1u);
  const auto downlinkNews = storedIn(downlink.news);
  EXPECT_EQ(downlinkNews.count("kernel question"), 1u);
  EXPECT_EQ(downlinkNews.count("ravenhill's own article"), 1u);

  // Nothing is left in any inbound or outbound, nor in crashmail's or
  // ifmail's directories for packets.
  for (const char* dir : {"/var/spool/ftn/inb", "/var/spool/ftn/outb", "/var/spool/ftn/crashmail/tmp",
                          "/var/spool/ftn/crashmail/packets", "/var/spool/ftn/ifmail/in",
                          "/var/spool/ftn/ifmail/out"})
    EXPECT_EQ(filesBelow(placed(dir)), std::vector<std::string>()) << dir;
  for (const Caller* c : {&downlink, &point})
    for (const fs::path& dir : {c->inbound, c->outbound, c->dir / "packets", c->dir / "tmp"})
      EXPECT_EQ(filesBelow(dir), std::vector<std::string>()) << dir;

  // The one message that cannot reach the gateway stays, and the check
  // names it.
  // (1.msg is crashmail's high-water mark.)
  std::vector<std::string> left;
  for (const std::string& name : filesBelow(netmail)) {
    const roundtrip::StoredMessage m = roundtrip::readStoredMessage(netmail / name);
    if (name != "1.msg" && !(m.header.attribute & bit::local)) left.push_back(subjectOf(m.header));
  }
  EXPECT_EQ(left, std::vector<std::string>({"downlink to a bang path"}));
  // The guide's checks, as root runs them: zandrel --check as ftn, and one
  // more pass, which finds nothing to do.
  std::vector<std::string> checks = linesOf(placedText(block("# The check, then one pass")));
  ASSERT_EQ(checks.size(), 3u);
  checks.erase(checks.begin());
  std::vector<std::vector<std::string>> commands;
  for (const std::string& line : checks) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t end = line.find(' ', at);
      words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? line.size() : end + 1;
    }
    ASSERT_GT(words.size(), 3u);
    ASSERT_EQ(std::vector<std::string>(words.begin(), words.begin() + 3),
              std::vector<std::string>({"runuser", "-u", "ftn"}));
    commands.emplace_back(words.begin() + 4, words.end());  // behind "--"
  }
  const ProgramResult check = asFtn(commands[0], passEnvironment());
  EXPECT_EQ(check.status, 2) << check.out << check.err;
  EXPECT_NE(check.out.find("mail to example!joe was tossed as received mail and will not reach the gateway"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("\n  magicname UUCP: the gate name\n"), std::string::npos) << check.out;
  const ProgramResult idle = asFtn(commands[1], passEnvironment());
  EXPECT_EQ(idle.status, 0) << idle.err;
  EXPECT_EQ(idle.out + idle.err, "");
  EXPECT_GE(passes_, 4u);
}

}  // namespace
