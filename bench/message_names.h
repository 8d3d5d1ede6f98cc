// The names a pass over a message directory takes, as the floor and the
// limit pass read them from the listing: "<n>.msg" in any case.
#pragma once

#include <string_view>

namespace bench {

inline constexpr int highestNumber = 32767;

inline bool endsInMsg(std::string_view name) {
  if (name.size() < 5) return false;
  const char* e = name.data() + name.size() - 4;
  return e[0] == '.' && (e[1] | 0x20) == 'm' && (e[2] | 0x20) == 's' && (e[3] | 0x20) == 'g';
}

// The number the name begins with; 0 when there is none in 1 to 32767.
inline int leadingNumber(std::string_view name) {
  int value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > highestNumber) return 0;
  }
  return value;
}

}  // namespace bench
