/*
 * Keeps the window's settings as values in the defaults store and reads them back with a default
 * for what is absent or not understood. A setter compares the new value with the one that reads
 * now, stores it in either case, and reports a change only when the two differ. Six display
 * settings go through the ArchiveSettings member instead, whose signal is passed on, so a listener
 * hears of both groups through the one `changed` signal. The text-based setter for the library
 * panel ends in the same typed setters.
 */
#include "app/EmulatorAppSettings.h"

#include "platform/UserDefaults.h"

namespace vestari {

EmulatorAppSettings::EmulatorAppSettings(UserDefaults& defaults) : defaults_(defaults), display_(defaults) {
    // A change made through display_ reaches the listeners of this object's own signal with its
    // key. The handler captures this, so it is tied to this very object, and the connection is
    // kept as a member beside display_.
    displayChanged_ = display_.changed.connect([this](const std::string& key) { changed.emit(key); });
}

template <class E> E EmulatorAppSettings::readEnum(const char* key, E fallback) const {
    auto text = defaults_.string(key);
    if (!text) return fallback;
    return fromRawValue<E>(*text).value_or(fallback);
}

// The setters work out valueChanges while they build the arguments, before the store is touched;
// asked after the set() the old value would be gone and the answer would be no change.
void EmulatorAppSettings::write(const char* key, bool valueChanges, Json value) {
    // An absent key reads as the default: storing that default is no change.
    defaults_.set(key, std::move(value));
    // The value is stored before the signal goes out, so a listener that reads the setting in its
    // handler gets the new value.
    if (valueChanges) changed.emit(std::string(key));
}

// Enumerators are stored as their raw text and not as numbers, so a new enumerator can be put
// between others without changing what stored values mean. A raw text that is renamed makes older
// stored values read as the default.
template <class E> void EmulatorAppSettings::writeEnum(const char* key, bool valueChanges, E value) {
    write(key, valueChanges, Json(std::string(rawValue(value))));
}

// The default of these flags is false, also for a value that the store cannot give as a boolean.
bool EmulatorAppSettings::readBool(const char* key) const { return defaults_.boolean(key).value_or(false); }

GameScreenSize EmulatorAppSettings::screenSize() const { return readEnum(Keys::screenSize, GameScreenSize::standard); }
void EmulatorAppSettings::setScreenSize(GameScreenSize v) { writeEnum(Keys::screenSize, screenSize() != v, v); }
GameScreenSkin EmulatorAppSettings::screenSkin() const { return readEnum(Keys::screenSkin, GameScreenSkin::clean); }
void EmulatorAppSettings::setScreenSkin(GameScreenSkin v) { writeEnum(Keys::screenSkin, screenSkin() != v, v); }
GameScreenMaskMode EmulatorAppSettings::screenMaskMode() const {
    return readEnum(Keys::screenMaskMode, GameScreenMaskMode::soft);
}
void EmulatorAppSettings::setScreenMaskMode(GameScreenMaskMode v) {
    writeEnum(Keys::screenMaskMode, screenMaskMode() != v, v);
}
bool EmulatorAppSettings::isScreenFloating() const { return readBool(Keys::isScreenFloating); }
void EmulatorAppSettings::setScreenFloating(bool v) { write(Keys::isScreenFloating, isScreenFloating() != v, Json(v)); }
bool EmulatorAppSettings::isPureEnjoyMode() const { return readBool(Keys::isPureEnjoyMode); }
void EmulatorAppSettings::setPureEnjoyMode(bool v) { write(Keys::isPureEnjoyMode, isPureEnjoyMode() != v, Json(v)); }
bool EmulatorAppSettings::autoEnterPureMode() const { return readBool(Keys::autoEnterPureMode); }
void EmulatorAppSettings::setAutoEnterPureMode(bool v) {
    write(Keys::autoEnterPureMode, autoEnterPureMode() != v, Json(v));
}
PureCabinetSize EmulatorAppSettings::pureCabinetSize() const {
    return readEnum(Keys::pureCabinetSize, PureCabinetSize::medium);
}
void EmulatorAppSettings::setPureCabinetSize(PureCabinetSize v) {
    writeEnum(Keys::pureCabinetSize, pureCabinetSize() != v, v);
}
GameFullScreenDisplayMode EmulatorAppSettings::fullScreenDisplayMode() const {
    return readEnum(Keys::fullScreenDisplayMode, GameFullScreenDisplayMode::fit);
}
void EmulatorAppSettings::setFullScreenDisplayMode(GameFullScreenDisplayMode v) {
    writeEnum(Keys::fullScreenDisplayMode, fullScreenDisplayMode() != v, v);
}

namespace {
// The same steps as readEnum(), for enumerations whose fromRawValue is a function in a namespace
// of its own and so has to be passed in.
template <class E, class FromRaw> E readModelEnum(const UserDefaults& d, const char* key, E fallback, FromRaw from) {
    auto text = d.string(key);
    if (!text) return fallback;
    return from(*text).value_or(fallback);
}
} // namespace

Model3DisplayResolution EmulatorAppSettings::model3NativeResolution() const {
    return readModelEnum(defaults_, Keys::model3NativeResolution, model3_display_resolution::defaultValue,
                         model3_display_resolution::fromRawValue);
}
void EmulatorAppSettings::setModel3NativeResolution(Model3DisplayResolution v) {
    write(Keys::model3NativeResolution, model3NativeResolution() != v,
          Json(std::string(model3_display_resolution::rawValue(v))));
}
// The six display settings the library browser edits too: one reader and writer for both.
FlycastRenderScale EmulatorAppSettings::flycastRenderScale() const { return display_.flycastRenderScale(); }
// No comparison is made here: display_ does the write, and the notice comes from its signal, which
// the constructor passes on.
void EmulatorAppSettings::setFlycastRenderScale(FlycastRenderScale v) { display_.setFlycastRenderScale(v); }
FlycastRendererPreference EmulatorAppSettings::flycastNaomi2Renderer() const { return display_.flycastNaomi2Renderer(); }
void EmulatorAppSettings::setFlycastNaomi2Renderer(FlycastRendererPreference v) { display_.setFlycastNaomi2Renderer(v); }
PPSSPPDisplayScale EmulatorAppSettings::ppssppDisplayScale() const { return display_.ppssppDisplayScale(); }
void EmulatorAppSettings::setPPSSPPDisplayScale(PPSSPPDisplayScale v) { display_.setPPSSPPDisplayScale(v); }
DolphinDisplayScale EmulatorAppSettings::dolphinDisplayScale() const { return display_.dolphinDisplayScale(); }
void EmulatorAppSettings::setDolphinDisplayScale(DolphinDisplayScale v) { display_.setDolphinDisplayScale(v); }
PCFXDisplayStyle EmulatorAppSettings::pcfxDisplayStyle() const {
    return readModelEnum(defaults_, Keys::pcfxDisplayStyle, PCFXDisplayStyle::sharp, pcfx_display_style::fromRawValue);
}
void EmulatorAppSettings::setPCFXDisplayStyle(PCFXDisplayStyle v) {
    write(Keys::pcfxDisplayStyle, pcfxDisplayStyle() != v, Json(std::string(pcfx_display_style::rawValue(v))));
}
// Uses the PC-FX enumeration and its raw texts under a key of its own, but its default is smoothHD
// where the PC-FX setting has sharp.
PCFXDisplayStyle EmulatorAppSettings::n64DisplayStyle() const {
    return readModelEnum(defaults_, Keys::n64DisplayStyle, PCFXDisplayStyle::smoothHD, pcfx_display_style::fromRawValue);
}
void EmulatorAppSettings::setN64DisplayStyle(PCFXDisplayStyle v) {
    write(Keys::n64DisplayStyle, n64DisplayStyle() != v, Json(std::string(pcfx_display_style::rawValue(v))));
}
PCFXDisplayStyle EmulatorAppSettings::model2DisplayStyle() const { return display_.model2DisplayStyle(); }
void EmulatorAppSettings::setModel2DisplayStyle(PCFXDisplayStyle v) { display_.setModel2DisplayStyle(v); }
Model2OutputResolution EmulatorAppSettings::model2OutputResolution() const { return display_.model2OutputResolution(); }
void EmulatorAppSettings::setModel2OutputResolution(Model2OutputResolution v) { display_.setModel2OutputResolution(v); }
BackgroundArtMode EmulatorAppSettings::backgroundArtMode() const {
    return readEnum(Keys::backgroundArtMode, BackgroundArtMode::light);
}
void EmulatorAppSettings::setBackgroundArtMode(BackgroundArtMode v) {
    writeEnum(Keys::backgroundArtMode, backgroundArtMode() != v, v);
}
std::string EmulatorAppSettings::bramblecastBaseURL() const {
    return defaults_.string(Keys::bramblecastBaseURL).value_or("");
}
void EmulatorAppSettings::setBramblecastBaseURL(std::string v) {
    write(Keys::bramblecastBaseURL, bramblecastBaseURL() != v, Json(v));
}
// An absent key reads as profile 1, so storing 1 over an absent key emits nothing.
std::int64_t EmulatorAppSettings::bramblecastProfileID() const {
    return defaults_.integer(Keys::bramblecastProfileID).value_or(1);
}
void EmulatorAppSettings::setBramblecastProfileID(std::int64_t v) {
    write(Keys::bramblecastProfileID, bramblecastProfileID() != v, Json(v));
}

// Reads the setting of the selected platform at each call, so the caller has to ask again after a
// change.
PCFXDisplayStyle EmulatorAppSettings::activeFrameDisplayStyle(std::optional<ConsoleKind> selected) const {
    if (!selected) return PCFXDisplayStyle::sharp;
    switch (*selected) {
    case ConsoleKind::model2: return model2DisplayStyle();
    case ConsoleKind::n64: return n64DisplayStyle();
    case ConsoleKind::pcfx: return pcfxDisplayStyle();
    default: return PCFXDisplayStyle::sharp;
    }
}

bool EmulatorAppSettings::isKeptSkin(GameScreenSkin skin) {
    return skin != GameScreenSkin::plasticTelevision && skin != GameScreenSkin::uprightArcade;
}

void EmulatorAppSettings::sanitizeThemeSelection() {
    // Goes through the setter, so listeners hear of the replacement. With a kept skin nothing is
    // written, and as the default is a kept one, an absent key stays absent.
    if (!isKeptSkin(screenSkin())) setScreenSkin(GameScreenSkin::arcade);
}

BackgroundArtOpacity background_art_opacity(BackgroundArtMode mode) {
    switch (mode) {
    case BackgroundArtMode::off: return {0.0, 0.0};
    case BackgroundArtMode::light: return {0.12, 0.10};
    case BackgroundArtMode::full: return {0.24, 0.20};
    }
    // Answers a value outside the three enumerators. The switch has no default label, which lets
    // the compiler point out a mode added later without a case.
    return {0.0, 0.0};
}

void EmulatorAppSettings::setDisplaySetting(std::string_view key, std::string_view raw) {
    // Pairs a parser with a setter. The parser gives an optional, so a raw text it does not know
    // leaves the setting as it was, and the generic parameters let one lambda serve enumerations
    // of different types.
    const auto set = [raw](auto from, auto setter) {
        if (auto value = from(raw)) setter(*value);
    };
    // A string_view compares by content, so the key need not be the same pointer as the constant.
    // A new display setting needs a branch here with its own parser, or the library panel's choice
    // is silently dropped.
    if (key == Keys::model3NativeResolution)
        set(model3_display_resolution::fromRawValue, [this](auto v) { setModel3NativeResolution(v); });
    else if (key == Keys::flycastNaomi2Renderer)
        set(flycast_renderer_preference::fromRawValue, [this](auto v) { setFlycastNaomi2Renderer(v); });
    else if (key == Keys::flycastRenderScale)
        set(flycast_render_scale::fromRawValue, [this](auto v) { setFlycastRenderScale(v); });
    else if (key == Keys::ppssppDisplayScale)
        set(ppsspp_display_scale::fromRawValue, [this](auto v) { setPPSSPPDisplayScale(v); });
    else if (key == Keys::dolphinDisplayScale)
        set(dolphin_display_scale::fromRawValue, [this](auto v) { setDolphinDisplayScale(v); });
    else if (key == Keys::pcfxDisplayStyle)
        set(pcfx_display_style::fromRawValue, [this](auto v) { setPCFXDisplayStyle(v); });
    else if (key == Keys::n64DisplayStyle)
        set(pcfx_display_style::fromRawValue, [this](auto v) { setN64DisplayStyle(v); });
    else if (key == Keys::model2DisplayStyle)
        set(pcfx_display_style::fromRawValue, [this](auto v) { setModel2DisplayStyle(v); });
    else if (key == Keys::model2OutputResolution)
        set(model2_output_resolution::fromRawValue, [this](auto v) { setModel2OutputResolution(v); });
}

} // namespace vestari
