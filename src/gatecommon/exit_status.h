// The statuses the programs end with, named once for both.
#pragma once

namespace gate::exitStatus {

inline constexpr int ok = 0;
inline constexpr int usage = 1;
inline constexpr int noMailDirectory = 3;  // zandrel only
inline constexpr int outOfMemory = 5;
inline constexpr int noConfiguration = 255;

}  // namespace gate::exitStatus
