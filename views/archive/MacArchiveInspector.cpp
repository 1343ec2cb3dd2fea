#include "views/archive/MacArchiveInspector.h"

namespace vestari {

// Interim: the pane's views come with its own work.
MacArchiveInspector::MacArchiveInspector(MacArchiveViewContext context, QWidget* parent) : MacArchivePane(context, parent) {}

void MacArchiveInspector::refresh() {}

} // namespace vestari
