/*
 * Builds the files that tests work on and reads back what became of them. Messages go from chosen
 * fields through makeHeader and messageFileBytes to writeFile, with putMessages doing this for a
 * whole directory. filesIn and everythingUnder turn a directory into a map that can be compared
 * before and after a run. The functions share no state, and files that cannot be opened raise
 * exceptions, while the clean-up in ScratchDir ignores errors.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace gate {

// GoogleTest finds this by the argument's namespace, so it has to stay in gate. The text is
// printed quoted and with escapes, which makes control characters visible in a failure.
void PrintTo(const MessageText& text, std::ostream* out) { *out << ::testing::PrintToString(std::string(text.view())); }

}  // namespace gate

namespace testsupport {

namespace {

// Where scratch directories go: the system's temporary directory (TMPDIR).
// Tests run as root hand files to nobody and run the programs as nobody,
// who must reach them: there, a TMPDIR that not every user may pass
// through (root's private one, as a package's test runner may set it) is
// replaced by /tmp.
std::filesystem::path scratchParent() {
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  if (geteuid() != 0) return temporary;
  // Walks from the directory up to the root, as every ancestor must let other users through: with
  // /root at 0700, a TMPDIR of /root/tmp gives /tmp. The root is its own parent, so the check
  // against root_path is what ends the loop.
  for (std::filesystem::path at = std::filesystem::absolute(temporary);; at = at.parent_path()) {
    struct stat facts {};
    if (stat(at.c_str(), &facts) != 0 || (facts.st_mode & S_IXOTH) == 0) return "/tmp";
    if (at == at.root_path()) return temporary;
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (scratchParent() / "gatetest.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may leave read-only files and directories; make them removable.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Removing an entry takes rights on its directory, not on the entry, so only directories are
    // changed. This happens before the iterator moves on, as that step opens the directory. Links
    // are left out because the change would reach their target, perhaps outside the scratch
    // directory.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

gate::MessageHeader makeHeader(const HeaderFields& fields) {
  gate::MessageHeader h;
  gate::setFieldText(h.fromUserName, fields.from);
  gate::setFieldText(h.toUserName, fields.to);
  const char subject[] = "A subject";
  // sizeof counts the closing zero byte, so 10 bytes are copied here and 20 for the date; the
  // header's arrays must hold at least that many.
  std::memcpy(h.subject.data(), subject, sizeof subject);
  const char date[] = "22 Dec 26  09:05:00";
  std::memcpy(h.dateTime.data(), date, sizeof date);
  h.timesRead = 3;
  h.cost = 7;
  h.origNet = fields.origNet;
  h.origNode = fields.origNode;
  h.destNet = fields.destNet;
  h.destNode = fields.destNode;
  h.destZone = 2;
  h.origZone = 2;
  h.destPoint = 4;
  h.origPoint = 5;
  h.replyTo = 11;
  h.attribute = fields.attribute;
  h.nextReply = 13;
  return h;
}

// The body is appended as it is, with no zero byte behind it; a test that wants one puts it into
// the body.
std::string messageFileBytes(const gate::MessageHeader& header, std::string_view body) {
  const gate::HeaderBytes bytes = gate::encodeHeader(header);
  std::string image(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  image.append(body);
  return image;
}

// The image expected when a message is rewritten in place and the file is not shortened. If the
// original has 300 bytes and the new header, text and zero byte take 250, the original's last 50
// stay behind them. An original no longer than the new image leaves nothing over.
std::string imageAfterRewrite(std::string_view original, const gate::MessageHeader& header, std::string_view text) {
  std::string image = messageFileBytes(header, text);
  image += '\0';
  if (original.size() > image.size()) image += original.substr(image.size());
  return image;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file throws, so it cannot be mistaken for an empty one.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files are numbered from 1 in the order given: the first message becomes 1.MSG, the tenth 10.MSG.
void putMessages(const std::filesystem::path& directory, const StoredMessages& messages) {
  int number = 1;
  for (const auto& [fields, text] : messages)
    writeFile(directory / (std::to_string(number++) + ".MSG"), messageFileBytes(makeHeader(fields), text));
}

// Does not descend into subdirectories. The map sorts by name, so a comparison does not depend on
// the order the system lists files in.
std::map<std::string, std::string> filesIn(const std::filesystem::path& directory) {
  std::map<std::string, std::string> files;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory))
    files[entry.path().filename().string()] = readFile(entry.path());
  return files;
}

std::map<std::string, std::string> everythingUnder(const std::filesystem::path& root, Modes modes) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    // Links are tested first, because is_regular_file follows them and would record the target's
    // content instead of the link.
    if (entry.is_symlink())
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      files[name] = readFile(entry.path());
    else
      files[name] = "<directory>";
    // The mode is written in decimal, so 0644 shows as "mode 420". symlink_status takes a link's
    // own mode, not its target's.
    if (modes == Modes::shown)
      files[name] += " mode " + std::to_string(static_cast<int>(fs::symlink_status(entry.path()).permissions()));
  }
  return files;
}

// Returns once a change made now is sure to give the file a later change time than it has. The
// scratch directory should lie on the same file system, since the probe's times stand in for the
// file's.
void untilChangeTimeMoves(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  struct stat facts {};
  if (stat(file.c_str(), &facts) != 0) throw std::runtime_error("no file " + file.string() + " to wait for");
  const auto later = [&facts](const struct stat& probe) {
    return probe.st_ctim.tv_sec > facts.st_ctim.tv_sec ||
           (probe.st_ctim.tv_sec == facts.st_ctim.tv_sec && probe.st_ctim.tv_nsec > facts.st_ctim.tv_nsec);
  };
  // Each change of the probe takes the file system's time as it is now;
  // once that is past the file's, so is any later change of the file. A
  // wait of one grain at most, on the clock, not on any process.
  const std::filesystem::path probe = scratch / ".change-time-probe";
  writeFile(probe, "");
  // The mode alternates between 0600 and 0640, so each pass is a real change that renews the
  // probe's change time.
  for (mode_t mode = 0600;; mode ^= 0040) {
    struct stat probed {};
    if (chmod(probe.c_str(), mode) != 0 || stat(probe.c_str(), &probed) != 0)
      throw std::runtime_error("cannot change " + probe.string());
    if (later(probed)) break;
  }
  // Removed so that a later listing of the scratch directory does not show it.
  std::filesystem::remove(probe);
}

// Takes fences in pairs, the search going on behind each closing one. The block comes back without
// its fences but with its last newline; a fence left unclosed ends the search.
std::optional<std::string> markdownCodeBlock(const std::filesystem::path& file, std::string_view start) {
  const std::string text = readFile(file);
  const std::string fence = "```\n";
  for (std::size_t open = text.find(fence); open != std::string::npos;) {
    const std::size_t begin = open + fence.size();
    const std::size_t close = text.find(fence, begin);
    if (close == std::string::npos) break;
    const std::string block = text.substr(begin, close - begin);
    if (block.starts_with(start)) return block;
    open = text.find(fence, close + fence.size());
  }
  return std::nullopt;
}

// The search resumes behind the inserted text, so a replacement containing `what` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa" and stops. `what` must not be empty, as it would
// match at every position without end.
std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace testsupport
