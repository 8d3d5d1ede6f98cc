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
  // listing, and when it cannot be read on (see failure).
  std::optional<std::string_view> next(bool (*wanted)(std::string_view));

  // Why the directory could not be opened or listed to its end; done
  // otherwise.
  IoResult failure() const { return failure_; }

 private:
  DIR* dir_ = nullptr;
  IoResult failure_;
};

// "<directory>/<name>", with no doubled separator.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace gate
