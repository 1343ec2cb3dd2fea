#pragma once
#include "views/archive/ArchivePane.h"

class QStackedLayout;

namespace vestari {

class ArchiveEmptyState;
struct ArchiveEmptyStateContent;
class GameInspectorView;

// The inspector column: the selected game's inspector, or the empty state. The panel's "更多选项" state stays
// while the selection moves from game to game and starts closed after the empty state or a closed column.
class ArchiveInspector final : public ArchivePane {
public:
    ArchiveInspector(ArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;

    // The panel while a game is selected; none before the first selection.
    GameInspectorView* gameView() const { return gameView_; }
    bool showsEmptyState() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void showEmptyState(const ArchiveEmptyStateContent& empty);

    QStackedLayout* stack_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    ArchiveEmptyState* emptyState_ = nullptr;
    GameInspectorView* gameView_ = nullptr;
};

} // namespace vestari
