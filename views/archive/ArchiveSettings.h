#pragma once
#include <string>

#include "library/model/DisplayPreferences.h"
#include "platform/Signal.h"

namespace vestari {

class UserDefaults;

// The library browser's seven stored display settings. Every read goes to the defaults store (the main window
// binds the same six display keys); every write goes straight through. A stored text counts only when it is
// exactly a raw value; the DOSBox setting only when it is a JSON boolean.
class ArchiveSettings {
public:
    explicit ArchiveSettings(UserDefaults& defaults) : defaults_(defaults) {}

    // The display keys are the runtimes' own.
    static constexpr const char* flycastRenderScaleKey = flycast_render_scale::userDefaultKey;
    static constexpr const char* flycastNaomi2RendererKey = flycast_renderer_preference::userDefaultKey;
    static constexpr const char* ppssppDisplayScaleKey = ppsspp_display_scale::userDefaultKey;
    static constexpr const char* dolphinDisplayScaleKey = dolphin_display_scale::userDefaultKey;
    static constexpr const char* model2DisplayStyleKey = pcfx_display_style::model2Setting.key;
    static constexpr const char* model2OutputResolutionKey = model2_output_resolution::userDefaultKey;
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
