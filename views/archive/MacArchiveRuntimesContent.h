/*
 * Declares a pane that takes its context through MacArchivePane and overrides refresh() for its
 * updates.
 */
#pragma once
#include "views/archive/MacArchivePane.h"

namespace vestari {

// The runtimes pane.
class MacArchiveRuntimesContent final : public MacArchivePane {
public:
    MacArchiveRuntimesContent(MacArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;
};

} // namespace vestari
