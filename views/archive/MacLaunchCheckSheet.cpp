#include "views/archive/MacLaunchCheckSheet.h"

namespace vestari {

// Interim: the rows and buttons come with the sheet's own work.
MacLaunchCheckSheet::MacLaunchCheckSheet(MacArchiveGame game, ExternalControllerStatus controllerStatus,
                                         std::function<void()> onShowRuntimeHelp, std::function<void()> onLaunch,
                                         QWidget* parent)
    : QDialog(parent), game_(std::move(game)), controllerStatus_(std::move(controllerStatus)),
      onShowRuntimeHelp_(std::move(onShowRuntimeHelp)), onLaunch_(std::move(onLaunch)) {
    setObjectName("MacLaunchCheckSheet");
}

} // namespace vestari
