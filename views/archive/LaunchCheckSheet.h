#pragma once
#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "library/model/ControllerState.h"
#include "views/archive/ArchiveGame.h"
#include "views/archive/GameInspectorView.h"

class QPushButton;

namespace vestari {

// One readiness line of the launch check.
struct MacLaunchCheckRow {
    enum class State { ready, preparation, warning, blocked };

    std::string title;
    std::string detail;
    State state = State::ready;

    bool operator==(const MacLaunchCheckRow&) const = default;
    static MacArchiveMark mark(State state);
};

// The launch check without a window: its three rows and its primary button.
class MacLaunchCheckModel {
public:
    enum class PrimaryAction { launch, showRuntimeHelp };

    MacLaunchCheckModel(MacArchiveGame game, ExternalControllerStatus controllerStatus);

    std::optional<ConsoleKind> console() const { return MacGameInspectorModel::runtimeConsole(game_); }
    bool isRuntimeAvailable() const { return console().has_value(); }
    // "运行环境", "游戏内容", "控制器".
    std::vector<MacLaunchCheckRow> rows() const;
    PrimaryAction primaryAction() const;
    std::string primaryTitle() const;

private:
    MacArchiveGame game_;
    ExternalControllerStatus controllerStatus_;
};

// The pre-launch check sheet: the entry's readiness rows and its primary button. It never closes itself
// after calling an action; the presenter closes it by clearing its launch candidate. "取消" and Escape reject.
class MacLaunchCheckSheet final : public QDialog {
public:
    MacLaunchCheckSheet(MacArchiveGame game, ExternalControllerStatus controllerStatus,
                        std::function<void()> onShowRuntimeHelp, std::function<void()> onLaunch,
                        QWidget* parent = nullptr);

    QPushButton* primaryButton() const { return primary_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    MacArchiveGame game_;
    ExternalControllerStatus controllerStatus_;
    std::function<void()> onShowRuntimeHelp_;
    std::function<void()> onLaunch_;
    QPushButton* primary_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace vestari
