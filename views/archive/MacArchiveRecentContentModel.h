#pragma once
#include <string>
#include <vector>

#include "views/archive/MacCuratedArchiveModel.h"

namespace vestari {

// The continue-playing pane without its widgets: the recent games as cards, or the empty state.
class MacArchiveRecentContentModel {
public:
    // The card grid's columns: 150 to 190 points wide, 20 apart.
    static constexpr int minimumColumnWidth = 150;
    static constexpr int maximumColumnWidth = 190;
    static constexpr int columnSpacing = 20;
    static constexpr int rowSpacing = 24;

    explicit MacArchiveRecentContentModel(MacCuratedArchiveModel& model) : model_(model) {}

    std::vector<MacArchiveGame> games() const { return model_.recentGames(); }
    bool isSelected(const MacArchiveGame& game) const;
    MacArchiveEmptyStateContent emptyState() const;
    // How many columns fit `width`, and how wide each is.
    static int columnCount(int width);
    static int columnWidth(int width);

private:
    MacCuratedArchiveModel& model_;
};

} // namespace vestari
