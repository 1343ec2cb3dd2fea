#pragma once
#include "views/archive/MacArchivePane.h"

namespace vestari {

// The continue-playing pane.
class MacArchiveRecentContent final : public MacArchivePane {
public:
    MacArchiveRecentContent(MacArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;
};

} // namespace vestari
