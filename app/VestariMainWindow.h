#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <optional>

#include "app/EmulatorAppView.h"
#include "app/MainWindowComposition.h"
#include "views/archive/CuratedArchiveCommands.h"

class QScreen;

namespace vestari {

class PC98DiskCommands;
class UserDefaults;

// The application's one window: the main window view as its content and the menu bar's commands. It opens at
// its design size, or as the user left it, within the available area of its screen, and keeps its minimum
// there too.
class VestariMainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    // Where the window stood when the user left it: {"x", "y"} of its frame, {"width", "height"} of its inside,
    // and "maximized".
    static constexpr const char* frameKey = "vestari.mainWindowFrame";
    // What a window manager's frame is taken to add until the window is shown and its own is known: a title bar.
    // Its sides are taken as none, so that a screen just as wide as the design keeps it where no window manager
    // frames the window; one that does gets the window fitted once it has shown it.
    static constexpr WindowFrameMargins assumedFrame{0, 30, 0, 0};

    VestariMainWindow(EmulatorAppView* content, PC98DiskCommands& diskCommands, QWidget* parent = nullptr);

    EmulatorAppView* appView() const { return appView_; }
    CuratedArchiveCommands* archiveCommands() const { return archiveCommands_; }
    // In front and active for the user who asked for it: out of its minimised state, full screen or maximised
    // as it was.
    void bringToFront();

    static std::optional<StoredWindowFrame> storedFrame(const UserDefaults& defaults);
    // The frame of the window manager, or the assumed one while the window has not been shown.
    WindowFrameMargins frameMargins() const;
    // The available area of the window's screen.
    WindowBox availableArea() const;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeForOpening();
    void fitIntoScreen();
    void fitOnceFramed();
    void noteFrame();
    // A move or resize: the screen it is on, the frame's first fit, the place to keep.
    void geometryChanged();
    void boundContentMinimum();
    void watchScreen();
    void rememberFrame();
    void storeFrame();

    QPointer<EmulatorAppView> appView_;
    QPointer<CuratedArchiveCommands> archiveCommands_;
    UserDefaults* defaults_ = nullptr;
    QPointer<QScreen> watchedScreen_;
    QTimer storeSoon_;
    // The window as the user last had it outside maximised, full screen and minimised.
    std::optional<StoredWindowFrame> normalFrame_;
    bool exposed_ = false;
    bool fittedFramed_ = false;
    // The window manager's frame as last seen around the window.
    std::optional<WindowFrameMargins> knownFrame_;
    bool watchingHandle_ = false;
};

} // namespace vestari
