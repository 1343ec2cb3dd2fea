#pragma once
#include <string>

#include "library/model/DisplayPreferences.h"
#include "platform/Signal.h"

namespace vestari {

class UserDefaults;

// The library browser's seven stored display settings. Every read goes to the defaults store (the main window
// binds the same six display keys); every write goes straight through. A stored text counts only when it is
// exactly a raw value; the DOSBox setting only when it is a JSON boolean.
class MacArchiveSettings {
public:
    explicit MacArchiveSettings(UserDefaults& defaults) : defaults_(defaults) {}

    static constexpr const char* flycastRenderScaleKey = "vestari.flycast.renderScale";
    static constexpr const char* flycastNaomi2RendererKey = "vestari.flycast.naomi2.renderer";
    static constexpr const char* ppssppDisplayScaleKey = "vestari.ppsspp.displayScale";
    static constexpr const char* dolphinDisplayScaleKey = "vestari.dolphin.displayScale";
    static constexpr const char* model2DisplayStyleKey = "vestari.model2.displayStyle";
    static constexpr const char* model2OutputResolutionKey = "vestari.model2.outputResolution";
    static constexpr const char* dosBoxLaunchesFullscreenKey = "vestari.dosbox.fullscreen";

    FlycastRenderScale flycastRenderScale() const;
    void setFlycastRenderScale(FlycastRenderScale value);
    FlycastRendererPreference flycastNaomi2Renderer() const;
    void setFlycastNaomi2Renderer(FlycastRendererPreference value);
    PPSSPPDisplayScale ppssppDisplayScale() const;
    void setPPSSPPDisplayScale(PPSSPPDisplayScale value);
    DolphinDisplayScale dolphinDisplayScale() const;
    void setDolphinDisplayScale(DolphinDisplayScale value);
    PCFXDisplayStyle model2DisplayStyle() const;
    void setModel2DisplayStyle(PCFXDisplayStyle value);
    Model2OutputResolution model2OutputResolution() const;
    void setModel2OutputResolution(Model2OutputResolution value);
    bool dosBoxLaunchesFullscreen() const;
    void setDOSBoxLaunchesFullscreen(bool value);

    // The key, after a write changed what the setting reads as.
    Signal<std::string> changed;

private:
    void write(const char* key, bool changes, std::string text);

    UserDefaults& defaults_;
};

} // namespace vestari
