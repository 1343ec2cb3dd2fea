#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

namespace vestari {

// Which server content a cached game was made from; a cached copy serves a new
// launch only when its stored identity equals the new selection's.
struct BramblecastLaunchCacheIdentity {
    enum class Mode { legacy, resolved };

    Mode mode = Mode::legacy;
    std::optional<std::string> launchProfileId;
    std::optional<std::int64_t> profileRevision;
    std::optional<std::string> runtimeId;
    std::optional<std::string> runtimeVersion;
    std::optional<std::string> runtimeContentSet;
    std::optional<std::string> runtimeCoreId;
    std::optional<std::string> runtimeCoreSha256;
    std::string manifestDigest; // 64 lower-case hexadecimal digits

    bool operator==(const BramblecastLaunchCacheIdentity&) const = default;

    static std::string_view rawValue(Mode mode);
    static std::optional<Mode> modeFromRawValue(std::string_view raw); // exact, case counts
};

// Strict: a missing "mode" or "manifestDigest", another mode text or a wrong type throws
// JsonDecodingError. The library record swallows that failure itself.
void to_json(Json& j, const BramblecastLaunchCacheIdentity& identity);
void from_json(const Json& j, BramblecastLaunchCacheIdentity& identity);
void from_json(const JsonValue& j, BramblecastLaunchCacheIdentity& identity);
void write_json(JsonWriter& out, const BramblecastLaunchCacheIdentity& identity);
void write_json(JsonTreeBuilder& out, const BramblecastLaunchCacheIdentity& identity);

} // namespace vestari

template <>
struct std::hash<vestari::BramblecastLaunchCacheIdentity> {
    size_t operator()(const vestari::BramblecastLaunchCacheIdentity& identity) const noexcept;
};
