// What the dialect bridges answer when the library asks for the server's
// version: a current server (major version 16) at compatibility level 150.
#pragma once

namespace tsql {

inline constexpr int kServerMajorVersion = 16;
inline constexpr int kCompatibilityLevel = 150;
// @@MicrosoftVersion: major version in the high byte, build 1000 below.
inline constexpr long long kMicrosoftVersion = (static_cast<long long>(kServerMajorVersion) << 24) + 1000;

}  // namespace tsql
