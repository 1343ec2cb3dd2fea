#pragma once
#include <vector>

#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

// The continue-playing pane without its widgets: the recent games, or the empty state.
class MacArchiveRecentContentModel {
public:
    explicit MacArchiveRecentContentModel(MacCuratedArchiveModel& model) : model_(model) {}

    std::vector<MacArchiveGame> games() const { return model_.recentGames(); }
    MacArchiveEmptyStateContent emptyState() const;

private:
    MacCuratedArchiveModel& model_;
};

} // namespace vestari
