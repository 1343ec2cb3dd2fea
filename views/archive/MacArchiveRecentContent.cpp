#include "views/archive/MacArchiveRecentContent.h"

namespace vestari {

// Interim: the pane's views come with its own work.
MacArchiveRecentContent::MacArchiveRecentContent(MacArchiveViewContext context, QWidget* parent) : MacArchivePane(context, parent) {}

void MacArchiveRecentContent::refresh() {}

} // namespace vestari
