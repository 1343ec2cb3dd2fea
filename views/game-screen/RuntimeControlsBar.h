#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "views/game-screen/PC98Controls.h"
#include "views/game-screen/RuntimeControlsModel.h"
#include "views/sidebar/StatusWidgets.h"

class QAbstractButton;
class QComboBox;
class QScrollArea;
class QLabel;

namespace vestari {


// What the bar's controls do; the window's view carries them out.
struct RuntimeControlsActions {
    std::function<void(RuntimeControlID)> activate;       // buttons and toggles
    std::function<void(RuntimeControlID, int row)> pick;  // pickers
    std::function<void(ROMCompatibilityStatus)> setCompatibility;
    std::function<void(bool)> setMouseCapture;
    std::function<void(std::int64_t)> selectDisk;
    std::function<void(RemovableMediaDrive)> setTargetDrive;
};

// The runtime controls bar under the game screen: the PC-98 row, the grid of 15 or 17 cells and the status row.
// It keeps nothing of its own; present() takes the models and their PC-98 values.
class RuntimeControlsBar final : public QWidget {
public:
    explicit RuntimeControlsBar(RuntimeControlsActions actions, QWidget* parent = nullptr);

    struct PC98Values {
        bool isMouseCaptured = false;
        std::vector<ROMMediaItem> mediaFiles;
        std::int64_t selectedIndex = 0;
        RemovableMediaDrive targetDrive = RemovableMediaDrive::fdd1;
    };
    void present(const RuntimeControlGridModel& grid, const RuntimeControlsBarModel& bar, const PC98Values& pc98);

    // The button or toggle of a cell; null for pickers and blank cells or a cell not shown.
    QAbstractButton* cellButton(RuntimeControlID id) const;
    QComboBox* cellPicker(RuntimeControlID id) const;
    QWidget* cellWidget(RuntimeControlID id) const;
    ROMStatusPill* batteryPill() const { return batteryPill_; }
    ROMStatusPill* saveStatePill() const { return statePill_; }
    QLabel* lastSaveStateLabel() const { return lastSave_; }
    // The place of the save-sync buttons, shown while a game is selected.
    QWidget* saveSyncSlot() const { return saveSyncSlot_; }
    PC98MouseModePicker* mouseModePicker() const { return mousePicker_; }
    PC98DiskControls* diskControls() const { return diskControls_; }
    QWidget* pc98Row() const { return pc98Row_; }

    // The bar's height in a given width: the grid wraps into more rows where seven cells do not fit.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The least width at which every control of the bar is whole on the screen.
    int minimumColumnWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildCells(const RuntimeControlGridModel& grid);
    void applyColumnWidth();

    RuntimeControlsActions actions_;
    std::vector<RuntimeControlID> shownIDs_;
    std::map<RuntimeControlID, QWidget*> cells_;
    QPointer<QWidget> gridArea_;
    QPointer<QWidget> pc98Row_;
    QPointer<PC98MouseModePicker> mousePicker_;
    QPointer<PC98DiskControls> diskControls_;
    QPointer<QWidget> statusRow_;
    QPointer<QScrollArea> statusScroll_;
    QPointer<CompatibilityPicker> compatibility_;
    QPointer<ROMStatusPill> batteryPill_;
    QPointer<ROMStatusPill> statePill_;
    QPointer<QWidget> saveSyncSlot_;
    QPointer<QLabel> lastSave_;
    bool updating_ = false;
};

} // namespace vestari
