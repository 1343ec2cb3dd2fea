/*
 * Turns display settings kept as text into enum values, and back into text, through one table of
 * raw texts per enum. Two kinds of reading share those tables: `current` tries an environment
 * variable before the saved preference and ignores ASCII case, while `stored` looks at the saved
 * preference alone and wants the exact text. Both end in the default when no text matches, so
 * callers always receive a usable case. The per-enum namespaces are thin wrappers, partly
 * generated by macros, that hand their own key, variable name and default to the table.
 */
#include "library/model/DisplayPreferences.h"

#include <unistd.h>

#include "platform/Environment.h"
#include "platform/UserDefaults.h"

// Declared at global scope because POSIX leaves this declaration to the program; inside the
// namespace it would name a different variable and fail to link.
extern char** environ;

namespace vestari {
namespace {

// Folds only A-Z, so the result does not depend on the locale and other bytes must match exactly.
// The length check comes first because the loop indexes `b` by the size of `a`.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// One raw-value table per enum; the enum's cases are 0..N-1 in table order.
template <class Enum, std::size_t N>
struct Table {
    // Position is meaning: entry i is the text of the case with value i. Reordering the enum
    // without the table, or the reverse, silently changes what saved texts stand for. Too few
    // texts would leave empty entries, which empty input would then match.
    std::array<std::string_view, N> raws;

    const std::array<Enum, N>& allCases() const {
        // Built on the first call and kept for the rest of the program, so the returned reference
        // stays valid.
        static const std::array<Enum, N> cases = [] {
            std::array<Enum, N> a{};
            for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<Enum>(i);
            return a;
        }();
        return cases;
    }
    // There is no range check: the value must be one of the enum's declared cases.
    std::string_view rawValue(Enum value) const { return raws[static_cast<std::size_t>(value)]; }
    std::optional<Enum> fromRawValue(std::string_view raw) const {
        for (std::size_t i = 0; i < N; ++i)
            if (raws[i] == raw) return static_cast<Enum>(i);
        return std::nullopt;
    }
    Enum matchIgnoringCase(const std::optional<std::string>& text, Enum fallback) const {
        if (!text) return fallback;
        for (std::size_t i = 0; i < N; ++i)
            if (equalsIgnoringASCIICase(raws[i], *text)) return static_cast<Enum>(i);
        return fallback;
    }
    // For example, with the variable set to "8x", "3x" saved and a fallback of "2x", the result is
    // "2x"; the saved text is not even read.
    Enum resolve(const std::optional<std::string>& environmentValue, const UserDefaults& defaults, const char* key,
                 Enum fallback) const {
        // A set variable decides alone, even when it is empty or matches nothing.
        if (environmentValue) return matchIgnoringCase(environmentValue, fallback);
        return matchIgnoringCase(defaults.string(key), fallback);
    }
    // Stricter than `resolve`: a saved "4k" gives the fallback here, while `resolve` would accept
    // it as "4K".
    Enum stored(const UserDefaults& defaults, const char* key, Enum fallback) const {
        auto text = defaults.string(key);
        if (!text) return fallback;
        return fromRawValue(*text).value_or(fallback);
    }
};

std::optional<std::string> lookup(const EnvironmentMap& environment, const char* name) {
    // The map's transparent comparator allows a search by view, without building a temporary
    // string.
    auto it = environment.find(std::string_view(name));
    if (it == environment.end()) return std::nullopt;
    // A variable set to nothing comes back as an empty string, not as absent, and `resolve` relies
    // on that difference.
    return it->second;
}

// These texts are also the saved form, so changing one sends users who had stored it back to the
// default. Equal texts need not share a number: "4K" is 3 for the Flycast scale but 2 for the
// Model 2 and Model 3 resolutions.
const Table<PPSSPPDisplayScale, 3> kPPSSPP{{"Native", "2x", "3x"}};
const Table<DolphinDisplayScale, 3> kDolphin{{"Native", "2x", "3x"}};
const Table<FlycastRenderScale, 4> kFlycastScale{{"Native", "2x", "3x", "4K"}};
const Table<FlycastRendererPreference, 2> kFlycastRenderer{{"OpenGL", "Vulkan (Experimental)"}};
const Table<PCFXDisplayStyle, 3> kPCFX{{"Sharp", "Smooth HD", "CRT"}};
const Table<Model2OutputResolution, 3> kModel2{{"1080p", "1440p", "4K"}};
const Table<Model3DisplayResolution, 3> kModel3{{"1080p", "1440p", "4K"}};

} // namespace

EnvironmentMap process_environment() {
    EnvironmentMap out;
    // The list ends with a null pointer, and the list pointer itself may be null when the
    // environment has been cleared.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // Splits at the first '=' so that values may contain more of them: "A=b=c" becomes A with
        // value "b=c".
        auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        // `emplace` keeps the earlier entry if a name occurs twice.
        out.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return out;
}

// `caseCount` resolves to the constant of the namespace being reopened. If it differs from the
// table's size, the array types no longer match and the build fails.
#define VESTARI_DISPLAY_TABLE_BASICS(ns, Enum, table)                                                      \
    namespace ns {                                                                                         \
    const std::array<Enum, caseCount>& allCases() { return table.allCases(); }                             \
    std::string_view rawValue(Enum value) { return table.rawValue(value); }                                \
    std::optional<Enum> fromRawValue(std::string_view raw) { return table.fromRawValue(raw); }             \
    }

VESTARI_DISPLAY_TABLE_BASICS(ppsspp_display_scale, PPSSPPDisplayScale, kPPSSPP)
VESTARI_DISPLAY_TABLE_BASICS(dolphin_display_scale, DolphinDisplayScale, kDolphin)
VESTARI_DISPLAY_TABLE_BASICS(flycast_render_scale, FlycastRenderScale, kFlycastScale)
VESTARI_DISPLAY_TABLE_BASICS(flycast_renderer_preference, FlycastRendererPreference, kFlycastRenderer)
VESTARI_DISPLAY_TABLE_BASICS(pcfx_display_style, PCFXDisplayStyle, kPCFX)
VESTARI_DISPLAY_TABLE_BASICS(model2_output_resolution, Model2OutputResolution, kModel2)
VESTARI_DISPLAY_TABLE_BASICS(model3_display_resolution, Model3DisplayResolution, kModel3)
#undef VESTARI_DISPLAY_TABLE_BASICS

#define VESTARI_DISPLAY_CURRENT(ns, Enum, table)                                                           \
    namespace ns {                                                                                         \
    Enum current(const EnvironmentMap& environment, const UserDefaults& userDefaults) {                    \
        return table.resolve(lookup(environment, environmentVariable), userDefaults, userDefaultKey,       \
                             defaultValue);                                                                \
    }                                                                                                      \
    Enum current() {                                                                                       \
        return table.resolve(env_value(environmentVariable), UserDefaults::standard(), userDefaultKey,     \
                             defaultValue);                                                                \
    }                                                                                                      \
    Enum stored(const UserDefaults& userDefaults) { return table.stored(userDefaults, userDefaultKey, defaultValue); } \
    }

VESTARI_DISPLAY_CURRENT(ppsspp_display_scale, PPSSPPDisplayScale, kPPSSPP)
VESTARI_DISPLAY_CURRENT(dolphin_display_scale, DolphinDisplayScale, kDolphin)
VESTARI_DISPLAY_CURRENT(flycast_render_scale, FlycastRenderScale, kFlycastScale)
#undef VESTARI_DISPLAY_CURRENT

namespace flycast_renderer_preference {
FlycastRendererPreference current(ConsoleKind console, const EnvironmentMap& environment,
                                  const UserDefaults& userDefaults) {
    if (console != ConsoleKind::naomi2) return FlycastRendererPreference::openGL;
    return kFlycastRenderer.resolve(lookup(environment, environmentVariable), userDefaults, userDefaultKey,
                                    defaultValue);
}
FlycastRendererPreference current(ConsoleKind console) {
    if (console != ConsoleKind::naomi2) return FlycastRendererPreference::openGL;
    return kFlycastRenderer.resolve(env_value(environmentVariable), UserDefaults::standard(), userDefaultKey,
                                    defaultValue);
}
// Takes no console, so it can report the saved Vulkan choice even where `current` answers openGL
// for the console being run.
FlycastRendererPreference stored(const UserDefaults& userDefaults) {
    return kFlycastRenderer.stored(userDefaults, userDefaultKey, defaultValue);
}
} // namespace flycast_renderer_preference

namespace pcfx_display_style {
// One table serves several settings, and the default travels with the key: with nothing saved,
// `n64Setting` gives smoothHD but `pcfxSetting` gives sharp.
PCFXDisplayStyle stored(const UserDefaults& userDefaults, const Setting& setting) {
    return kPCFX.stored(userDefaults, setting.key, setting.defaultValue);
}
// The cast ties the shader's numbering to the enum's declaration order, so a new case belongs at
// the end.
std::uint32_t shaderStyleNumber(PCFXDisplayStyle value) { return static_cast<std::uint32_t>(value); }
} // namespace pcfx_display_style

namespace model2_output_resolution {
Model2OutputResolution stored(const UserDefaults& userDefaults) {
    return kModel2.stored(userDefaults, userDefaultKey, defaultValue);
}
} // namespace model2_output_resolution

namespace model3_display_resolution {
Model3DisplayResolution stored(const UserDefaults& userDefaults) {
    return kModel3.stored(userDefaults, userDefaultKey, defaultValue);
}
} // namespace model3_display_resolution

} // namespace vestari
