#pragma once
#include <QMainWindow>
#include <QPointer>

#include "app/EmulatorAppView.h"
#include "views/archive/CuratedArchiveCommands.h"

namespace vestari {

class PC98DiskCommands;

// The application's one window: the main window view as its content and the menu bar's commands.
class VestariMainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;

    VestariMainWindow(EmulatorAppView* content, PC98DiskCommands& diskCommands, QWidget* parent = nullptr);

    EmulatorAppView* appView() const { return appView_; }
    CuratedArchiveCommands* archiveCommands() const { return archiveCommands_; }
    // In front and active for the user who asked for it: out of its minimised state, full screen or maximised
    // as it was.
    void bringToFront();

private:
    QPointer<EmulatorAppView> appView_;
    QPointer<CuratedArchiveCommands> archiveCommands_;
};

} // namespace vestari
