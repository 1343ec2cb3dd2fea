#include "views/archive/MacArchiveDownloadsContent.h"

namespace vestari {

// Interim: the pane's views come with its own work.
MacArchiveDownloadsContent::MacArchiveDownloadsContent(MacArchiveViewContext context, QWidget* parent) : MacArchivePane(context, parent) {}

void MacArchiveDownloadsContent::refresh() {}

} // namespace vestari
