#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "library/model/ConsoleKind.h"

namespace vestari {

class UserDefaults;

// The process environment as a text-to-text map, as the runtimes are handed it.
using EnvironmentMap = std::map<std::string, std::string, std::less<>>;
EnvironmentMap process_environment(); // a snapshot of environ

// Display preferences of the hosted and external runtimes. Settings store each by its raw value (also its id).
// `double` is a keyword here, so that case is spelled `double_`.
//
// current(environment, userDefaults): the variable's value when the map has it (even empty or unmatched),
// else the text stored under the key; the first case whose raw value equals it ignoring ASCII letter case
// (no trimming) wins, anything else is the default. An unmatched variable never falls back to the stored text.
// current() does the same with the process environment and UserDefaults::standard().
// stored(userDefaults): how the settings view reads its key: exact raw value, else the default.

enum class PPSSPPDisplayScale { native, double_, triple };
namespace ppsspp_display_scale {
constexpr std::size_t caseCount = 3;
const std::array<PPSSPPDisplayScale, caseCount>& allCases();
std::string_view rawValue(PPSSPPDisplayScale value); // "Native", "2x", "3x"
std::optional<PPSSPPDisplayScale> fromRawValue(std::string_view raw); // exact
constexpr PPSSPPDisplayScale defaultValue = PPSSPPDisplayScale::double_;
constexpr const char* environmentVariable = "VESTARI_PPSSPP_DISPLAY_SCALE";
constexpr const char* userDefaultKey = "vestari.ppsspp.displayScale";
PPSSPPDisplayScale current(const EnvironmentMap& environment, const UserDefaults& userDefaults);
PPSSPPDisplayScale current();
PPSSPPDisplayScale stored(const UserDefaults& userDefaults);
} // namespace ppsspp_display_scale

enum class DolphinDisplayScale { native, double_, triple };
namespace dolphin_display_scale {
constexpr std::size_t caseCount = 3;
const std::array<DolphinDisplayScale, caseCount>& allCases();
std::string_view rawValue(DolphinDisplayScale value); // "Native", "2x", "3x"
std::optional<DolphinDisplayScale> fromRawValue(std::string_view raw);
constexpr DolphinDisplayScale defaultValue = DolphinDisplayScale::double_;
constexpr const char* environmentVariable = "VESTARI_DOLPHIN_DISPLAY_SCALE";
constexpr const char* userDefaultKey = "vestari.dolphin.displayScale";
DolphinDisplayScale current(const EnvironmentMap& environment, const UserDefaults& userDefaults);
DolphinDisplayScale current();
DolphinDisplayScale stored(const UserDefaults& userDefaults);
} // namespace dolphin_display_scale

enum class FlycastRenderScale { native, double_, triple, ultraHD };
namespace flycast_render_scale {
constexpr std::size_t caseCount = 4;
const std::array<FlycastRenderScale, caseCount>& allCases();
std::string_view rawValue(FlycastRenderScale value); // "Native", "2x", "3x", "4K"
std::optional<FlycastRenderScale> fromRawValue(std::string_view raw);
constexpr FlycastRenderScale defaultValue = FlycastRenderScale::double_;
constexpr const char* environmentVariable = "VESTARI_FLYCAST_RENDER_SCALE";
constexpr const char* userDefaultKey = "vestari.flycast.renderScale";
FlycastRenderScale current(const EnvironmentMap& environment, const UserDefaults& userDefaults);
FlycastRenderScale current();
FlycastRenderScale stored(const UserDefaults& userDefaults);
} // namespace flycast_render_scale

enum class FlycastRendererPreference { openGL, vulkanExperimental };
namespace flycast_renderer_preference {
constexpr std::size_t caseCount = 2;
const std::array<FlycastRendererPreference, caseCount>& allCases();
std::string_view rawValue(FlycastRendererPreference value); // "OpenGL", "Vulkan (Experimental)"
std::optional<FlycastRendererPreference> fromRawValue(std::string_view raw);
constexpr FlycastRendererPreference defaultValue = FlycastRendererPreference::openGL;
constexpr const char* environmentVariable = "VESTARI_FLYCAST_NAOMI2_RENDERER";
constexpr const char* userDefaultKey = "vestari.flycast.naomi2.renderer";
// openGL for every console but naomi2, without reading either source.
FlycastRendererPreference current(ConsoleKind console, const EnvironmentMap& environment,
                                  const UserDefaults& userDefaults);
FlycastRendererPreference current(ConsoleKind console);
FlycastRendererPreference stored(const UserDefaults& userDefaults);
} // namespace flycast_renderer_preference

// Screen filter style; also the type of the N64 and Model 2 display-style settings.
enum class PCFXDisplayStyle { sharp, smoothHD, crt };
namespace pcfx_display_style {
constexpr std::size_t caseCount = 3;
const std::array<PCFXDisplayStyle, caseCount>& allCases();
std::string_view rawValue(PCFXDisplayStyle value); // "Sharp", "Smooth HD", "CRT"
std::optional<PCFXDisplayStyle> fromRawValue(std::string_view raw);
struct Setting {
    const char* key;
    PCFXDisplayStyle defaultValue;
};
constexpr Setting pcfxSetting{"vestari.pcfx.displayStyle", PCFXDisplayStyle::sharp};
constexpr Setting n64Setting{"vestari.n64.displayStyle", PCFXDisplayStyle::smoothHD};
constexpr Setting model2Setting{"vestari.model2.displayStyle", PCFXDisplayStyle::smoothHD};
PCFXDisplayStyle stored(const UserDefaults& userDefaults, const Setting& setting);
// The number the frame shader gets: 0 sharp, 1 smooth HD, 2 CRT.
std::uint32_t shaderStyleNumber(PCFXDisplayStyle value);
} // namespace pcfx_display_style

enum class Model2OutputResolution { fullHD, quadHD, ultraHD };
namespace model2_output_resolution {
constexpr std::size_t caseCount = 3;
const std::array<Model2OutputResolution, caseCount>& allCases();
std::string_view rawValue(Model2OutputResolution value); // "1080p", "1440p", "4K"
std::optional<Model2OutputResolution> fromRawValue(std::string_view raw);
constexpr Model2OutputResolution defaultValue = Model2OutputResolution::fullHD;
constexpr const char* userDefaultKey = "vestari.model2.outputResolution";
Model2OutputResolution stored(const UserDefaults& userDefaults);
} // namespace model2_output_resolution

enum class Model3DisplayResolution { fullHD, quadHD, ultraHD };
namespace model3_display_resolution {
constexpr std::size_t caseCount = 3;
const std::array<Model3DisplayResolution, caseCount>& allCases();
std::string_view rawValue(Model3DisplayResolution value); // "1080p", "1440p", "4K"
std::optional<Model3DisplayResolution> fromRawValue(std::string_view raw);
constexpr Model3DisplayResolution defaultValue = Model3DisplayResolution::fullHD;
constexpr const char* userDefaultKey = "vestari.model3.nativeResolution";
Model3DisplayResolution stored(const UserDefaults& userDefaults);
} // namespace model3_display_resolution

} // namespace vestari

