#pragma once
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "library/model/ROMItem.h"
#include "session/RemovableMediaDrive.h"

namespace vestari {

// Two exclusive segments, "UI" and "Game", for where the mouse goes. It keeps no state: the caller's value
// decides the checked segment, and a click only reports.
class PC98MouseModePicker final : public QWidget {
public:
    static constexpr const char* helpText =
        "Route mouse input to the interface or PC-98 game. Shift-Ctrl-M toggles the mode.";
    PC98MouseModePicker(bool compact, std::function<void(bool isGameMode)> onChange, QWidget* parent = nullptr);
    void setGameMode(bool isGameMode);
    QToolButton* uiButton() const { return ui_; }
    QToolButton* gameButton() const { return game_; }

private:
    std::function<void(bool)> onChange_;
    bool isGameMode_ = false;
    QPointer<QToolButton> ui_;
    QPointer<QToolButton> game_;
};

// The disk menu and the target-drive picker of a game of several disks.
class PC98DiskControls final : public QWidget {
public:
    static constexpr const char* helpText = "Select the PC-98 disk and target floppy drive";
    PC98DiskControls(std::function<void(std::int64_t)> onSelect, std::function<void(RemovableMediaDrive)> onDriveChange,
                     QWidget* parent = nullptr);
    void setValues(const std::vector<ROMMediaItem>& mediaFiles, std::int64_t selectedIndex, RemovableMediaDrive targetDrive);
    QToolButton* diskMenuButton() const { return disk_; }
    QToolButton* driveButton(RemovableMediaDrive drive) const { return drive == RemovableMediaDrive::fdd1 ? fdd1_ : fdd2_; }

private:
    std::function<void(std::int64_t)> onSelect_;
    std::function<void(RemovableMediaDrive)> onDriveChange_;
    QPointer<QToolButton> disk_;
    QPointer<QToolButton> fdd1_;
    QPointer<QToolButton> fdd2_;
};

// The banner that confirms a disk change: two lines at most, and clicks go through it.
class PC98DiskHUD final : public QLabel {
public:
    explicit PC98DiskHUD(QWidget* parent = nullptr);
    void setMessage(const std::string& message);
};

// A segmented picker made of exclusive tool buttons; the caller's index decides the checked segment.
class SegmentedPicker final : public QWidget {
public:
    SegmentedPicker(const QString& title, const std::vector<QString>& labels, std::function<void(int)> onPick,
                    QWidget* parent = nullptr);
    void setSelected(int index);
    QToolButton* segment(int index) const { return segments_.at(static_cast<std::size_t>(index)); }

private:
    std::function<void(int)> onPick_;
    std::vector<QToolButton*> segments_;
};

// An icon by its symbol name, from the icon theme where it has one.
QIcon symbol_icon(const std::string& symbol);

} // namespace vestari
