#pragma once
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "app/EmulatorAppViewState.h"
#include "app/LaunchGate.h"
#include "platform/MainLoop.h"
#include "views/launch-sheets/DOSStartupProgramSheet.h"
#include "views/launch-sheets/Model3LinkSetupSheet.h"
#include "views/mapping-editor/ControllerMappingEditorView.h"

class QWidget;

namespace vestari {

class ControllerMappingStore;
class GameControllerBridge;
class ROMLibraryStore;
class SessionControls;
class UserDefaults;

// The main window's sheets: the DOS start-program and Model 3 cabinet-link sheets a launch opens, and the
// controller-mapping editor a request opens. Each is a window-modal dialog tied to its pending state: a fresh
// sheet per pending item or request, closed when that state is cleared.
class WindowSheets final : public LaunchSheetPresenter {
public:
    struct Services {
        EmulatorAppViewState& state;
        ROMLibraryStore& library;
        SessionControls& session;
        UserDefaults& defaults;
        MainLoop& loop;
        // The session's controller bridge; none when the controllers are a stand-in.
        std::function<GameControllerBridge*()> bridge;
        // Stores a confirmed link choice and loads the game.
        std::function<void(const ROMItem&, Model3CabinetNetworkMode, const std::string&)> startModel3LinkSession;
        // Tells the window its state changed.
        std::function<void()> changed;
    };
    WindowSheets(Services services, QWidget* window);
    ~WindowSheets() override;

    void presentModel3LinkSheet(const ROMItem& item) override;
    void presentDOSStartupSheet(const ROMItem& item) override;

    // Stores a new request (a fresh id every time) and shows the editor for it.
    void requestControllerMappingEditor(std::optional<ROMItem> item, UUID requestID = UUID::random());
    // What the editor's save runs: the bridge re-reads the saved profiles and sends its state afresh.
    void controllerMappingSaved();

    ControllerMappingEditorView* mappingEditor() const { return mappingEditor_; }
    DOSStartupProgramSheet* dosSheet() const { return dosSheet_; }
    Model3LinkSetupSheet* model3Sheet() const { return model3Sheet_; }

private:
    void chooseDOSProgram(const ROMItem& item, const std::string& path);
    void closeDOSSheet();
    void closeModel3Sheet();

    Services services_;
    QPointer<QWidget> window_;
    QPointer<ControllerMappingEditorView> mappingEditor_;
    QPointer<DOSStartupProgramSheet> dosSheet_;
    QPointer<Model3LinkSetupSheet> model3Sheet_;
};

} // namespace vestari
