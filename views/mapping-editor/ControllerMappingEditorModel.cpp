/*
 * Holds one working mapping profile and moves it between the editor and the mapping store.
 * Choosing a level or platform replaces the working copy with what is stored there, or with a
 * fallback where nothing is; bindings and axis settings then change that copy alone. Live input
 * arrives through poll, which updates the controller texts and, once a capture is armed, can turn
 * a press into a binding. A save puts the copy into the store's document and persists it,
 * restoring the earlier document if that fails.
 */
#include "views/mapping-editor/ControllerMappingEditorModel.h"

#include <algorithm>
#include <vector>

namespace vestari {

namespace controller_mapping_editor_scope {
std::string_view rawValue(ControllerMappingEditorScope scope) {
    switch (scope) {
    case ControllerMappingEditorScope::global: return "global";
    case ControllerMappingEditorScope::console: return "console";
    case ControllerMappingEditorScope::game: return "game";
    }
    // Reached only by a value outside the three enumerators, since each of them returns inside the
    // switch.
    return "";
}
} // namespace controller_mapping_editor_scope

// With a game the editor opens at the game level and on that game's platform, otherwise at the
// global level with nes preselected. The members are initialised from item_, not from the
// moved-from parameter.
ControllerMappingEditorModel::ControllerMappingEditorModel(ControllerMappingStore& store, std::optional<ROMItem> item,
                                                           std::function<void()> onSaved)
    : store_(store), item_(std::move(item)), onSaved_(std::move(onSaved)),
      scope_(item_ ? ControllerMappingEditorScope::game : ControllerMappingEditorScope::global),
      selectedConsole_(item_ ? item_->console : ConsoleKind::nes) {
    const auto& document = store_.document;
    // The game's own profile wins, then whatever the store resolves for its platform and
    // identifier, then identity, so profile_ is usable from the start.
    if (item_) {
        const std::string id = gameIdentifier(*item_);
        if (const auto* own = store_.profile(id)) profile_ = *own;
        else if (auto resolved = store_.resolve(item_->console, std::string_view(id))) profile_ = *resolved;
        else profile_ = ControllerMappingProfile::identity();
    } else {
        profile_ = document.globalProfile ? *document.globalProfile : ControllerMappingProfile::identity();
    }
}

void ControllerMappingEditorModel::setScope(ControllerMappingEditorScope scope) {
    if (scope == scope_) return;
    scope_ = scope;
    loadCurrentProfile();
}

void ControllerMappingEditorModel::setSelectedConsole(ConsoleKind console) {
    if (console == selectedConsole_) return;
    selectedConsole_ = console;
    if (scope_ == ControllerMappingEditorScope::console) loadCurrentProfile();
}

void ControllerMappingEditorModel::loadCurrentProfile() {
    // Disarming first keeps a capture armed at the old level from binding a button in the profile
    // about to be loaded.
    captureGate_ = ControllerButtonCaptureGate{};
    const auto& document = store_.document;
    const auto globalOrIdentity = [&document] {
        return document.globalProfile ? *document.globalProfile : ControllerMappingProfile::identity();
    };
    switch (scope_) {
    case ControllerMappingEditorScope::global: profile_ = globalOrIdentity(); break;
    case ControllerMappingEditorScope::console: {
        // Platform profiles are keyed by the platform's raw value, the same key saveCurrentProfile
        // writes under. A platform with no entry starts from the global profile, so saving it
        // unchanged stores a copy of that one.
        const auto found = document.consoleProfiles.find(std::string(console_kind::rawValue(selectedConsole_)));
        profile_ = found != document.consoleProfiles.end() ? found->second : globalOrIdentity();
        break;
    }
    case ControllerMappingEditorScope::game:
        if (!item_) {
            // The game level needs a game; the change of level loads again.
            setScope(ControllerMappingEditorScope::global);
            return;
        }
        if (const auto* own = store_.profile(gameIdentifier(*item_))) profile_ = *own;
        else if (auto resolved = store_.resolve(item_->console, std::nullopt)) profile_ = *resolved;
        else profile_ = ControllerMappingProfile::identity();
        break;
    }
}

std::optional<std::string> ControllerMappingEditorModel::saveCurrentProfile() {
    // Version and name are set on a copy, so a failed save leaves the working profile exactly as
    // the user edited it.
    ControllerMappingProfile copy = profile_;
    copy.version = 1;
    auto& document = store_.document;
    // Taken before the switch changes anything, because the store's document is edited in place
    // and persist may still refuse it. The rollback covers the whole document, not just the one
    // entry.
    const ControllerMappingDocument before = document;
    switch (scope_) {
    case ControllerMappingEditorScope::global:
        copy.name = "Global";
        document.globalProfile = copy;
        break;
    case ControllerMappingEditorScope::console:
        copy.name = std::string(console_kind::displayName(selectedConsole_));
        document.consoleProfiles[std::string(console_kind::rawValue(selectedConsole_))] = copy;
        break;
    case ControllerMappingEditorScope::game:
        if (!item_) return std::nullopt;
        copy.name = item_->title;
        document.gameProfiles[gameIdentifier(*item_)] = copy;
        break;
    }
    if (auto error = store_.persist()) {
        document = before;
        return error;
    }
    // Runs only after a successful persist, so the callback sees the new document already in
    // place.
    if (onSaved_) onSaved_();
    return std::nullopt;
}

void ControllerMappingEditorModel::resetCurrentLevel() { profile_ = ControllerMappingProfile::identity(); }

// Clears the profiles of all levels, whichever one is being edited. The chosen level stays, and
// the working copy becomes identity to match the emptied document.
void ControllerMappingEditorModel::resetEverything() {
    store_.document = ControllerMappingDocument{};
    store_.persist();
    profile_ = ControllerMappingProfile::identity();
    if (onSaved_) onSaved_();
}

void ControllerMappingEditorModel::poll(const std::optional<ControllerMappingLiveInput>& input) {
    // Without a controller the gate still receives an update, with no buttons pressed.
    // controllerFamily_ is left alone, so binding labels keep the button names of the last
    // controller seen.
    if (!input) {
        controllerName_.reset();
        controllerProfile_.clear();
        pressedButtons_.clear();
        (void)captureGate_.update(pressedButtons_);
        return;
    }
    controllerName_ = input->name;
    controllerProfile_ = input->profile;
    controllerFamily_ = controller_display_family::resolve(input->name);
    pressedButtons_ = input->snapshot.pressedButtons();
    // A press the gate accepts changes the working copy only, so it reaches the store with the
    // next save.
    if (auto reassignment = captureGate_.update(pressedButtons_)) {
        ControllerMappingDraft draft{profile_};
        draft.assignExclusive(reassignment->physicalButton, reassignment->logicalButton);
        profile_ = std::move(draft.profile);
    }
}

// Replaces any capture already armed. The gate begins by waiting for release, so a button still
// held at this moment is not taken as the new binding.
void ControllerMappingEditorModel::armCapture(ControllerLogicalButton logical) {
    captureGate_ = ControllerButtonCaptureGate{logical, true, {}};
}

void ControllerMappingEditorModel::clearBinding(ControllerLogicalButton logical) {
    // Leaves an empty list under the key instead of erasing it; bindingLabel shows both cases as
    // unassigned.
    profile_.buttonBindings[logical] = {};
    if (captureGate_.selectedLogicalButton == logical) captureGate_ = ControllerButtonCaptureGate{};
}

namespace {
std::string joined(const std::vector<ControllerPhysicalButton>& buttons, ControllerDisplayFamily family) {
    std::string text;
    for (const auto button : buttons) {
        if (!text.empty()) text += " + ";
        text += controller_display_family::label(family, button);
    }
    return text;
}
} // namespace

std::string ControllerMappingEditorModel::bindingLabel(ControllerLogicalButton logical) const {
    const auto found = profile_.buttonBindings.find(logical);
    if (found == profile_.buttonBindings.end() || found->second.empty()) return "未分配";
    return joined(found->second, controllerFamily_);
}

std::string ControllerMappingEditorModel::pressedButtonsText() const {
    std::vector<ControllerPhysicalButton> sorted(pressedButtons_.begin(), pressedButtons_.end());
    // The set iterates in the order of the enum, so the buttons are sorted again here by raw
    // value.
    std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) {
        return controller_physical_button::rawValue(a) < controller_physical_button::rawValue(b);
    });
    return joined(sorted, controllerFamily_);
}

std::optional<std::string> ControllerMappingEditorModel::capturePrompt() const {
    if (!captureGate_.selectedLogicalButton) return std::nullopt;
    const std::string title(controller_logical_button::editorTitle(*captureGate_.selectedLogicalButton));
    return (captureGate_.isWaitingForRelease ? "松开全部按键，然后按下要绑定到 " : "按下要绑定到 ") + title + " 的按键";
}

std::optional<std::string> ControllerMappingEditorModel::controllerLine() const {
    if (!controllerName_) return std::nullopt;
    return *controllerName_ + " · " + controllerProfile_;
}

// An axis with no entry reads as itself, not inverted, with dead zone 0 and sensitivity 1. Reading
// does not create the entry, so merely displaying an axis leaves the profile unchanged.
ControllerAxisMapping ControllerMappingEditorModel::axisMapping(ControllerPhysicalAxis axis) const {
    if (const auto found = profile_.axes.find(axis); found != profile_.axes.end()) return found->second;
    return ControllerAxisMapping{axis, false, 0.0f, 1.0f};
}

// All axis setters end here, so changing any one field also brings the other values into range. A
// dead zone of 1.2 is stored as 0.95 and a sensitivity of 0 as 0.1.
void ControllerMappingEditorModel::writeAxis(ControllerPhysicalAxis axis, ControllerAxisMapping mapping) {
    mapping.deadZone = std::clamp(mapping.deadZone, 0.0f, 0.95f);
    mapping.sensitivity = std::clamp(mapping.sensitivity, 0.1f, 2.0f);
    profile_.axes[axis] = mapping;
}

// Reads the complete mapping, replaces one field and writes it all back. Setting dead zone 0.3 on
// an untouched axis therefore stores that axis as its own source, not inverted, with sensitivity
// 1.
template <class T>
void ControllerMappingEditorModel::setAxisField(ControllerPhysicalAxis axis, T ControllerAxisMapping::*field, T value) {
    auto mapping = axisMapping(axis);
    mapping.*field = value;
    writeAxis(axis, mapping);
}

void ControllerMappingEditorModel::setAxisSource(ControllerPhysicalAxis axis, ControllerPhysicalAxis source) {
    setAxisField(axis, &ControllerAxisMapping::source, source);
}

void ControllerMappingEditorModel::setAxisInverted(ControllerPhysicalAxis axis, bool inverted) {
    setAxisField(axis, &ControllerAxisMapping::inverted, inverted);
}

void ControllerMappingEditorModel::setAxisDeadZone(ControllerPhysicalAxis axis, float deadZone) {
    setAxisField(axis, &ControllerAxisMapping::deadZone, deadZone);
}

void ControllerMappingEditorModel::setAxisSensitivity(ControllerPhysicalAxis axis, float sensitivity) {
    setAxisField(axis, &ControllerAxisMapping::sensitivity, sensitivity);
}

} // namespace vestari
