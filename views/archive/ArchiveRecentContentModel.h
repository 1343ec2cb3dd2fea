#pragma once
#include <vector>

#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

// The continue-playing pane without its widgets: the recent games, or the empty state.
class ArchiveRecentContentModel {
public:
    explicit ArchiveRecentContentModel(CuratedArchiveModel& model) : model_(model) {}

    std::vector<ArchiveGame> games() const { return model_.recentGames(); }
    ArchiveEmptyStateContent emptyState() const;

private:
    CuratedArchiveModel& model_;
};

} // namespace vestari
