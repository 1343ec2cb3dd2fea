/*
 * Builds the two save-transfer buttons and ties them to the server panel. present() stores the
 * game and sets both buttons from canSyncSaves(); a click starts the transfer and presents again.
 * Nothing here listens for the end of a transfer, so the owner must call present() to enable them
 * again.
 */
#include "views/server-panel/BramblecastSaveSyncControls.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "views/game-screen/PC98Controls.h"
#include "views/server-panel/BramblecastServerPanelModel.h"

namespace vestari {

BramblecastSaveSyncControls::BramblecastSaveSyncControls(BramblecastServerPanelModel& panel, QWidget* parent)
    : QWidget(parent), panel_(panel) {
    setObjectName("BramblecastSaveSyncControls");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto make = [this, row](const char* title, const char* symbol, const char* name) {
        auto* b = new QPushButton(symbol_icon(symbol), title, this);
        b->setObjectName(name);
        b->setProperty("symbol", symbol);
        b->setStyleSheet("font-size: 11px; font-weight: 600;");
        row->addWidget(b);
        return b;
    };
    upload_ = make("Upload Saves", "icloud.and.arrow.up", "UploadSavesButton");
    download_ = make("Download Saves", "icloud.and.arrow.down", "DownloadSavesButton");
    // The check is repeated on the click because the enabled state dates from the last present().
    // Presenting afterwards disables both buttons at once, since starting a transfer sets its flag
    // before returning.
    connect(upload_, &QPushButton::clicked, this, [this] {
        if (item_ && panel_.canSyncSaves(*item_)) panel_.uploadSaveSyncArchive(*item_);
        present(item_);
    });
    connect(download_, &QPushButton::clicked, this, [this] {
        if (item_ && panel_.canSyncSaves(*item_)) panel_.downloadSaveSyncArchive(*item_);
        present(item_);
    });
    // Needs both buttons to exist; without a game they start disabled.
    present(std::nullopt);
}

void BramblecastSaveSyncControls::present(const std::optional<ROMItem>& item) {
    item_ = item;
    const bool enabled = item && panel_.canSyncSaves(*item);
    upload_->setEnabled(enabled);
    download_->setEnabled(enabled);
}

} // namespace vestari
