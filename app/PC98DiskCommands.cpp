/*
 * Builds the PC-98 disk menu and keeps it in step with the session. Changes to the media files,
 * selected disk, target drive or selected game all lead to rebuild, which makes a fresh model and
 * refills both submenus. Choices travel the other way through the callbacks in actions_, so the
 * menu does not call the session's operations itself; sessionActions supplies callbacks that do.
 * An operation whose callback is empty stays visible but disabled. Changes that arrive before
 * makeMenu has run are ignored.
 */
#include "app/PC98DiskCommands.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>

#include <map>

#include "session/EmulationSession.h"

namespace vestari {

namespace {

// Hides the connection's type so that different ones fit into one list; the shared pointer still
// destroys each as its real type.
template <class C> std::shared_ptr<void> keep(C connection) { return std::make_shared<C>(std::move(connection)); }

// Command-Shift-[ is Control-Shift-[ here. Keyboards deliver Shift+[ as "{", so both forms are bound.
QList<QKeySequence> bracketShortcut(Qt::Key plain, Qt::Key shifted) {
    // The forms are the plain key with Shift, the shifted key with Shift, and the shifted key
    // alone, for when Shift is already spent on producing the character.
    return {QKeySequence(Qt::CTRL | Qt::SHIFT | plain), QKeySequence(Qt::CTRL | Qt::SHIFT | shifted),
            QKeySequence(Qt::CTRL | shifted)};
}

void setSymbol(QAction* action, const std::string& symbol) {
    action->setProperty("symbol", QString::fromStdString(symbol));
    action->setCheckable(true);
    // Every entry is checkable, but only the checkmark symbol sets the mark; the other symbols
    // just choose an icon.
    action->setChecked(symbol == "checkmark");
    static const std::map<std::string, QString> themeIcons = {
        {"checkmark", "object-select"}, {"opticaldisc", "media-optical"}, {"externaldrive", "drive-removable-media"}};
    auto it = themeIcons.find(symbol);
    if (it != themeIcons.end()) action->setIcon(QIcon::fromTheme(it->second));
}

// Enabled when the model allows it and the operation exists; otherwise the tool tip says why not.
void enableIf(QAction* action, bool allowed, bool available) {
    // An operation that exists but that the model disallows is disabled without a tool tip of its
    // own.
    action->setEnabled(allowed && available);
    action->setToolTip(available ? QString() : QString::fromUtf8(PC98DiskCommands::unavailableToolTip));
}

} // namespace

PC98DiskCommands::PC98DiskCommands(EmulationSession& session, PC98DiskActions actions, QObject* parent)
    : QObject(parent), session_(session), actions_(std::move(actions)) {
    // Generic because the observed values differ in type. The value itself is ignored, since
    // rebuild reads all four again.
    auto refresh = [this](const auto&) { rebuild(); };
    observers_.push_back(keep(session_.pc98MediaFiles().connect(refresh)));
    observers_.push_back(keep(session_.pc98SelectedDiskIndex().connect(refresh)));
    observers_.push_back(keep(session_.pc98TargetDrive().connect(refresh)));
    observers_.push_back(keep(session_.selectedROM().connect(refresh)));
}

PC98DiskCommands::~PC98DiskCommands() = default;

// The callbacks hold the session by reference, so it must outlive them.
PC98DiskActions PC98DiskCommands::sessionActions(EmulationSession& session) {
    return {[&session] { session.selectPreviousPC98Disk(); }, [&session] { session.selectNextPC98Disk(); },
            [&session](std::int64_t index) { session.selectPC98Disk(index); },
            [&session](RemovableMediaDrive drive) { session.setPC98TargetDrive(drive); }};
}

PC98DiskMenuModel PC98DiskCommands::currentModel() const {
    std::optional<ConsoleKind> console;
    // Without a selected game the console stays empty, and the model is made from that.
    if (session_.selectedROM().get()) console = session_.selectedROM().get()->console;
    return PC98DiskMenuModel::make(session_.pc98MediaFiles().get(), session_.pc98SelectedDiskIndex().get(),
                                   session_.pc98TargetDrive().get(), console);
}

QMenu* PC98DiskCommands::makeMenu(QWidget* parent) {
    menu_ = new QMenu(QString::fromUtf8(PC98DiskMenuModel::menuTitle), parent);
    menu_->setToolTipsVisible(true);
    previous_ = menu_->addAction(QString::fromUtf8(PC98DiskMenuModel::previousDiskTitle));
    previous_->setShortcuts(bracketShortcut(Qt::Key_BracketLeft, Qt::Key_BraceLeft));
    // Lets the shortcut work from any window of the application, without the menu being open.
    previous_->setShortcutContext(Qt::ApplicationShortcut);
    connect(previous_, &QAction::triggered, this, [this] {
        if (actions_.selectPreviousDisk) actions_.selectPreviousDisk();
    });
    next_ = menu_->addAction(QString::fromUtf8(PC98DiskMenuModel::nextDiskTitle));
    next_->setShortcuts(bracketShortcut(Qt::Key_BracketRight, Qt::Key_BraceRight));
    next_->setShortcutContext(Qt::ApplicationShortcut);
    connect(next_, &QAction::triggered, this, [this] {
        if (actions_.selectNextDisk) actions_.selectNextDisk();
    });
    menu_->addSeparator();
    insertDisk_ = menu_->addMenu(QString::fromUtf8(PC98DiskMenuModel::insertDiskTitle));
    targetDrive_ = menu_->addMenu(QString::fromUtf8(PC98DiskMenuModel::targetDriveTitle));
    // Must come last: rebuild tests only menu_ and then uses both actions and both submenus.
    rebuild();
    return menu_;
}

void PC98DiskCommands::rebuild() {
    if (!menu_) return;
    const auto model = currentModel();
    enableIf(previous_, model.diskSwitchingEnabled, bool(actions_.selectPreviousDisk));
    enableIf(next_, model.diskSwitchingEnabled, bool(actions_.selectNextDisk));

    // Clearing deletes the submenu's old actions along with their connections, so repeated
    // rebuilds do not pile up entries.
    insertDisk_->clear();
    insertDisk_->setToolTipsVisible(true);
    enableIf(insertDisk_->menuAction(), model.diskSwitchingEnabled, bool(actions_.selectDisk));
    // Disabling the submenu's entry does not disable the submenu widget, so the state is copied
    // across.
    insertDisk_->setEnabled(insertDisk_->menuAction()->isEnabled());
    for (const auto& disk : model.disks) {
        QAction* action = insertDisk_->addAction(QString::fromStdString(disk.title));
        action->setData(QString::fromStdString(disk.id));
        setSymbol(action, disk.symbol);
        // Copied for the callback, because the model is gone once this function returns.
        const auto index = disk.index;
        connect(action, &QAction::triggered, this, [this, index] {
            if (actions_.selectDisk) actions_.selectDisk(index);
        });
    }

    targetDrive_->clear();
    targetDrive_->setToolTipsVisible(true);
    // The drive choice has its own flag in the model and does not follow the one for switching
    // disks.
    enableIf(targetDrive_->menuAction(), model.targetDriveEnabled, bool(actions_.setTargetDrive));
    targetDrive_->setEnabled(targetDrive_->menuAction()->isEnabled());
    for (const auto& drive : model.drives) {
        QAction* action = targetDrive_->addAction(QString::fromStdString(drive.title));
        setSymbol(action, drive.symbol);
        const auto target = drive.drive;
        connect(action, &QAction::triggered, this, [this, target] {
            if (actions_.setTargetDrive) actions_.setTargetDrive(target);
        });
    }
}

} // namespace vestari
