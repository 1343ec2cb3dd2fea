#pragma once
#include "views/archive/ArchivePane.h"

namespace vestari {

// The runtimes pane: a fixed list of every platform and the runtime that plays it.
class MacArchiveRuntimesContent final : public MacArchivePane {
public:
    MacArchiveRuntimesContent(MacArchiveViewContext context, QWidget* parent = nullptr);
    // Its content depends on nothing that changes.
    void refresh() override {}
};

} // namespace vestari
