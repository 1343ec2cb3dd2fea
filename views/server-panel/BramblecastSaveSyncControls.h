#pragma once
#include <QPointer>
#include <QWidget>

#include <optional>

#include "library/model/ROMItem.h"

class QPushButton;

namespace vestari {

class BramblecastServerPanelModel;

// "Upload Saves" and "Download Saves" for the selected game, in the runtime controls' save-sync place. For a
// game not linked to a server, or while a transfer or a load runs, both are there but disabled.
class BramblecastSaveSyncControls final : public QWidget {
    Q_OBJECT
public:
    explicit BramblecastSaveSyncControls(BramblecastServerPanelModel& panel, QWidget* parent = nullptr);

    // The row for this game; evaluated afresh on every call.
    void present(const std::optional<ROMItem>& item);

    QPushButton* uploadButton() const { return upload_; }
    QPushButton* downloadButton() const { return download_; }

private:
    BramblecastServerPanelModel& panel_;
    std::optional<ROMItem> item_;
    QPointer<QPushButton> upload_;
    QPointer<QPushButton> download_;
};

} // namespace vestari
