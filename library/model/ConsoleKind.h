#pragma once
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace vestari {

// The thirty platforms, in declaration order (file detection relies on it).
enum class ConsoleKind {
    nes,
    snes,
    md,
    sega32X,
    masterSystem,
    gameGear,
    sg1000,
    gb,
    gbc,
    gba,
    nds,
    ps1,
    saturn,
    pcfx,
    threeDO,
    pc98,
    dos,
    dreamcast,
    n64,
    psp,
    gameCube,
    naomi,
    naomi2,
    cps,
    neoGeo,
    mame,
    model2,
    model3,
    threeDS,
    virtualBoy,
};

namespace console_kind {

constexpr std::size_t caseCount = 30;
const std::array<ConsoleKind, caseCount>& allCases();

std::string_view rawValue(ConsoleKind kind);
std::string_view id(ConsoleKind kind); // the raw value, the platform's identity in lists
std::optional<ConsoleKind> fromRawValue(std::string_view raw); // exact match, no trimming
std::string_view displayName(ConsoleKind kind);
std::set<std::string> supportedExtensions(ConsoleKind kind);
bool isFlycastArcade(ConsoleKind kind);
// NAOMI, NAOMI 2, CPS, Neo Geo, MAME, Model 2 and Model 3: the arcade boards.
bool isArcadeBoard(ConsoleKind kind);
// The case name as written in code ("sega32X", "threeDO", "gameCube").
std::string_view caseName(ConsoleKind kind);

// The 33 PC-98 disk and launcher extensions, in table order.
const std::array<std::string_view, 33>& pc98Extensions();

} // namespace console_kind

// Thrown for a platform identifier that no case has.
class UnsupportedConsoleIdentifierError : public JsonDecodingError {
public:
    explicit UnsupportedConsoleIdentifierError(const std::string& text)
        : JsonDecodingError("Unsupported console identifier: " + text) {}
};

// JSON: "sega32X" for the 32X, the raw value for every other case.
void to_json(Json& j, const ConsoleKind& kind);
void from_json(const Json& j, ConsoleKind& kind);

} // namespace vestari

template <>
struct std::hash<vestari::ConsoleKind> {
    // Fed by the raw value, like the platform's identity everywhere else.
    size_t operator()(vestari::ConsoleKind k) const noexcept {
        return std::hash<std::string_view>()(vestari::console_kind::rawValue(k));
    }
};
