#include "views/archive/MacArchiveRuntimesContent.h"

namespace vestari {

// Interim: the pane's views come with its own work.
MacArchiveRuntimesContent::MacArchiveRuntimesContent(MacArchiveViewContext context, QWidget* parent) : MacArchivePane(context, parent) {}

void MacArchiveRuntimesContent::refresh() {}

} // namespace vestari
