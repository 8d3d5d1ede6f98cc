#include "gatecommon/files/io/message_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace gate {
namespace {

// As many links as the kernel itself follows in one path.
constexpr int mostLinksFollowed = 40;

struct LastComponent {
  std::string parent;  // the directory that holds it
  std::string name;
};

// "a/b/" is "b" in "a"; "b" is "b" in "."; "/" is "." in "/".
LastComponent splitLast(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  LastComponent split{std::string(slash == 0 ? "/" : path.substr(0, slash)), std::string(path.substr(slash + 1))};
  if (split.name.empty()) split.name = ".";
  return split;
}

bool isForeign(const struct stat& link) { return link.st_uid != 0 && link.st_uid != ::geteuid(); }

// The target of the link open (O_PATH, O_NOFOLLOW) as `link`: that very
// link, whatever its name points to by now.
bool readTarget(int link, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t got = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(got));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

OpenedDirectory openMessageDirectory(const std::string& path) {
  OpenedDirectory opened;
  if (path.empty()) {
    opened.emptyName = true;
    opened.failure = failed("open", ENOENT);
    return opened;
  }
  // Each round takes the last component from its parent without following
  // it and opens a directory through the descriptor taken (no name is
  // looked up twice); a link is read through its descriptor too, and its
  // target, relative to the link's own directory, is the next round's path.
  FileDescriptor start;
  std::string current = path;
  for (int linksFollowed = 0;; ++linksFollowed) {
    const LastComponent last = splitLast(current);
    const int at = start.get() >= 0 ? start.get() : AT_FDCWD;
    FileDescriptor parent(
        retryInterrupted([&] { return ::openat(at, last.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (parent.get() < 0) {
      opened.failure = failed("open");
      return opened;
    }
    const FileDescriptor entry(
        retryInterrupted([&] { return ::openat(parent.get(), last.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat facts {};
    if (entry.get() < 0 || ::fstat(entry.get(), &facts) != 0) {
      opened.failure = failed("open");
      return opened;
    }
    if (S_ISDIR(facts.st_mode)) {
      const int fd =
          retryInterrupted([&] { return ::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC); });
      if (fd < 0) opened.failure = failed("open");
      opened.fd = FileDescriptor(fd);
      return opened;
    }
    if (!S_ISLNK(facts.st_mode)) {
      opened.failure = failed("open", ENOTDIR);
      return opened;
    }
    if (isForeign(facts)) {
      // The kernel's answer where it refuses such a link itself.
      opened.foreignLink = true;
      opened.failure = failed("open", EACCES);
      return opened;
    }
    if (linksFollowed == mostLinksFollowed) {
      opened.failure = failed("open", ELOOP);
      return opened;
    }
    if (!readTarget(entry.get(), current)) {
      opened.failure = failed("open");
      return opened;
    }
    if (current.empty()) {
      opened.failure = failed("open", ENOENT);
      return opened;
    }
    start = std::move(parent);
  }
}

}  // namespace gate
