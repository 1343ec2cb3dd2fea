#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "input/ControllerDisplayFamily.h"
#include "input/ControllerMapping.h"
#include "input/ControllerMappingEngine.h"
#include "library/model/ROMItem.h"

namespace vestari {

// The level the editor edits.
enum class ControllerMappingEditorScope { global, console, game };

namespace controller_mapping_editor_scope {
std::string_view rawValue(ControllerMappingEditorScope scope);
} // namespace controller_mapping_editor_scope

// The controller-mapping editor's state and actions without a window: an editable copy of one level's
// profile, written back to the store only by save and reset-everything. Main thread only.
class ControllerMappingEditorModel {
public:
    ControllerMappingEditorModel(ControllerMappingStore& store, std::optional<ROMItem> item,
                                 std::function<void()> onSaved);

    const std::optional<ROMItem>& item() const { return item_; }
    ControllerMappingEditorScope scope() const { return scope_; }
    ConsoleKind selectedConsole() const { return selectedConsole_; }
    const ControllerMappingProfile& profile() const { return profile_; }
    const ControllerButtonCaptureGate& captureGate() const { return captureGate_; }
    const std::optional<std::string>& controllerName() const { return controllerName_; }
    const std::string& controllerProfile() const { return controllerProfile_; }
    ControllerDisplayFamily controllerFamily() const { return controllerFamily_; }
    const std::set<ControllerPhysicalButton>& pressedButtons() const { return pressedButtons_; }

    // A change of level, or of platform at the platform level, loads that level's profile: edits and a
    // capture in progress are dropped. Setting the value it already has does nothing.
    void setScope(ControllerMappingEditorScope scope);
    void setSelectedConsole(ConsoleKind console);

    // "应用": writes the copy under the current level and calls onSaved. When the store cannot save, the stored
    // document stays as it was and the reason comes back.
    std::optional<std::string> saveCurrentProfile();
    // "恢复当前级别默认值": the default profile, stored only on save.
    void resetCurrentLevel();
    // The confirmed "恢复全部默认值": empties the stored document at once and calls onSaved.
    void resetEverything();

    // One poll of the live input (absent: no controller).
    void poll(const std::optional<ControllerMappingLiveInput>& input);
    void armCapture(ControllerLogicalButton logical);
    void clearBinding(ControllerLogicalButton logical);

    std::string bindingLabel(ControllerLogicalButton logical) const;
    // The pressed buttons by raw value, joined with " + "; empty when none.
    std::string pressedButtonsText() const;
    // The orange capture prompt; absent while nothing is armed.
    std::optional<std::string> capturePrompt() const;
    // "name · profile"; absent without a controller.
    std::optional<std::string> controllerLine() const;

    ControllerAxisMapping axisMapping(ControllerPhysicalAxis axis) const;
    void setAxisSource(ControllerPhysicalAxis axis, ControllerPhysicalAxis source);
    void setAxisInverted(ControllerPhysicalAxis axis, bool inverted);
    void setAxisDeadZone(ControllerPhysicalAxis axis, float deadZone);       // clamped to 0…0.95
    void setAxisSensitivity(ControllerPhysicalAxis axis, float sensitivity); // clamped to 0.1…2.0

    // The game identifier of the item: its UUID text, upper case.
    static std::string gameIdentifier(const ROMItem& item) { return item.id.text(); }

private:
    void loadCurrentProfile();
    void writeAxis(ControllerPhysicalAxis axis, ControllerAxisMapping mapping);
    // The first write of any field creates the axis's whole entry.
    template <class T> void setAxisField(ControllerPhysicalAxis axis, T ControllerAxisMapping::*field, T value);

    ControllerMappingStore& store_;
    std::optional<ROMItem> item_;
    std::function<void()> onSaved_;
    ControllerMappingEditorScope scope_;
    ConsoleKind selectedConsole_;
    ControllerMappingProfile profile_;
    ControllerButtonCaptureGate captureGate_;
    std::optional<std::string> controllerName_;
    std::string controllerProfile_;
    ControllerDisplayFamily controllerFamily_ = ControllerDisplayFamily::generic;
    std::set<ControllerPhysicalButton> pressedButtons_;
};

} // namespace vestari
