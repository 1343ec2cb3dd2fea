#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "views/game-screen/GameScreenPreferences.h"
#include "library/model/ConsoleKind.h"
#include "library/model/DisplayPreferences.h"
#include "platform/Json.h"
#include "platform/Signal.h"
#include "views/archive/ArchiveSettings.h"

namespace vestari {

class UserDefaults;

// The main window's twenty persisted settings. Every read goes to the defaults store (so other views that bind
// the same keys are seen at once) and every write goes straight through. A key that is absent, or holds a value
// of the wrong type or a text that is none of the raw values, reads as the default, and nothing is written back.
// The server token is not among them: it lives in the Secret Service.
class EmulatorAppSettings {
public:
    explicit EmulatorAppSettings(UserDefaults& defaults);

    struct Keys {
        static constexpr const char* screenSize = "vestari.screenSize";
        static constexpr const char* screenSkin = "vestari.screenSkin";
        static constexpr const char* screenMaskMode = "vestari.screenMaskMode";
        static constexpr const char* isScreenFloating = "vestari.isScreenFloating";
        static constexpr const char* isPureEnjoyMode = "vestari.isPureEnjoyMode";
        static constexpr const char* autoEnterPureMode = "vestari.autoEnterPureMode";
        static constexpr const char* pureCabinetSize = "vestari.pureCabinetSize";
        static constexpr const char* fullScreenDisplayMode = "vestari.fullScreenDisplayMode";
        static constexpr const char* model3NativeResolution = "vestari.model3.nativeResolution";
        static constexpr const char* flycastRenderScale = "vestari.flycast.renderScale";
        static constexpr const char* flycastNaomi2Renderer = "vestari.flycast.naomi2.renderer";
        static constexpr const char* ppssppDisplayScale = "vestari.ppsspp.displayScale";
        static constexpr const char* dolphinDisplayScale = "vestari.dolphin.displayScale";
        static constexpr const char* pcfxDisplayStyle = "vestari.pcfx.displayStyle";
        static constexpr const char* n64DisplayStyle = "vestari.n64.displayStyle";
        static constexpr const char* model2DisplayStyle = "vestari.model2.displayStyle";
        static constexpr const char* model2OutputResolution = "vestari.model2.outputResolution";
        static constexpr const char* backgroundArtMode = "vestari.backgroundArtMode";
        static constexpr const char* bramblecastBaseURL = "vestari.bramblecast.baseURL";
        static constexpr const char* bramblecastProfileID = "vestari.bramblecast.profileId";
    };

    GameScreenSize screenSize() const;
    void setScreenSize(GameScreenSize value);
    GameScreenSkin screenSkin() const;
    void setScreenSkin(GameScreenSkin value);
    GameScreenMaskMode screenMaskMode() const;
    void setScreenMaskMode(GameScreenMaskMode value);
    bool isScreenFloating() const;
    void setScreenFloating(bool value);
    bool isPureEnjoyMode() const;
    void setPureEnjoyMode(bool value);
    bool autoEnterPureMode() const;
    void setAutoEnterPureMode(bool value);
    PureCabinetSize pureCabinetSize() const;
    void setPureCabinetSize(PureCabinetSize value);
    GameFullScreenDisplayMode fullScreenDisplayMode() const;
    void setFullScreenDisplayMode(GameFullScreenDisplayMode value);
    Model3DisplayResolution model3NativeResolution() const;
    void setModel3NativeResolution(Model3DisplayResolution value);
    FlycastRenderScale flycastRenderScale() const;
    void setFlycastRenderScale(FlycastRenderScale value);
    FlycastRendererPreference flycastNaomi2Renderer() const;
    void setFlycastNaomi2Renderer(FlycastRendererPreference value);
    PPSSPPDisplayScale ppssppDisplayScale() const;
    void setPPSSPPDisplayScale(PPSSPPDisplayScale value);
    DolphinDisplayScale dolphinDisplayScale() const;
    void setDolphinDisplayScale(DolphinDisplayScale value);
    PCFXDisplayStyle pcfxDisplayStyle() const;
    void setPCFXDisplayStyle(PCFXDisplayStyle value);
    PCFXDisplayStyle n64DisplayStyle() const;
    void setN64DisplayStyle(PCFXDisplayStyle value);
    PCFXDisplayStyle model2DisplayStyle() const;
    void setModel2DisplayStyle(PCFXDisplayStyle value);
    Model2OutputResolution model2OutputResolution() const;
    void setModel2OutputResolution(Model2OutputResolution value);
    BackgroundArtMode backgroundArtMode() const;
    void setBackgroundArtMode(BackgroundArtMode value);
    std::string bramblecastBaseURL() const;
    void setBramblecastBaseURL(std::string value);
    std::int64_t bramblecastProfileID() const;
    void setBramblecastProfileID(std::int64_t value);

    // The library panel's pickers: one of the nine display settings by its key and a raw value; anything else
    // is ignored.
    void setDisplaySetting(std::string_view key, std::string_view rawValue);

    // The screen filter of the running game: the Model 2, Nintendo 64 or PC-FX style for those platforms,
    // sharp for every other platform and when no game is selected.
    PCFXDisplayStyle activeFrameDisplayStyle(std::optional<ConsoleKind> selected) const;

    // Skins kept when the window is shown; any other stored skin becomes arcade (and "arcade" is stored).
    static bool isKeptSkin(GameScreenSkin skin);
    void sanitizeThemeSelection();

    // Emitted with the key after a setter changed what the setting reads as.
    Signal<std::string> changed;

private:
    void write(const char* key, bool valueChanges, Json value);
    template <class E> E readEnum(const char* key, E fallback) const;
    template <class E> void writeEnum(const char* key, bool valueChanges, E value);
    bool readBool(const char* key) const;

    UserDefaults& defaults_;
    ArchiveSettings display_;
    Signal<std::string>::Connection displayChanged_;
};

// Opacity of the two background illustrations in each mode.
struct BackgroundArtOpacity {
    double arcadeLeftIllustration;
    double fcEraCharacters;
};
BackgroundArtOpacity background_art_opacity(BackgroundArtMode mode);

} // namespace vestari
