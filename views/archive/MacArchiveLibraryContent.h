#pragma once
#include "views/archive/MacArchivePane.h"

namespace vestari {

// The library pane: filters, the continue-playing strip, the callout and the games as cards or rows.
class MacArchiveLibraryContent final : public MacArchivePane {
public:
    MacArchiveLibraryContent(MacArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;
};

} // namespace vestari
