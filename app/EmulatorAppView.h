#pragma once
#include "app/QtKeywords.h"
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/EmulatorAppSettings.h"
#include "app/EmulatorAppViewState.h"
#include "app/BackgroundArtView.h"
#include "views/game-screen/FrameView.h"

namespace vestari {

class EmulationSession;
class ROMLibraryStore;
class SessionLibrary;
class UserDefaults;

// The root view of the main window: its settings and view state, the background art, and the game picture of
// the selected game (the library browser takes the whole content while no game is selected).
class EmulatorAppView final : public QWidget {
    Q_OBJECT
public:
    // Reads the server token from the token store; touches neither the store nor the session beyond observing.
    EmulatorAppView(ROMLibraryStore& library, SessionLibrary& sessionLibrary, EmulationSession& session,
                    UserDefaults& defaults, QWidget* parent = nullptr);
    ~EmulatorAppView() override;

    EmulatorAppSettings& settings() { return settings_; }
    EmulatorAppViewState& state() { return state_; }
    const std::string& bramblecastToken() const { return bramblecastToken_; }
    // None until a game is selected, and none on a display without OpenGL.
    FrameView* frameView() const { return frameView_; }
    BackgroundArtView* backgroundArt() const { return backgroundArt_; }

    // Once per window: imports the configured game and hands it to the session directly.
    void handleAutorunROMIfNeeded();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool ensureFrameView();
    void refreshWorkspace();
    void layoutWorkspace();
    ROMItem importPlayableROM(const std::filesystem::path& url);

    ROMLibraryStore& library_;
    SessionLibrary& sessionLibrary_;
    EmulationSession& session_;
    EmulatorAppSettings settings_;
    EmulatorAppViewState state_;
    std::string bramblecastToken_;

    QPointer<BackgroundArtView> backgroundArt_;
    QPointer<FrameView> frameView_;
    QPointer<QLabel> statusLabel_;
    std::vector<std::shared_ptr<void>> observers_;
};

} // namespace vestari
