#pragma once
#include <string_view>

namespace vestari::bramblecast_build {

// The application's identifier: the subsystem of its log lines and the stem of its keyring service name.
inline constexpr std::string_view bundleIdentifier = "org.vestari.Halcyra";

// What this build tells the server about itself.
inline constexpr std::string_view clientName = "Halcyra.linux";
#if defined(__aarch64__)
inline constexpr std::string_view clientPlatform = "linux-arm64";
inline constexpr std::string_view clientArchitecture = "arm64";
#else
inline constexpr std::string_view clientPlatform = "linux-x86_64";
inline constexpr std::string_view clientArchitecture = "x86_64";
#endif

} // namespace vestari::bramblecast_build
