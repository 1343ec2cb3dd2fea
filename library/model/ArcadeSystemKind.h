#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ArcadeRouting.h"
#include "platform/Json.h"

namespace vestari {

struct ROMItem;

// The arcade board family of a game, finer than its platform; groups library sections and
// chooses the session's audio buffering.
enum class ArcadeSystemKind {
    cps1,
    cps2,
    cps3,
    neoGeo,
    model2,
    naomi,
    naomi2,
    namcoSystem11,
    namcoSystem12,
    capcomZN1,
    capcomZN2,
    taitoFX1,
    seta,
    mahjong,
    psikyo,
    arcade,
};

namespace arcade_system_kind {

constexpr std::size_t caseCount = 16;
const std::array<ArcadeSystemKind, caseCount>& allCases();

std::string_view rawValue(ArcadeSystemKind kind);
std::string_view id(ArcadeSystemKind kind); // the raw value
std::optional<ArcadeSystemKind> fromRawValue(std::string_view raw); // exact, case-sensitive
std::string_view displayName(ArcadeSystemKind kind);

// The CPS and Neo Geo tables (routing keys; prefixes in their literal order).
const ShortNameSet& cps1ShortNames();
const ShortNameSet& cps2ShortNames();
const ShortNameSet& cps3ShortNames();
const ShortNameSet& neoGeoShortNames();
const std::vector<std::string>& cps1Prefixes();
const std::vector<std::string>& cps2Prefixes();
const std::vector<std::string>& neoGeoPrefixes();

// These accept any name (with or without ".zip", any case) and work on its routing key.
bool isCPSShortName(std::string_view name);
bool isNeoGeoShortName(std::string_view name);
// The same on a key routing_key already gave, for callers that hold it.
bool isCPSRoutingKey(const std::string& key);
bool isNeoGeoRoutingKey(const std::string& key);
// The listed CPS set that a CPS clone's name extends; "zeroteam" for "zteampls".
std::optional<std::string> optionalCPSParentShortName(std::string_view name);

// The board family of a library record; never fails.
ArcadeSystemKind infer(const ROMItem& item);

} // namespace arcade_system_kind

// JSON: the raw value; any other text is a decoding error.
void to_json(Json& j, const ArcadeSystemKind& kind);
void from_json(const Json& j, ArcadeSystemKind& kind);

} // namespace vestari

template <>
struct std::hash<vestari::ArcadeSystemKind> {
    size_t operator()(vestari::ArcadeSystemKind k) const noexcept {
        return std::hash<std::string_view>()(vestari::arcade_system_kind::rawValue(k));
    }
};
