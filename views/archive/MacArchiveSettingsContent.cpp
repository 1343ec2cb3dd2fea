#include "views/archive/MacArchiveSettingsContent.h"

namespace vestari {

// Interim: the pane's views come with its own work.
MacArchiveSettingsContent::MacArchiveSettingsContent(MacArchiveViewContext context, QWidget* parent) : MacArchivePane(context, parent) {}

void MacArchiveSettingsContent::refresh() {}

} // namespace vestari
