/*
 * Maps six display enumerations to text and back through one compile-time table per enumeration.
 * The macro specialises RawValueTable for a type, and the three templates read nothing but its
 * rows, so a new enumeration needs just its own table. Row order is also the order in which
 * allCases hands out the cases.
 */
#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace vestari {

// The main window's own display enumerations; each is stored in the defaults by its case name.
enum class GameScreenSize { compact, standard, large, fill };
enum class GameScreenSkin {
    clean, crt, handheld, television, classicTelevision, plasticTelevision, arcade, japaneseCandyCab, uprightArcade
};
enum class GameScreenMaskMode { soft, clip };
enum class PureCabinetSize { small, medium, large, real };
enum class GameFullScreenDisplayMode { fit, fill, stretch, integer };
enum class BackgroundArtMode { off, light, full };

// allCases<E>(), rawValue(e) and fromRawValue<E>(text) (exact match) for the six enumerations above.
template <class E> struct RawValueTable;

// N must match the number of pairs passed. Too small does not compile; too large leaves
// value-initialised rows at the end, each pairing the enumeration's zero value with empty text,
// which allCases would then list as extra cases.
#define VESTARI_RAW_TABLE(E, N, ...)                                                                         \
    template <> struct RawValueTable<E> {                                                                     \
        static constexpr std::array<std::pair<E, std::string_view>, N> rows{{__VA_ARGS__}};                   \
    };

// The quoted texts are the stored form: changing one makes fromRawValue return nothing for a value
// saved under the old text.
VESTARI_RAW_TABLE(GameScreenSize, 4, {GameScreenSize::compact, "compact"}, {GameScreenSize::standard, "standard"},
                  {GameScreenSize::large, "large"}, {GameScreenSize::fill, "fill"})
VESTARI_RAW_TABLE(GameScreenSkin, 9, {GameScreenSkin::clean, "clean"}, {GameScreenSkin::crt, "crt"},
                  {GameScreenSkin::handheld, "handheld"}, {GameScreenSkin::television, "television"},
                  {GameScreenSkin::classicTelevision, "classicTelevision"},
                  {GameScreenSkin::plasticTelevision, "plasticTelevision"}, {GameScreenSkin::arcade, "arcade"},
                  {GameScreenSkin::japaneseCandyCab, "japaneseCandyCab"},
                  {GameScreenSkin::uprightArcade, "uprightArcade"})
VESTARI_RAW_TABLE(GameScreenMaskMode, 2, {GameScreenMaskMode::soft, "soft"}, {GameScreenMaskMode::clip, "clip"})
VESTARI_RAW_TABLE(PureCabinetSize, 4, {PureCabinetSize::small, "small"}, {PureCabinetSize::medium, "medium"},
                  {PureCabinetSize::large, "large"}, {PureCabinetSize::real, "real"})
VESTARI_RAW_TABLE(GameFullScreenDisplayMode, 4, {GameFullScreenDisplayMode::fit, "fit"},
                  {GameFullScreenDisplayMode::fill, "fill"}, {GameFullScreenDisplayMode::stretch, "stretch"},
                  {GameFullScreenDisplayMode::integer, "integer"})
VESTARI_RAW_TABLE(BackgroundArtMode, 3, {BackgroundArtMode::off, "off"}, {BackgroundArtMode::light, "light"},
                  {BackgroundArtMode::full, "full"})
#undef VESTARI_RAW_TABLE

template <class E> std::string_view rawValue(E value) {
    for (const auto& [e, raw] : RawValueTable<E>::rows)
        if (e == value) return raw;
    // Reached when the value has no row, for instance an enumerator added without extending its
    // table.
    return {};
}

// Scans the rows in order: for GameScreenMaskMode, "clip" fails against "soft", matches the second
// row and yields clip, while "Clip" yields nullopt.
template <class E> std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& [e, text] : RawValueTable<E>::rows)
        if (text == raw) return e;
    return std::nullopt;
}

// The array length comes from the table, so it is a compile-time constant and follows N.
template <class E> std::array<E, RawValueTable<E>::rows.size()> allCases() {
    std::array<E, RawValueTable<E>::rows.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = RawValueTable<E>::rows[i].first;
    return out;
}

} // namespace vestari
