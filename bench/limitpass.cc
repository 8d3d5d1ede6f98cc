// limitpass: the least work a correct run can do. It makes the calls of the
// programs' write path (the directory opened once and the run lock taken in
// ZANDREL_LOCKDIR; per message a read-only openat, fstat, read, close; for
// an image that changes an openat for writing, fstat, the room reserved
// where the file's blocks do not cover the image, pwrite at offset 0,
// close; one syncfs when a message was written, the log's fdatasync when a
// line was added) and only the text work no correct program can skip:
//   - the header first: a message no rule can take (Sent, not from the
//     gateway and not to an Internet name or the gate name, not one of our
//     addresses) gets no text work at all, not even its text's end;
//   - for a candidate, the text's end (its first NUL, trailing white space
//     trimmed), the Via line test at the text's end where a rule needs it,
//     the first From: line, one pass over the kludge lines (the 0x01 bytes)
//     of a message a rule changes;
//   - wrapping where a rule wraps, as one pass over the line ends that looks
//     at a line only when it is longer than 78 bytes and breaks it only when
//     a wrap would: a text already wrapped is written by nothing;
//   - lines put in front of the text by moving the header back in the buffer
//     the file was read into, which has room in front; the text itself is
//     never copied, and the image leaves in one pwrite from that buffer.
// Its rules are written here, independently of the programs', and give the
// same bytes: the bench compares its files with theirs.
//
//   limitpass zandrel CONFIG
//   limitpass vossek CONFIG DIR
//
// As the programs: zandrel's directory and log are the configuration's mail
// and log (relative to the working directory); progress and remap lines go
// to standard output.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/run/program_texts.h"
#include "message_names.h"

namespace {

using bench::endsInMsg;
using bench::highestNumber;
using bench::leadingNumber;

using std::string_view;

constexpr std::size_t headerBytes = 190;
constexpr std::size_t nameField = 36;

// Header offsets of the stored-message format.
constexpr std::size_t fromAt = 0, toAt = 36, destNodeAt = 166, origNodeAt = 168, origNetAt = 172, destNetAt = 174,
                      attributeAt = 186;

constexpr std::uint16_t crashBit = 0x0002, sentBit = 0x0008, inTransitBit = 0x0020, killSentBit = 0x0080,
                        localBit = 0x0100, tooLongBit = 0x0400;

constexpr bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool endsLine(char c) { return c == '\r' || c == '\n'; }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameIgnoringCase(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::int16_t get16(const char* h, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(h[at]) | static_cast<unsigned char>(h[at + 1]) << 8);
}
void put16(char* h, std::size_t at, int value) {
  h[at] = static_cast<char>(value & 0xFF);
  h[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
string_view field(const char* h, std::size_t at) {
  const void* nul = std::memchr(h + at, 0, nameField);
  return {h + at, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - (h + at)) : nameField};
}
void setField(char* h, std::size_t at, string_view text) {
  const std::size_t n = std::min(text.size(), nameField - 1);
  std::memcpy(h + at, text.data(), n);
  std::memset(h + at + n, 0, nameField - n);
}

struct Aka {
  int zone = 0, net = 0, node = 0, point = 0;
};

struct Config {
  std::string mail, log, uname, gatename = "Usenet";
  std::vector<Aka> akas;
  long maxsize = 16384;
};

// What the bench's configuration holds: keyword and value per line, ';'
// starts a comment.
int number(string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return static_cast<std::int16_t>(v);
}

Aka parseAka(string_view s) {
  Aka a;
  if (const auto at = s.find('@'); at != string_view::npos) s = s.substr(0, at);
  const auto colon = s.find(':'), slash = s.find('/'), dot = s.find('.');
  a.zone = colon == string_view::npos ? 1 : number(s.substr(0, colon));
  const std::size_t netFrom = colon == string_view::npos ? 0 : colon + 1;
  a.net = number(s.substr(netFrom, slash - netFrom));
  a.node = number(s.substr(slash + 1, dot == string_view::npos ? string_view::npos : dot - slash - 1));
  if (dot != string_view::npos) a.point = number(s.substr(dot + 1));
  return a;
}

Config readConfig(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot read ") + path);
  char bytes[8192];
  const ssize_t got = ::read(fd, bytes, sizeof bytes);
  ::close(fd);
  if (got < 0) throw std::runtime_error(std::string("cannot read ") + path);
  Config c;
  string_view rest(bytes, static_cast<std::size_t>(got));
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    line = line.substr(0, line.find(';'));
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    const std::size_t gap = line.find_first_of(" \t");
    if (gap == string_view::npos) continue;
    std::string key(line.substr(0, gap));
    for (char& k : key) k = lower(k);
    string_view value = line.substr(gap);
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    if (key == "mail") c.mail = value;
    if (key == "log") c.log = value;
    if (key == "uname") c.uname = value;
    if (key == "gatename") c.gatename = value.substr(0, 34);
    if (key == "aka") c.akas.push_back(parseAka(value));
    if (key == "maxsize") c.maxsize = std::strtol(std::string(value).c_str(), nullptr, 10);
  }
  if (c.akas.empty()) throw std::runtime_error("no aka in the configuration");
  return c;
}

std::string zoneNetNode(const Aka& a) {
  return std::to_string(a.zone) + ':' + std::to_string(a.net) + '/' + std::to_string(a.node);
}

// Output in 64 KiB blocks, as the programs' stdio buffers send it.
struct Sink {
  int fd = -1;
  char bytes[1 << 16];
  std::size_t used = 0;
  bool flushed = false;  // bytes went out
  void flush() {
    if (used > 0) flushed = true;
    for (std::size_t done = 0; done < used;) {
      const ssize_t w = ::write(fd, bytes + done, used - done);
      if (w <= 0) throw std::runtime_error("cannot write output");
      done += static_cast<std::size_t>(w);
    }
    used = 0;
  }
  void add(string_view s) {
    while (!s.empty()) {
      const std::size_t n = std::min(s.size(), sizeof bytes - used);
      std::memcpy(bytes + used, s.data(), n);
      used += n;
      s.remove_prefix(n);
      if (used == sizeof bytes) flush();
    }
  }
  void add(char c) { add(string_view(&c, 1)); }
};

// The kludge lines a rule looks at, found in one pass over the 0x01 bytes.
enum class Kludge : std::uint8_t { intl, fmpt, topt, replyAddr, replyTo };
struct KludgeLine {
  Kludge kind;
  char* at;  // its 0x01
};

constexpr string_view keywordOf(Kludge k) {
  switch (k) {
    case Kludge::intl: return "\x01INTL ";
    case Kludge::fmpt:
      return "\x01"
             "FMPT ";
    case Kludge::topt: return "\x01TOPT ";
    case Kludge::replyAddr: return "\x01REPLYADDR ";
    case Kludge::replyTo: return "\x01REPLYTO ";
  }
  return {};
}

// One message in the buffer: the header at `head`, the text behind it up to
// `end`; room in front of `head` and behind `end`.
struct Message {
  char* head;
  char* end;
  char* text() const { return head + headerBytes; }
  string_view view() const { return {text(), static_cast<std::size_t>(end - text())}; }
  char* limit;           // the end of the buffer
  bool changed = false;  // the text differs from what the file holds
  std::vector<KludgeLine>* kludges;
};

void findKludges(Message& m) {
  m.kludges->clear();
  char* const start = m.text();
  for (char* p = start; (p = static_cast<char*>(std::memchr(p, '\x01', static_cast<std::size_t>(m.end - p)))); ++p) {
    if (p != start && !endsLine(p[-1])) continue;
    const string_view rest(p, static_cast<std::size_t>(m.end - p));
    for (const Kludge k : {Kludge::intl, Kludge::fmpt, Kludge::topt, Kludge::replyAddr, Kludge::replyTo})
      if (rest.starts_with(keywordOf(k))) {
        m.kludges->push_back({k, p});
        break;
      }
  }
}

// The text from `at` on moves by `delta` (room behind the text is kept).
void shiftTail(Message& m, char* at, std::ptrdiff_t delta) {
  if (m.end + delta > m.limit) throw std::runtime_error("no room behind a text");
  std::memmove(at + delta, at, static_cast<std::size_t>(m.end - at));
  m.end += delta;
  for (KludgeLine& k : *m.kludges)
    if (k.at >= at) k.at += delta;
}

// Word `index` (blank-separated) of every `kind` line becomes `value`.
void replaceWord(Message& m, Kludge kind, int index, string_view value) {
  for (KludgeLine& k : *m.kludges) {
    if (k.kind != kind) continue;
    char* lineEnd = k.at;
    while (lineEnd < m.end && !endsLine(*lineEnd)) ++lineEnd;
    char* word = k.at + keywordOf(kind).size();
    char* wordEnd = word;
    for (int w = 0;; ++w) {
      word = wordEnd;
      while (word < lineEnd && *word == ' ') ++word;
      if (word >= lineEnd) break;
      wordEnd = word;
      while (wordEnd < lineEnd && *wordEnd != ' ') ++wordEnd;
      if (w == index) {
        const auto old = static_cast<std::size_t>(wordEnd - word);
        if (string_view(word, old) == value) break;
        if (old != value.size()) shiftTail(m, wordEnd, static_cast<std::ptrdiff_t>(value.size() - old));
        std::memcpy(word, value.data(), value.size());
        m.changed = true;
        break;
      }
    }
  }
}

bool holdsKludge(const Message& m, Kludge kind, string_view rest) {
  const std::size_t keyword = keywordOf(kind).size();
  for (const KludgeLine& k : *m.kludges) {
    if (k.kind != kind) continue;
    const char* after = k.at + keyword + rest.size();
    if (after <= m.end && std::memcmp(k.at + keyword, rest.data(), rest.size()) == 0 &&
        (after == m.end || endsLine(*after)))
      return true;
  }
  return false;
}

// Lines in front of the text: the header moves back over the room in front.
void putInFront(Message& m, string_view lines, char* roomStart) {
  if (lines.empty()) return;
  if (m.head - roomStart < static_cast<std::ptrdiff_t>(lines.size())) throw std::runtime_error("no room in front");
  char* const oldText = m.text();
  std::memmove(m.head - lines.size(), m.head, headerBytes);
  m.head -= lines.size();
  std::memcpy(oldText - lines.size(), lines.data(), lines.size());
  m.changed = true;
}

void append(Message& m, string_view s) {
  std::memcpy(m.end, s.data(), s.size());
  m.end += s.size();
  m.changed = true;
}

// Lines longer than 78 columns break at their last blank or tab in front of
// the overflow, which becomes a CR; no byte is added or removed.
bool breakLongLine(char* start, char* stop) {
  bool broke = false;
  while (stop - start > 78) {
    char* const limit = start + 78;
    char* lastBlank = nullptr;
    for (char* p = limit; p > start; --p)
      if (p[-1] == ' ' || p[-1] == '\t') {
        lastBlank = p - 1;
        break;
      }
    char* p = limit;
    if (!lastBlank) {
      while (p < stop && *p != ' ' && *p != '\t') ++p;
      if (p == stop) return broke;
    }
    while (p < stop && (*p == ' ' || *p == '\t')) ++p;
    if (p == stop) return broke;
    char* const at = p > limit ? p - 1 : lastBlank;
    *at = '\r';
    broke = true;
    start = at + 1;
  }
  return broke;
}

// Whether a wrap breaks the line [start, stop): only for a byte other than a
// blank or tab behind column 78 with a blank or tab in front of it, so not
// when the line without its trailing blanks fits, nor when it is one word.
bool wrapBreaks(const char* start, const char* stop) {
  const char* last = stop;
  while (last > start && (last[-1] == ' ' || last[-1] == '\t')) --last;
  if (last - start <= 78) return false;
  for (const char* p = start; p < last; ++p)
    if (*p == ' ' || *p == '\t') return true;
  return false;
}

#if defined(__SSE2__)
// Bit i set where byte i of the 64 from `at` is a CR or an LF. The four
// 16-byte parts written out: as a loop the compiler keeps the shifts by a
// variable.
std::uint64_t lineEndsOf16(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
  return static_cast<unsigned>(_mm_movemask_epi8(ends));
}
std::uint64_t lineEndsOf64(const char* at) {
  return lineEndsOf16(at) | lineEndsOf16(at + 16) << 16 | lineEndsOf16(at + 32) << 32 | lineEndsOf16(at + 48) << 48;
}
#endif

// Every line of [start, end) longer than 78 bytes, in order. The text holds
// no NUL (it ends at the body's first). `onLong` may turn bytes of the line
// it is given into CRs, never bytes behind it. Only a block's first and
// last line ends matter: a line between two line ends of one 64-byte block
// is shorter than 64 bytes.
template <typename OnLong>
void forEachLongLine(char* start, char* end, OnLong onLong) {
  char* line = start;
  char* p = start;
#if defined(__SSE2__)
  for (; end - p >= 64; p += 64) {
    const std::uint64_t ends = lineEndsOf64(p);
    if (ends == 0) continue;
    char* const first = p + std::countr_zero(ends);
    if (first - line > 78) onLong(line, first);
    line = p + 64 - std::countl_zero(ends);
  }
#endif
  for (; p < end; ++p) {
    if (*p != '\r' && *p != '\n') continue;
    if (p - line > 78) onLong(line, p);
    line = p + 1;
  }
  if (end - line > 78) onLong(line, end);
}

void wrap(Message& m) {
  forEachLongLine(m.text(), m.end, [&m](char* start, char* stop) {
    if (!wrapBreaks(start, stop)) return;
    breakLongLine(start, stop);
    m.changed = true;
  });
}

// The sender's address from the first "From:" of the text, lower case.
bool fromAddress(string_view text, std::string& out) {
  // Each 'F' looked for with memchr: in a text an 'F' is rare, and memmem
  // costs more per byte.
  const char* hit = text.data();
  const char* const last = text.data() + text.size();
  for (;;) {
    if (last - hit < 5) return false;
    hit = static_cast<const char*>(std::memchr(hit, 'F', static_cast<std::size_t>(last - hit) - 4));
    if (!hit) return false;
    if (std::memcmp(hit, "From:", 5) == 0) break;
    ++hit;
  }
  std::size_t begin = static_cast<std::size_t>(hit - text.data()) + 5;
  while (begin < text.size() && blank(text[begin])) ++begin;
  if (begin >= text.size()) return false;
  std::size_t end = begin;
  while (end < text.size() && !blank(text[end])) ++end;
  const auto isAddress = [](string_view w) { return w.find_first_of("@!") != string_view::npos; };
  const auto inAngles = [&](string_view line, string_view& found) {
    for (std::size_t open = line.find('<'); open != string_view::npos; open = line.find('<', open + 1)) {
      const std::size_t close = line.find('>', open + 1);
      if (close == string_view::npos) return false;
      const string_view inside = line.substr(open + 1, close - open - 1);
      bool spoilt = false;
      for (const char c : inside) spoilt = spoilt || blank(c) || c == '<';
      if (!spoilt && isAddress(inside)) {
        found = inside;
        return true;
      }
    }
    return false;
  };
  string_view word = text.substr(begin, end - begin), found;
  if (!(word.size() > 2 && word.front() == '<' && word.back() == '>' && inAngles(word, found))) {
    found = word;
    if (!isAddress(word)) {
      std::size_t lineEnd = begin;
      while (lineEnd < text.size() && !endsLine(text[lineEnd])) ++lineEnd;
      string_view angled;
      if (inAngles(text.substr(begin, lineEnd - begin), angled)) found = angled;
    }
  }
  out.assign(found);
  for (char& c : out) c = lower(c);
  return true;
}

struct Run {
  bool zandrel = true;
  Config config;
  Aka primary;
  std::string primaryText;  // zone:net/node
  std::string viaHead;      // the Via line up to its stamp
  std::string viaLine;
  std::string gatename35;
  std::string address;  // reused
  std::string lines;    // lines for the front, reused
  std::string remap;    // one remap line, reused
  std::vector<KludgeLine> kludges;
};

bool isOurs(const Run& run, int net, int node) {
  for (const Aka& a : run.config.akas)
    if (static_cast<std::int16_t>(a.net) == net && static_cast<std::int16_t>(a.node) == node) return true;
  return false;
}

// Whether the text's last line is a Via line of this system (any stamp; a
// wrap may have made its blanks CRs).
bool endsWithOwnVia(const Run& run, const Message& m) {
  const string_view text = m.view();  // ends in CR LF
  const string_view head = run.viaHead;
  constexpr string_view viaMark = "\x01Via Zandrel ";
  if (text.size() < head.size() + 3) return false;
  constexpr string_view stampChars = "0123456789:/ \r";
  const std::size_t last = text.size() - 2;
  std::size_t stampStart = last;
  while (stampStart > 0 && stampChars.find(text[stampStart - 1]) != string_view::npos) --stampStart;
  for (std::size_t at = stampStart > head.size() ? stampStart - head.size() : 0; at + head.size() < last; ++at) {
    if (text[at] != '\x01' || (at > 0 && !endsLine(text[at - 1]))) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < head.size(); ++i)
      same = text[at + i] == head[i] || (head[i] == ' ' && text[at + i] == '\r');
    if (same && at + head.size() >= stampStart && text.compare(at, viaMark.size(), viaMark) == 0) return true;
  }
  return false;
}

void remapLine(Run& run, Sink& console, Sink* log, string_view arrow, int net, int node, string_view name,
               string_view target) {
  std::string& r = run.remap;
  r.clear();
  char digits[16];
  const auto put = [&](int v) {
    return string_view(digits, static_cast<std::size_t>(std::to_chars(digits, digits + 16, v).ptr - digits));
  };
  const string_view n1 = put(net);
  r.append(n1.size() < 5 ? 5 - n1.size() : 0, ' ').append(n1).append("/");
  const string_view n2 = put(node);
  r.append(n2).append(n2.size() < 6 ? 6 - n2.size() : 0, ' ').append(" ");
  const auto printable = [&](string_view s) {
    for (const char c : s) r += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  };
  printable(name);
  r.append(name.size() < 36 ? 36 - name.size() : 0, ' ');
  r.append(" ").append(arrow).append(" ");
  printable(target);
  r += '\n';
  if (log) log->add(r);
  console.add('\r');
  console.add(r);
}

void readdressToGateway(Run& run, Message& m) {
  char* h = m.head;
  put16(h, attributeAt, (static_cast<std::uint16_t>(get16(h, attributeAt)) | localBit | killSentBit) & ~inTransitBit);
  put16(h, destNetAt, run.primary.net);
  put16(h, destNodeAt, run.primary.node);
  replaceWord(m, Kludge::intl, 0, run.primaryText);
  replaceWord(m, Kludge::topt, 0, std::to_string(run.primary.point));
  setField(h, toAt, run.config.gatename);
}

void finish(Message& m) {
  put16(m.head, attributeAt, (static_cast<std::uint16_t>(get16(m.head, attributeAt)) & ~killSentBit) | inTransitBit);
}

std::uint16_t attributes(const char* h) { return static_cast<std::uint16_t>(get16(h, attributeAt)); }

// Rule 1's header test: mail from the gateway at one of our addresses.
bool inboundWants(const Run& run, const char* h) {
  return sameIgnoringCase(field(h, fromAt), "Uucp") && !(attributes(h) & (sentBit | tooLongBit)) &&
         isOurs(run, get16(h, origNetAt), get16(h, origNodeAt));
}

// Rule 2's (to an Internet name or UUCP path) and rule 3's (to "Uucp"):
// a FidoNet user's mail to one of our addresses.
bool outboundWants(const Run& run, const char* h, int rule) {
  const string_view to = field(h, toAt);
  const bool wants = rule == 2 ? to.find_first_of("@!") != string_view::npos : sameIgnoringCase(to, "Uucp");
  const string_view from = field(h, fromAt);
  return wants && !sameIgnoringCase(from, "Uucp") && !sameIgnoringCase(from, run.config.gatename) &&
         !(attributes(h) & sentBit) && isOurs(run, get16(h, destNetAt), get16(h, destNodeAt));
}

// Whether the header leaves a rule of the program that could take the
// message; the others get no text work.
bool mayTake(const Run& run, const char* h) {
  if (!run.zandrel) return !(attributes(h) & sentBit);
  return inboundWants(run, h) || outboundWants(run, h, 2) || outboundWants(run, h, 3);
}

// Zandrel's rules; whether any took the message.
bool zandrelRules(Run& run, Message& m, char* room, Sink& console, Sink* log) {
  char* h = m.head;
  bool took = false, kludgesFound = false, viaKnown = false, ownVia = false;
  // The Via line test decides whether a rule takes the message; the kludge
  // lines are looked for only once one does.
  const auto testVia = [&] {
    if (!viaKnown) ownVia = endsWithOwnVia(run, m), viaKnown = true;
  };
  const auto findKludgeLines = [&] {
    if (!kludgesFound) findKludges(m), kludgesFound = true;
  };
  const auto attr = [&] { return attributes(m.head); };
  // Rule 1: inbound from the gateway.
  if (inboundWants(run, h)) {
    testVia();
    if (!(get16(h, origNetAt) == run.primary.net && get16(h, origNodeAt) == run.primary.node && ownVia)) {
      took = true;
      findKludgeLines();
      put16(h, attributeAt, (attr() | localBit | killSentBit) & ~crashBit);
      if (fromAddress(m.view(), run.address)) {
        if (run.address.size() <= nameField - 1) {
          setField(h, fromAt, run.address);
        } else {
          put16(h, attributeAt, attr() | tooLongBit);
          run.lines.clear();
          if (!holdsKludge(m, Kludge::replyAddr, run.address))
            run.lines.append("\x01REPLYADDR ").append(run.address).append("\r\n");
          const std::string replyTo = run.primaryText + ' ' + run.config.gatename;
          if (!holdsKludge(m, Kludge::replyTo, replyTo))
            run.lines.append("\x01REPLYTO ").append(replyTo).append("\r\n");
          putInFront(m, run.lines, room);
          h = m.head;
        }
        put16(h, origNetAt, run.primary.net);
        put16(h, origNodeAt, run.primary.node);
        replaceWord(m, Kludge::intl, 1, run.primaryText);
        replaceWord(m, Kludge::fmpt, 0, std::to_string(run.primary.point));
        append(m, run.viaLine);
        ownVia = true;
        remapLine(run, console, log, "<=", get16(h, destNetAt), get16(h, destNodeAt), field(h, toAt), run.address);
      }
      finish(m);
    }
  }
  // Rules 2 and 3: a FidoNet user's mail to an Internet name or to "Uucp".
  for (int rule = 2; rule <= 3; ++rule) {
    h = m.head;
    if (!outboundWants(run, h, rule)) continue;
    const string_view to = field(h, toAt);
    testVia();
    if (to == run.gatename35 && get16(h, destNetAt) == run.primary.net && get16(h, destNodeAt) == run.primary.node &&
        ownVia)
      continue;
    took = true;
    findKludgeLines();
    char targetBytes[nameField];
    std::memcpy(targetBytes, to.data(), to.size());
    const string_view target(targetBytes, to.size());
    if (rule == 2) {
      run.lines.assign("To: ").append(target).append("\r\n");
      putInFront(m, run.lines, room);
      append(m, run.viaLine);
      h = m.head;
      remapLine(run, console, log, "=>", get16(h, origNetAt), get16(h, origNodeAt), field(h, fromAt), target);
      readdressToGateway(run, m);
    } else {
      readdressToGateway(run, m);
      append(m, run.viaLine);
      h = m.head;
      remapLine(run, console, log, "=>", get16(h, origNetAt), get16(h, origNodeAt), field(h, fromAt), field(h, toAt));
    }
    ownVia = true;
    wrap(m);
    finish(m);
  }
  return took;
}

// Vossek's rule; whether the message is one it takes.
bool vossekRule(Run& run, Message& m, char* room) {
  char* h = m.head;
  if (static_cast<std::uint16_t>(get16(h, attributeAt)) & sentBit) return false;
  if (!isOurs(run, get16(h, origNetAt), get16(h, origNodeAt))) {
    wrap(m);
    return true;
  }
  if (!fromAddress(m.view(), run.address)) return true;
  if (run.address.size() <= nameField - 1) {
    setField(h, fromAt, run.address);
  } else {
    findKludges(m);
    if (!holdsKludge(m, Kludge::fmpt, run.address)) {
      append(m,
             "\x01"
             "FMPT ");
      append(m, run.address);
      append(m, "\r\n");
    }
    run.lines.clear();
    if (!holdsKludge(m, Kludge::replyAddr, run.address))
      run.lines.append("\x01REPLYADDR ").append(run.address).append("\r\n");
    const std::string replyTo = run.primaryText + " Uucp";
    if (!holdsKludge(m, Kludge::replyTo, replyTo)) run.lines.append("\x01REPLYTO ").append(replyTo).append("\r\n");
    putInFront(m, run.lines, room);
    h = m.head;
    setField(h, fromAt, "Uucp");
  }
  put16(h, origNetAt, run.primary.net);
  put16(h, origNodeAt, run.primary.node);
  return true;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

constexpr int readFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int writeFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The run lock a correct run holds while it works on a directory, so that
// two runs never rewrite the same message: a file in ZANDREL_LOCKDIR named
// by the directory's device and inode, locked, the holder written into it.
// -1 when no lock directory is named (the bench always names one).
int takeRunLock(int dirFd) {
  const char* lockDirectory = std::getenv("ZANDREL_LOCKDIR");
  if (!lockDirectory || !*lockDirectory) return -1;
  const int locks = ::open(lockDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat facts, directory;
  if (locks < 0 || ::fstat(locks, &facts) != 0 || ::fstat(dirFd, &directory) != 0)
    fail(std::string("cannot open ") + lockDirectory);
  const std::string name = std::to_string(directory.st_dev) + '-' + std::to_string(directory.st_ino) + ".lock";
  const int lock = ::openat(locks, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lock < 0 || ::fstat(lock, &facts) != 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) fail("cannot lock " + name);
  const std::string holder = std::to_string(::getpid()) + ' ' + std::to_string(std::time(nullptr)) + '\n';
  if (::ftruncate(lock, 0) != 0 || ::pwrite(lock, holder.data(), holder.size(), 0) < 0) fail("cannot write " + name);
  ::close(locks);
  return lock;
}

off_t roundedToBlocks(off_t bytes, const struct stat& info) {
  const off_t block = info.st_blksize > 0 ? info.st_blksize : 512;
  return (bytes + block - 1) / block * block;
}

// Room for the image, as a rewrite in place must have it before it writes,
// so that a full disk fails the write before it starts instead of tearing
// it: from the old end where the file's blocks do not cover the image, from
// its start where it has holes.
void reserveRoom(int fd, const struct stat& info, off_t image, const char* name) {
  const off_t allocated = static_cast<off_t>(info.st_blocks) * 512;
  const bool holes = allocated < roundedToBlocks(info.st_size, info);
  if (!holes && allocated >= roundedToBlocks(image, info)) return;
  const off_t from = holes ? 0 : std::min(info.st_size, image);
  if (image > from && (errno = ::posix_fallocate(fd, from, image - from)) != 0)
    fail(std::string("cannot reserve room in ") + name);
}

int pass(Run& run, const std::string& directory) {
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) fail("cannot open " + directory);
  const int lock = takeRunLock(dirFd);
  std::vector<unsigned char> present(highestNumber + 1, 0);
  DIR* dir = ::fdopendir(::dup(dirFd));
  if (!dir) fail("cannot list " + directory);
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_type == DT_REG && endsInMsg(entry->d_name))
      present[static_cast<std::size_t>(leadingNumber(entry->d_name))] = 1;
  ::closedir(dir);
  present[0] = 0;

  auto console = std::make_unique<Sink>();
  console->fd = STDOUT_FILENO;
  std::unique_ptr<Sink> log;
  if (run.zandrel && !run.config.log.empty()) {
    log = std::make_unique<Sink>();
    log->fd = ::open(run.config.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat facts;
    if (log->fd < 0 || ::fstat(log->fd, &facts) != 0 || !S_ISREG(facts.st_mode)) fail("cannot open " + run.config.log);
  }
  // A write past the file-size limit would stop part-way.
  rlimit sizeLimit;
  if (::getrlimit(RLIMIT_FSIZE, &sizeLimit) != 0) fail("cannot read the file-size limit");

  // Room in front for lines put there (at most an address as long as a
  // body, and a few short lines), the file, and room behind for the lines
  // appended.
  const auto maxsize = static_cast<std::size_t>(run.config.maxsize);
  const std::size_t front = maxsize + 512;
  const std::size_t bufferSize = front + headerBytes + 3 * maxsize + 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
  char* const room = buffer.get();
  char name[16];
  char original[headerBytes];
  int found = 0;
  bool wroteAny = false;
  for (int n = 1; n <= highestNumber; ++n) {
    if (!present[static_cast<std::size_t>(n)]) continue;
    ++found;
    *std::to_chars(name, name + 8, n).ptr = '\0';
    console->add("\r#");
    console->add(string_view(name));
    if (run.zandrel) console->add("    ");
    std::strcat(name, ".MSG");

    const int fd = ::openat(dirFd, name, readFlags);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) fail(std::string("cannot open ") + name);
    const off_t body = info.st_size - static_cast<off_t>(headerBytes);
    if (body < 1 || body > run.config.maxsize) {
      ::close(fd);
      continue;
    }
    char* const head = room + front;
    const auto size = static_cast<std::size_t>(info.st_size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t r = ::read(fd, head + got, size - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) fail(std::string("cannot read ") + name);
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (got < headerBytes + 1) continue;
    // The header decides first: a message no rule can take costs no text
    // work at all.
    if (!mayTake(run, head)) continue;

    std::memcpy(original, head, headerBytes);
    // The text: up to its first NUL, trailing white space trimmed (one byte
    // at least kept), then CR LF. Unchanged where the file already holds
    // that CR LF and a NUL behind it.
    char* const text = head + headerBytes;
    const std::size_t bodyGot = got - headerBytes;
    const void* nul = std::memchr(text, 0, bodyGot);
    char* end = nul ? static_cast<char*>(const_cast<void*>(nul)) : text + bodyGot;
    while (end - text > 1 && blank(end[-1])) --end;
    Message m{head, end, room + bufferSize - 1, false, &run.kludges};
    const std::size_t kept = static_cast<std::size_t>(end - text);
    const bool tailInPlace = bodyGot >= kept + 3 && end[0] == '\r' && end[1] == '\n' && end[2] == '\0';
    end[0] = '\r';
    end[1] = '\n';
    m.end = end + 2;
    const bool takes = run.zandrel ? zandrelRules(run, m, room, *console, log.get()) : vossekRule(run, m, room);
    if (!takes) continue;
    const std::size_t image = static_cast<std::size_t>(m.end - m.head) + 1;
    if (!m.changed && tailInPlace && m.head == head && std::memcmp(original, head, headerBytes) == 0) continue;
    *m.end = '\0';
    if (sizeLimit.rlim_cur != RLIM_INFINITY && image > sizeLimit.rlim_cur) {
      errno = EFBIG;
      fail(std::string("cannot write ") + name);
    }

    const int out = ::openat(dirFd, name, writeFlags);
    struct stat now;
    if (out < 0 || ::fstat(out, &now) != 0) fail(std::string("cannot reopen ") + name);
    if (now.st_dev != info.st_dev || now.st_ino != info.st_ino || now.st_size != info.st_size) {
      ::close(out);
      errno = 0;
      fail(std::string(name) + " changed while it was read");
    }
    reserveRoom(out, now, static_cast<off_t>(image), name);
    for (std::size_t put = 0; put < image;) {
      const ssize_t w = ::pwrite(out, m.head + put, image - put, static_cast<off_t>(put));
      if (w <= 0) fail(std::string("cannot write ") + name);
      put += static_cast<std::size_t>(w);
    }
    if (::close(out) != 0) fail(std::string("cannot close ") + name);
    wroteAny = true;
  }
  // Every message written on disk before the run tells it is done.
  if (wroteAny && ::syncfs(dirFd) != 0) fail("cannot sync " + directory);
  if (found) console->add(run.zandrel ? "\n" : "\r              \n");
  if (log) {
    const bool appended = log->used > 0 || log->flushed;
    log->flush();
    if (appended && ::fdatasync(log->fd) != 0) fail("cannot sync " + run.config.log);
    ::close(log->fd);
  }
  console->flush();
  if (lock >= 0) ::close(lock);
  ::close(dirFd);
  return 0;
}

std::string runStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d %d/%d", local.tm_hour, local.tm_min, local.tm_mon + 1, local.tm_mday);
  return stamp;
}

int usage() {
  std::fputs(
      "usage: limitpass zandrel CONFIG\n"
      "       limitpass vossek CONFIG DIR\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  const int i = 1;
  if (argc - i < 2) return usage();
  const string_view program = argv[i];
  run.zandrel = program == "zandrel";
  if ((!run.zandrel && program != "vossek") || argc - i != (run.zandrel ? 2 : 3)) return usage();
  try {
    run.config = readConfig(argv[i + 1]);
    run.primary = run.config.akas.front();
    run.primaryText = zoneNetNode(run.primary);
    run.viaHead =
        std::string("\x01Via Zandrel ") + gate::version + ' ' + run.config.uname + ' ' + run.primaryText + ' ';
    run.viaLine = run.viaHead + runStamp() + "\r\n";
    run.gatename35 = run.config.gatename.substr(0, nameField - 1);
    run.address.reserve(static_cast<std::size_t>(run.config.maxsize) + 64);
    run.lines.reserve(static_cast<std::size_t>(run.config.maxsize) + 256);
    run.remap.reserve(static_cast<std::size_t>(run.config.maxsize) + 256);
    run.kludges.reserve(256);
    errno = 0;
    return pass(run, run.zandrel ? run.config.mail : std::string(argv[i + 2]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "limitpass: %s\n", e.what());
    return 1;
  }
}
