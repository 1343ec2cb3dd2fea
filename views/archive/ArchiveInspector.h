#pragma once
#include "views/archive/ArchivePane.h"

class QStackedLayout;

namespace vestari {

class MacArchiveEmptyState;
struct MacArchiveEmptyStateContent;
class MacGameInspectorView;

// The inspector column: the selected game's inspector, or the empty state. The panel's "更多选项" state stays
// while the selection moves from game to game and starts closed after the empty state or a closed column.
class MacArchiveInspector final : public MacArchivePane {
public:
    MacArchiveInspector(MacArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;

    // The panel while a game is selected; none before the first selection.
    MacGameInspectorView* gameView() const { return gameView_; }
    bool showsEmptyState() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void showEmptyState(const MacArchiveEmptyStateContent& empty);

    QStackedLayout* stack_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    MacArchiveEmptyState* emptyState_ = nullptr;
    MacGameInspectorView* gameView_ = nullptr;
};

} // namespace vestari
