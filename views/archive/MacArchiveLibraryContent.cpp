#include "views/archive/MacArchiveLibraryContent.h"

namespace vestari {

// Interim: the pane's views come with its own work.
MacArchiveLibraryContent::MacArchiveLibraryContent(MacArchiveViewContext context, QWidget* parent) : MacArchivePane(context, parent) {}

void MacArchiveLibraryContent::refresh() {}

} // namespace vestari
