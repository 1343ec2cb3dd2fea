/*
 * Declares a pane that hooks into the archive browser through MacArchivePane's context constructor
 * and refresh() override.
 */
#pragma once
#include "views/archive/MacArchivePane.h"

namespace vestari {

// The downloads pane.
class MacArchiveDownloadsContent final : public MacArchivePane {
public:
    MacArchiveDownloadsContent(MacArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;
};

} // namespace vestari
