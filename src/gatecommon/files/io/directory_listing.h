// Listing a directory's regular files, and forming the paths inside it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gatecommon/files/io/file_descriptor.h"

namespace gate {

// Calls onFile for every regular file (not a symbolic link) in the
// directory whose name passes wanted. A directory that cannot be opened or
// read to the end of its listing gives the error, after the files listed
// before it.
IoResult forEachRegularFile(const std::string& directory, const std::function<bool(std::string_view)>& wanted,
                            const std::function<void(std::string_view)>& onFile);

// The same for the directory open as `directory`, listed through that
// descriptor: what is at the directory's path now does not matter.
IoResult forEachRegularFile(int directory, const std::function<bool(std::string_view)>& wanted,
                            const std::function<void(std::string_view)>& onFile);

// "<directory>/<name>", with no doubled separator.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace gate
