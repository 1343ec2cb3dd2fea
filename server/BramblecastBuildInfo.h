#pragma once
#include <cstdint>
#include <string_view>

namespace vestari::bramblecast_build {

// The application's identifier: the subsystem of its log lines and the stem of its keyring service name.
inline constexpr std::string_view bundleIdentifier = "org.vestari.Halcyra";

// The application's short version, fixed when the program is built.
#ifndef VESTARI_APPLICATION_VERSION
#define VESTARI_APPLICATION_VERSION "0.1.0"
#endif
inline constexpr std::string_view applicationVersion = VESTARI_APPLICATION_VERSION;

// What this build tells the server about itself.
inline constexpr std::string_view clientName = "Halcyra.linux";
#if defined(__aarch64__)
inline constexpr std::string_view clientPlatform = "linux-arm64";
inline constexpr std::string_view clientArchitecture = "arm64";
inline constexpr std::uint16_t elfMachine = 183; // EM_AARCH64
#else
inline constexpr std::string_view clientPlatform = "linux-x86_64";
inline constexpr std::string_view clientArchitecture = "x86_64";
inline constexpr std::uint16_t elfMachine = 62; // EM_X86_64
#endif

} // namespace vestari::bramblecast_build
