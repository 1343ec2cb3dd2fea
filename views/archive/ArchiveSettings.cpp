/*
 * Reads and writes the browser's display settings in the defaults store and keeps no copy of them.
 * A setter compares the new value with what its getter reads now, stores it, and then emits the
 * key if the two differ. As the store comes first, a listener that reads the setting on the signal
 * gets the new value.
 */
#include "views/archive/ArchiveSettings.h"

#include "platform/UserDefaults.h"

namespace vestari {

// `changes` has to be worked out before the text is stored, since afterwards the getter would read
// the new value and find no difference. The setters do this in the argument list, which is
// evaluated before this body runs.
void ArchiveSettings::write(const char* key, bool changes, std::string text) {
    // Stored even when the setting reads the same, so choosing the value of a fallback still
    // writes it down, without a signal.
    defaults_.set(key, Json(std::move(text)));
    if (changes) changed.emit(std::string(key));
}

FlycastRenderScale ArchiveSettings::flycastRenderScale() const { return flycast_render_scale::stored(defaults_); }
void ArchiveSettings::setFlycastRenderScale(FlycastRenderScale value) {
    write(flycastRenderScaleKey, value != flycastRenderScale(), std::string(flycast_render_scale::rawValue(value)));
}

FlycastRendererPreference ArchiveSettings::flycastNaomi2Renderer() const {
    return flycast_renderer_preference::stored(defaults_);
}
void ArchiveSettings::setFlycastNaomi2Renderer(FlycastRendererPreference value) {
    write(flycastNaomi2RendererKey, value != flycastNaomi2Renderer(),
          std::string(flycast_renderer_preference::rawValue(value)));
}

PPSSPPDisplayScale ArchiveSettings::ppssppDisplayScale() const { return ppsspp_display_scale::stored(defaults_); }
void ArchiveSettings::setPPSSPPDisplayScale(PPSSPPDisplayScale value) {
    write(ppssppDisplayScaleKey, value != ppssppDisplayScale(), std::string(ppsspp_display_scale::rawValue(value)));
}

DolphinDisplayScale ArchiveSettings::dolphinDisplayScale() const { return dolphin_display_scale::stored(defaults_); }
void ArchiveSettings::setDolphinDisplayScale(DolphinDisplayScale value) {
    write(dolphinDisplayScaleKey, value != dolphinDisplayScale(), std::string(dolphin_display_scale::rawValue(value)));
}

PCFXDisplayStyle ArchiveSettings::model2DisplayStyle() const {
    // The setting is passed along because its key is the one the setter writes to; reading with
    // another would miss the stored value.
    return pcfx_display_style::stored(defaults_, pcfx_display_style::model2Setting);
}
void ArchiveSettings::setModel2DisplayStyle(PCFXDisplayStyle value) {
    write(model2DisplayStyleKey, value != model2DisplayStyle(), std::string(pcfx_display_style::rawValue(value)));
}

Model2OutputResolution ArchiveSettings::model2OutputResolution() const {
    return model2_output_resolution::stored(defaults_);
}
void ArchiveSettings::setModel2OutputResolution(Model2OutputResolution value) {
    write(model2OutputResolutionKey, value != model2OutputResolution(),
          std::string(model2_output_resolution::rawValue(value)));
}

bool ArchiveSettings::dosBoxLaunchesFullscreen() const {
    // Fullscreen is the fallback when no boolean is stored.
    return defaults_.boolean(dosBoxLaunchesFullscreenKey).value_or(true);
}
void ArchiveSettings::setDOSBoxLaunchesFullscreen(bool value) {
    const bool changes = value != dosBoxLaunchesFullscreen();
    // Does not go through write(), which stores text: the getter accepts a JSON boolean only. With
    // nothing stored yet, setting true saves it but emits nothing, as the setting already read as
    // true; setting false emits.
    defaults_.set(dosBoxLaunchesFullscreenKey, Json(value));
    if (changes) changed.emit(std::string(dosBoxLaunchesFullscreenKey));
}

} // namespace vestari
