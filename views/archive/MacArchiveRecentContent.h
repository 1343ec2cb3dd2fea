#pragma once
#include <vector>

#include "views/archive/MacArchiveGame.h"
#include "views/archive/MacArchivePane.h"
#include "views/archive/MacArchivePaneWidgets.h"
#include "views/archive/MacArchiveRecentContentModel.h"

class QGridLayout;
class QLabel;

namespace vestari {

class MacCuratedGameCoverView;

// One recent game as a card: its cover, title and platform; a click selects it, the context menu is the
// library's.
class MacArchiveRecentCard final : public MacArchivePlainButton {
public:
    MacArchiveRecentCard(MacArchiveViewContext context, const MacArchiveGame& game, QWidget* parent = nullptr);
    const MacArchiveGame& game() const { return game_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    // Hands the cover the browser's current server address and token.
    void updateCover();
    void setCardWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MacArchiveViewContext context_;
    MacArchiveGame game_;
    MacCuratedGameCoverView* cover_;
    bool selected_ = false;
};

// The continue-playing pane: every recently played game, newest first.
class MacArchiveRecentContent final : public MacArchivePane {
public:
    MacArchiveRecentContent(MacArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;

    const std::vector<MacArchiveRecentCard*>& cards() const { return cards_; }
    QWidget* emptyState() const { return empty_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCards();

    MacArchiveRecentContentModel pane_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    QWidget* empty_;
    std::vector<MacArchiveGame> shown_;
    std::vector<MacArchiveRecentCard*> cards_;
    int columns_ = 0;
};

} // namespace vestari
