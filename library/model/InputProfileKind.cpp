/*
 * Converts input profile kinds to and from text, with one strict and one forgiving way back. The
 * strict lookup compares against the raw names exactly, while the JSON readers go through the
 * forgiving one. Both JSON node types share a single template, so they accept the same input.
 */
#include "library/model/InputProfileKind.h"

#include <string>

#include "library/model/RecordSupport.h"

namespace vestari {
namespace {

// Indexed by the enum's numeric value, so the order must match the declaration in the header.
constexpr std::array<std::string_view, input_profile_kind::caseCount> kRaw = {
    "standard", "arcade", "operatorArcade", "model3", "mahjong"};

template <class Node>
InputProfileKind readLenient(const Node& value) {
    // Unknown text falls back to standard, but a number, null or other non-text node is an error.
    if (!value.is_string()) throw JsonDecodingError("Expected to decode String but found another type.");
    return input_profile_kind::fromLenientText(json_node::text(value));
}

} // namespace

namespace input_profile_kind {

const std::array<InputProfileKind, caseCount>& allCases() {
    // Must keep the order of kRaw too, since fromRawValue finds a position there and returns the
    // case at the same position here.
    static const std::array<InputProfileKind, caseCount> cases = {
        InputProfileKind::standard, InputProfileKind::arcade, InputProfileKind::operatorArcade,
        InputProfileKind::model3, InputProfileKind::mahjong};
    return cases;
}

std::string_view rawValue(InputProfileKind kind) { return kRaw[static_cast<std::size_t>(kind)]; }

std::optional<InputProfileKind> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < caseCount; ++i)
        if (kRaw[i] == raw) return allCases()[i];
    return std::nullopt;
}

InputProfileKind fromLenientText(std::string_view text) {
    std::string_view trimmed = record_support::trim_whitespace_and_newlines(text);
    std::string folded;
    folded.reserve(trimmed.size());
    // Folds ASCII letters only and drops separators anywhere in the text: " Operator-Arcade "
    // becomes "operatorarcade". A tab inside the text stays and prevents a match.
    for (char c : trimmed) {
        if (c == '_' || c == '-' || c == ' ') continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        folded.push_back(c);
    }
    if (folded == "standard") return InputProfileKind::standard;
    if (folded == "arcade") return InputProfileKind::arcade;
    if (folded == "operatorarcade" || folded == "operator") return InputProfileKind::operatorArcade;
    if (folded == "model3" || folded == "segamodel3") return InputProfileKind::model3;
    if (folded == "mahjong" || folded == "majong") return InputProfileKind::mahjong;
    return InputProfileKind::standard;
}

} // namespace input_profile_kind

InputProfileKind input_profile_kind_read_lenient(const Json& value) { return readLenient(value); }
InputProfileKind input_profile_kind_read_lenient(const JsonValue& value) { return readLenient(value); }

// Each raw value folds to a spelling the lenient reader knows, so a written kind reads back as
// itself.
void to_json(Json& j, const InputProfileKind& kind) { j = std::string(input_profile_kind::rawValue(kind)); }
void from_json(const Json& j, InputProfileKind& kind) { kind = input_profile_kind_read_lenient(j); }
void from_json(const JsonValue& j, InputProfileKind& kind) { kind = input_profile_kind_read_lenient(j); }

} // namespace vestari
