#pragma once
#include "views/archive/MacArchivePane.h"

namespace vestari {

// The inspector column: the selected game's inspector, or the empty state.
class MacArchiveInspector final : public MacArchivePane {
public:
    MacArchiveInspector(MacArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;
};

} // namespace vestari
