/*
 * Declares a pane built on MacArchivePane, with the shared context passed in and refresh()
 * overridden.
 */
#pragma once
#include "views/archive/MacArchivePane.h"

namespace vestari {

// The settings pane.
class MacArchiveSettingsContent final : public MacArchivePane {
public:
    MacArchiveSettingsContent(MacArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;
};

} // namespace vestari
