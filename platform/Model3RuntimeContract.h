#pragma once
#include <string_view>

// What Halcyra and ringhost must agree on: the runtime build identifier every ring member names,
// and the link log markers ringhost writes and the host session reads back.

// The link log markers, as macros so ringhost's printf formats can be built from them.
#define VESTARI_MODEL3_NETBOARD_STATE_MARKER "VESTARI_MODEL3_NETBOARD_STATE"
#define VESTARI_MODEL3_NETBOARD_METRICS_MARKER "VESTARI_MODEL3_NETBOARD_METRICS"

namespace vestari::model3_runtime_contract {

// The build of ringhost that ships with this application, lower-case UUID text.
inline constexpr std::string_view runtimeBuildIdentifier = "7c4e2b91-5d3a-4f68-9a0e-1b2c3d4e5f60";

inline constexpr std::string_view readyMarker = VESTARI_MODEL3_NETBOARD_STATE_MARKER " state=ready";
inline constexpr std::string_view disconnectedMarker = VESTARI_MODEL3_NETBOARD_STATE_MARKER " state=disconnected";
inline constexpr std::string_view metricsMarker = VESTARI_MODEL3_NETBOARD_METRICS_MARKER;

// A ROM hash both sides accept: exactly 64 ASCII bytes in [0-9a-f] once lower-cased.
inline bool isROMHash(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
        if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return false;
    }
    return true;
}

} // namespace vestari::model3_runtime_contract
