/*
 * Turns pending launch items and mapping requests held in the shared view state into open dialogs,
 * and clears that state when a dialog is confirmed, cancelled or finished. Opening a dialog first
 * gets rid of the one of the same kind before it. The launch sheets report back through callbacks
 * that clear the pending item, close the sheet, start the game if one was chosen and then tell the
 * window. The mapping editor instead clears its request when its dialog finishes, and its save
 * goes through the controller bridge.
 */
#include "app/WindowSheets.h"

#include <QWidget>

#include "input/ControllerMapping.h"
#include "input/GameControllerBridge.h"
#include "input/OnScreenPad.h"
#include "library/store/ROMLibraryStore.h"
#include "model3/Model3CabinetNetworkProfile.h"
#include "platform/UserDefaults.h"
#include "views/launch-sheets/DOSStartupProgramSheet.h"
#include "views/launch-sheets/Model3LinkSetupSheet.h"
#include "views/mapping-editor/ControllerMappingEditorView.h"
#include "views/sidebar/SessionControls.h"

namespace vestari {

WindowSheets::WindowSheets(Services services, QWidget* window) : services_(std::move(services)), window_(window) {}

// The dialogs' callbacks capture this object, so none may outlive it. The guarded pointers are
// null for a dialog already destroyed, by its parent window for example, and deleting null does
// nothing.
WindowSheets::~WindowSheets() {
    delete mappingEditor_.data();
    delete dosSheet_.data();
    delete model3Sheet_.data();
}

void WindowSheets::requestControllerMappingEditor(std::optional<ROMItem> item, UUID requestID) {
    auto& state = services_.state;
    state.controllerMappingEditorRequest = ControllerMappingEditorRequest{requestID, std::move(item)};
    // A new request is a new sheet: the one before goes without saving.
    if (mappingEditor_) {
        // Drops the finished handler below, whose receiver is the window, so the old editor can no
        // longer announce a change.
        mappingEditor_->disconnect(window_);
        delete mappingEditor_.data();
    }
    GameControllerBridge* bridge = services_.bridge ? services_.bridge() : nullptr;
    // Without a bridge the editor works on the shared store.
    ControllerMappingStore& store = bridge ? bridge->mappingStore() : ControllerMappingStore::shared();
    auto* editor = new ControllerMappingEditorView(store, bridge, services_.loop, state.controllerMappingEditorRequest->item,
                                                   [this] { controllerMappingSaved(); }, window_);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    const UUID id = state.controllerMappingEditorRequest->id;
    QObject::connect(editor, &QDialog::finished, window_, [this, id] {
        auto& request = services_.state.controllerMappingEditorRequest;
        // Clears the request only if it is still this editor's: when request B has replaced A, A's
        // id no longer matches and B stays pending.
        if (request && request->id == id) request.reset();
        if (services_.changed) services_.changed();
    });
    mappingEditor_ = editor;
    editor->open();
}

void WindowSheets::controllerMappingSaved() {
    GameControllerBridge* bridge = services_.bridge ? services_.bridge() : nullptr;
    if (!bridge) return;
    // Re-read the document just written, forget the state sent last, then map and send the input again
    // (held neutral while the editor is open).
    bridge->reloadMappingProfiles();
}

void WindowSheets::presentDOSStartupSheet(const ROMItem& item) {
    closeDOSSheet();
    auto* sheet = new DOSStartupProgramSheet(
        services_.library, item,
        [this] {
            services_.state.pendingDOSLaunchItem.reset();
            closeDOSSheet();
            if (services_.changed) services_.changed();
        },
        [this, item](const std::string& path) { chooseDOSProgram(item, path); }, window_);
    dosSheet_ = sheet;
    sheet->open();
}

void WindowSheets::chooseDOSProgram(const ROMItem& item, const std::string& path) {
    ROMItem updated;
    try {
        // If this throws, the pending item is left in place along with the sheet, so another
        // program can be picked.
        updated = services_.library.updateDOSStartupProgram(item.id, path);
    } catch (...) {
        // The sheet stays open with its selection; the session shows the failure.
        services_.session.report(std::current_exception());
        if (services_.changed) services_.changed();
        return;
    }
    services_.state.pendingDOSLaunchItem.reset();
    closeDOSSheet();
    // Loads the item the library returned, which comes from the update, not the copy captured when
    // the sheet opened.
    services_.session.load(updated);
    if (services_.changed) services_.changed();
}

// Runs from inside the sheet's own callbacks, so deletion waits for the event loop: the running
// callback and the item it captured stay alive until it returns. Hiding takes the sheet off screen
// meanwhile, and clearing the pointer first makes a repeated call do nothing.
void WindowSheets::closeDOSSheet() {
    if (!dosSheet_) return;
    auto* sheet = dosSheet_.data();
    dosSheet_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
}

void WindowSheets::presentModel3LinkSheet(const ROMItem& item) {
    closeModel3Sheet();
    const auto& defaults = services_.defaults;
    const std::string hint(
        model3_cabinet_control_hint(Model3CabinetNetworkSupport::controlProfile(item.fileName)));
    // Mode and peer address are looked up by the game's file name; with no stored address the
    // field starts empty.
    Model3LinkSetupModel model(
        item.title, hint, Model3LANAddress::currentIPv4Addresses(),
        Model3CabinetNetworkPreferences::mode(item.fileName, defaults),
        defaults.string(Model3CabinetNetworkPreferences::key(item.fileName, "peerAddress")).value_or(""),
        [this, item](Model3CabinetNetworkMode mode, const std::string& address) {
            services_.state.pendingModel3LinkLaunchItem.reset();
            closeModel3Sheet();
            // The item is the callback's own copy, so clearing the pending item above does not
            // affect it.
            if (services_.startModel3LinkSession) services_.startModel3LinkSession(item, mode, address);
            if (services_.changed) services_.changed();
        },
        [this] {
            services_.state.pendingModel3LinkLaunchItem.reset();
            closeModel3Sheet();
            if (services_.changed) services_.changed();
        });
    auto* sheet = new Model3LinkSetupSheet(std::move(model), window_);
    model3Sheet_ = sheet;
    sheet->open();
}

// Deferred for the same reason as the DOS sheet: the confirm callback still uses its item and
// address after this call.
void WindowSheets::closeModel3Sheet() {
    if (!model3Sheet_) return;
    auto* sheet = model3Sheet_.data();
    model3Sheet_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
}

} // namespace vestari
