#pragma once
#include "views/archive/ArchivePane.h"

namespace vestari {

// The runtimes pane: a fixed list of every platform and the runtime that plays it.
class ArchiveRuntimesContent final : public ArchivePane {
public:
    ArchiveRuntimesContent(ArchiveViewContext context, QWidget* parent = nullptr);
    // Its content depends on nothing that changes.
    void refresh() override {}
};

} // namespace vestari
