/*
 * Runs the given callback when the Bramblecast button is clicked and sets its text and enabled
 * state from what present() is told.
 */
#include "views/server-panel/BramblecastServerButton.h"

#include "views/game-screen/PC98Controls.h"

namespace vestari {

BramblecastServerButton::BramblecastServerButton(std::optional<int> minHeight, std::function<void()> open,
                                                 QWidget* parent)
    : QPushButton(symbol_icon("network"), "Bramblecast", parent), open_(std::move(open)) {
    setObjectName("BramblecastButton");
    setProperty("symbol", "network");
    if (minHeight) {
        setMinimumHeight(*minHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    connect(this, &QPushButton::clicked, this, [this] {
        // Repeats two of the conditions of present(); library management is not stored, so only
        // the disabled state holds clicks back then. Calling an empty open_ would throw, hence the
        // second check.
        if (isLoading_ || isSyncing_) return;
        if (open_) open_();
    });
}

void BramblecastServerButton::present(bool isSyncing, bool isLoading, bool isManagingLibrary) {
    isSyncing_ = isSyncing;
    isLoading_ = isLoading;
    setText(isSyncing ? "Syncing" : "Bramblecast");
    setEnabled(!isLoading && !isManagingLibrary && !isSyncing);
}

} // namespace vestari
