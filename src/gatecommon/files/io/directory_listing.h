// Listing a directory's regular files, and forming the paths inside it.
#pragma once

#include <dirent.h>

#include <optional>
#include <string>
#include <string_view>

#include "gatecommon/files/io/file_descriptor.h"

namespace gate {

// The regular files (not symbolic links) of a directory, one name at a time:
// a scan of thousands of entries makes one plain call per entry, with no
// callback to pass through.
class RegularFileListing {
 public:
  // Lists the directory open as `directory` from its start, through a
  // descriptor of its own on the same open directory: what is at the
  // directory's path now does not matter.
  explicit RegularFileListing(int directory);
  // Lists the directory at `path`.
  explicit RegularFileListing(const std::string& path);
  ~RegularFileListing();
  RegularFileListing(const RegularFileListing&) = delete;
  RegularFileListing& operator=(const RegularFileListing&) = delete;

  // The next regular file whose name passes `wanted` (only such names cost
  // a look at the file, where the listing does not tell its kind). The name
  // stays valid until the next call. std::nullopt at the end of the
  // listing, and when it cannot be read on (see failure). A template, so
  // that the test of each entry's name is made in line.
  template <typename Wanted>
  std::optional<std::string_view> next(const Wanted& wanted) {
    while (const dirent* entry = nextEntry()) {
      const std::string_view name = entry->d_name;
      if (wanted(name) && isRegularFile(*entry)) return name;
    }
    return std::nullopt;
  }

  // Why the directory could not be opened or listed to its end; done
  // otherwise.
  IoResult failure() const { return failure_; }

 private:
  // The next entry; nullptr at the end or on an error, and the listing is
  // closed then.
  const dirent* nextEntry();
  bool isRegularFile(const dirent& entry) const {
    // Some file systems do not tell the kind in the listing.
    return entry.d_type == DT_REG || (entry.d_type == DT_UNKNOWN && isRegularFileAt(entry));
  }
  bool isRegularFileAt(const dirent& entry) const;

  DIR* dir_ = nullptr;
  IoResult failure_;
};

// "<directory>/<name>", with no doubled separator.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace gate
