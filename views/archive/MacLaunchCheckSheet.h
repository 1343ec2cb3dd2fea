#pragma once
#include <QDialog>

#include <functional>

#include "library/model/ControllerState.h"
#include "views/archive/MacArchiveGame.h"

namespace vestari {

// The pre-launch check sheet: the entry's readiness rows and its primary button. It never closes itself
// after calling an action; the presenter closes it by clearing its launch candidate.
class MacLaunchCheckSheet final : public QDialog {
public:
    MacLaunchCheckSheet(MacArchiveGame game, ExternalControllerStatus controllerStatus,
                        std::function<void()> onShowRuntimeHelp, std::function<void()> onLaunch,
                        QWidget* parent = nullptr);

private:
    MacArchiveGame game_;
    ExternalControllerStatus controllerStatus_;
    std::function<void()> onShowRuntimeHelp_;
    std::function<void()> onLaunch_;
};

} // namespace vestari
