#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/Json.h"
#include "platform/JsonReader.h"

namespace vestari {

// A game's input layout.
enum class InputProfileKind {
    standard,
    arcade,
    operatorArcade,
    model3,
    mahjong,
};

namespace input_profile_kind {

constexpr std::size_t caseCount = 5;
const std::array<InputProfileKind, caseCount>& allCases();

std::string_view rawValue(InputProfileKind kind);
// Exactly the five raw values, nothing else.
std::optional<InputProfileKind> fromRawValue(std::string_view raw);
// The forgiving mapping of free text (letter case, padding, "_", "-", " " ignored;
// a few known aliases); anything unrecognised, the empty text included, is standard.
InputProfileKind fromLenientText(std::string_view text);

} // namespace input_profile_kind

// Lenient reader for library and server records: throws JsonDecodingError only when
// the value is not text.
InputProfileKind input_profile_kind_read_lenient(const Json& value);
InputProfileKind input_profile_kind_read_lenient(const JsonValue& value);

// JSON: written as the raw value, read by the lenient rule.
void to_json(Json& j, const InputProfileKind& kind);
void from_json(const Json& j, InputProfileKind& kind);
void from_json(const JsonValue& j, InputProfileKind& kind);

} // namespace vestari

template <>
struct std::hash<vestari::InputProfileKind> {
    size_t operator()(vestari::InputProfileKind k) const noexcept { return std::hash<int>()(static_cast<int>(k)); }
};
