#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace vestari {

// One runtime this build can offer the server for a game.
struct BramblecastRuntimeCapability {
    std::string id; // "libretro", else the emulator's name
    std::optional<std::string> version;
    std::optional<std::string> contentSet;
    std::optional<std::string> coreId;
    std::optional<std::string> coreSha256; // 64 lower-case hex digits of the core file

    bool operator==(const BramblecastRuntimeCapability&) const = default;
    std::size_t hashValue() const;

    // "id-version" when the version is present and not empty, else "id".
    std::string runtimeHeaderValue() const;

    // Absent fields are left out, never written as null.
    Json toJSON() const;
    static BramblecastRuntimeCapability decode(const Json& object);
};

// Who asks the server how to launch a game.
struct BramblecastLaunchClientIdentity {
    std::string name;
    std::string version;
    std::string platform;
    std::string architecture;

    bool operator==(const BramblecastLaunchClientIdentity&) const = default;
    Json toJSON() const;
    static BramblecastLaunchClientIdentity decode(const Json& object);
};

} // namespace vestari

template <>
struct std::hash<vestari::BramblecastRuntimeCapability> {
    size_t operator()(const vestari::BramblecastRuntimeCapability& c) const noexcept { return c.hashValue(); }
};
