#pragma once
#include <vector>

#include "views/archive/ArchivePane.h"

namespace vestari {

class ArchiveSymbolLabel;

// The runtimes pane: a fixed list of every platform, the runtime that plays it and whether that runtime is
// on this computer, looked at again whenever the pane is shown.
class ArchiveRuntimesContent final : public ArchivePane {
public:
    ArchiveRuntimesContent(ArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::vector<ArchiveSymbolLabel*> statuses_; // in row order
};

} // namespace vestari
