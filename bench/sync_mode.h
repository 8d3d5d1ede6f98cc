// The durability step at the end of a run, as the floor and the limit pass
// can make it: one syncfs of the file system written, or an fdatasync of
// each file written before it is closed.
#pragma once

#include <optional>
#include <string_view>

namespace bench {

enum class SyncMode { none, syncfs, fdatasync };

inline std::optional<SyncMode> parseSyncMode(std::string_view name) {
  if (name == "none") return SyncMode::none;
  if (name == "syncfs") return SyncMode::syncfs;
  if (name == "fdatasync") return SyncMode::fdatasync;
  return std::nullopt;
}

}  // namespace bench
