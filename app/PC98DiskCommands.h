#pragma once
#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/PC98DiskMenuModel.h"
#include "platform/Signal.h"


namespace vestari {

class EmulationSession;

// What the menu's items do; each goes to the session. An item whose operation is absent stays disabled and
// says so in its tool tip.
struct PC98DiskActions {
    std::function<void()> selectPreviousDisk;
    std::function<void()> selectNextDisk;
    std::function<void(std::int64_t index)> selectDisk;
    std::function<void(RemovableMediaDrive drive)> setTargetDrive;
};

// The "PC-98 Disk" menu of the menu bar. It keeps nothing of its own: it is rebuilt from the session's published
// disk list, selected disk, target drive and selected game every time one of them changes.
class PC98DiskCommands final : public QObject {
    Q_OBJECT
public:
    PC98DiskCommands(EmulationSession& session, PC98DiskActions actions, QObject* parent = nullptr);
    ~PC98DiskCommands() override;

    // Owned by the caller (usually the menu bar); the commands fill it.
    QMenu* makeMenu(QWidget* parent);
    QMenu* menu() const { return menu_; }
    QAction* previousDiskAction() const { return previous_; }
    QAction* nextDiskAction() const { return next_; }
    QMenu* insertDiskMenu() const { return insertDisk_; }
    QMenu* targetDriveMenu() const { return targetDrive_; }

    // The session's own disk operations, as the window's menu uses them.
    static PC98DiskActions sessionActions(EmulationSession& session);

    static constexpr const char* unavailableToolTip = "Switching PC-98 disks is not available in this version yet.";

    PC98DiskMenuModel currentModel() const;
    void rebuild();

private:
    EmulationSession& session_;
    PC98DiskActions actions_;
    QPointer<QMenu> menu_;
    QPointer<QAction> previous_;
    QPointer<QAction> next_;
    QPointer<QMenu> insertDisk_;
    QPointer<QMenu> targetDrive_;
    std::vector<std::shared_ptr<void>> observers_; // the session's published-value connections
};

} // namespace vestari
