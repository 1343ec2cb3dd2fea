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
struct LaunchCheckRow {
    enum class State { ready, preparation, warning, blocked };

    std::string title;
    std::string detail;
    State state = State::ready;

    bool operator==(const LaunchCheckRow&) const = default;
    static ArchiveMark mark(State state);
};

// The launch check without a window: its three rows and its primary button.
class LaunchCheckModel {
public:
    enum class PrimaryAction { launch, showRuntimeHelp };

    LaunchCheckModel(ArchiveGame game, ExternalControllerStatus controllerStatus);

    std::optional<ConsoleKind> console() const { return GameInspectorModel::runtimeConsole(game_); }
    bool isRuntimeAvailable() const { return isRuntimePresent(console()); }
    // "运行环境", "游戏内容", "控制器".
    std::vector<LaunchCheckRow> rows() const;
    PrimaryAction primaryAction() const;
    std::string primaryTitle() const;

private:
    ArchiveGame game_;
    ExternalControllerStatus controllerStatus_;
};

// The pre-launch check sheet: the entry's readiness rows and its primary button. It never closes itself
// after calling an action; the presenter closes it by clearing its launch candidate. "取消" and Escape reject.
class LaunchCheckSheet final : public QDialog {
public:
    LaunchCheckSheet(ArchiveGame game, ExternalControllerStatus controllerStatus,
                        std::function<void()> onShowRuntimeHelp, std::function<void()> onLaunch,
                        QWidget* parent = nullptr);

    QPushButton* primaryButton() const { return primary_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    ArchiveGame game_;
    ExternalControllerStatus controllerStatus_;
    std::function<void()> onShowRuntimeHelp_;
    std::function<void()> onLaunch_;
    QPushButton* primary_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace vestari
