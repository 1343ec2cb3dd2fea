#pragma once
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "library/model/ControllerState.h"
#include "platform/Date.h"
#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveGame.h"

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vestari {

class MacArchiveStatusTag;
class MacCuratedGameCoverLoader;
class MacCuratedGameCoverView;
class MacInspectorStatusRowView;

// One status line of the inspector.
struct MacInspectorStatusRow {
    std::string title;
    std::string detail;
    bool isReady = false;

    bool operator==(const MacInspectorStatusRow&) const = default;
};

// A system symbol tinted in a named colour: the marks of status rows and check rows.
struct MacArchiveMark {
    std::string_view symbol;
    ArchiveColor color = ArchiveColor::secondary;

    bool operator==(const MacArchiveMark&) const = default;
};

// What the inspector shows of one entry, without a window: every text, mark and enabled state.
class MacGameInspectorModel {
public:
    MacGameInspectorModel(MacArchiveGame game, ExternalControllerStatus controllerStatus, bool isBusy, Date now,
                          std::string locale = {});

    // The console a launch would run: the catalogue record's when it maps to one, else the local item's.
    static std::optional<ConsoleKind> runtimeConsole(const MacArchiveGame& game);

    const MacArchiveGame& game() const { return game_; }
    std::optional<ConsoleKind> serverConsole() const;
    std::optional<ConsoleKind> runtimeConsole() const { return runtimeConsole(game_); }
    bool isLaunchable() const { return runtimeConsole().has_value(); }
    const std::string& title() const { return game_.title(); }
    bool isFavorite() const;
    bool isCoverKnown() const;
    bool isPlayed() const;
    std::int64_t size() const;
    std::string sizeText() const;
    std::string format() const { return game_.format(); }
    // The set name of the record, else the item's file name; the row is left out when empty.
    std::string romSetText() const;

    std::string platformTitle() const { return game_.platformTitle(); }
    // "· " and the record's region; none without a region or with an empty one.
    std::optional<std::string> regionText() const;
    std::string statusTagText() const;
    ArchiveColor statusTagColor() const;

    std::string playTitle() const { return game_.primaryActionTitle(); }
    bool isPlayEnabled() const { return !isBusy_ && isLaunchable(); }
    bool isFavoriteEnabled() const { return game_.localItem.has_value(); }
    bool isDeleteEnabled() const { return !isBusy_; }
    std::string_view favoriteSymbol() const;
    ArchiveColor favoriteColor() const;
    std::string favoriteHelp() const;

    // "封面", "本地内容", "游玩统计".
    std::vector<MacInspectorStatusRow> gameStateRows() const;
    MacInspectorStatusRow runtimeRow() const;
    MacInspectorStatusRow controllerRow() const;
    static MacArchiveMark mark(const MacInspectorStatusRow& row);

private:
    MacArchiveGame game_;
    ExternalControllerStatus controllerStatus_;
    bool isBusy_ = false;
    Date now_;
    std::string locale_;
};

// Everything the browser hands the inspector panel; an absent optional action leaves its control out.
struct MacGameInspectorInputs {
    MacArchiveGame game;
    std::string serverURL;
    std::string accessToken;
    ExternalControllerStatus controllerStatus;
    bool isBusy = false;
    std::function<void()> onLaunch;
    std::function<void()> onToggleFavorite;
    std::function<void()> onDeleteLocal;
    std::function<void()> onChangeDOSStartupProgram;
    std::function<void()> onControllerMapping;
    Date now; // for the last-played text
};

// A filled button in the accent colour: the prominent buttons of the inspector and the launch check.
void mac_archive_make_prominent(QPushButton& button);

// The per-game inspector panel. Its widgets stay while inputs change, so the cover keeps its image; its only
// state is `showsMoreOptions`, which its owner resets.
class MacGameInspectorView final : public QWidget {
public:
    explicit MacGameInspectorView(MacCuratedGameCoverLoader& covers, QWidget* parent = nullptr);
    ~MacGameInspectorView() override;

    void setInputs(MacGameInspectorInputs inputs);
    const MacGameInspectorInputs& inputs() const { return inputs_; }

    bool showsMoreOptions() const { return showsMoreOptions_; }
    // Without animation: the owner's reset when the panel is shown afresh.
    void setShowsMoreOptions(bool shows);
    // What "游戏详情" and the disclosure's header do: toggle, animated.
    void toggleMoreOptions();
    static constexpr int moreOptionsAnimationMilliseconds = 160;

private:
    void refreshContent();
    void applyMoreOptions(bool animated);
    void call(const std::function<void()>& action) const;

    MacGameInspectorInputs inputs_;
    bool showsMoreOptions_ = false;

    MacCuratedGameCoverView* cover_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* favorite_ = nullptr;
    QLabel* platform_ = nullptr;
    QLabel* region_ = nullptr;
    MacArchiveStatusTag* readyTag_ = nullptr;
    MacArchiveStatusTag* unsupportedTag_ = nullptr;
    QPushButton* play_ = nullptr;
    QPushButton* details_ = nullptr;
    std::vector<MacInspectorStatusRowView*> gameStateRows_;
    MacInspectorStatusRowView* runtimeRow_ = nullptr;
    MacInspectorStatusRowView* controllerRow_ = nullptr;
    QPushButton* mapping_ = nullptr;
    QToolButton* moreHeader_ = nullptr;
    QWidget* moreContent_ = nullptr;
    QLabel* format_ = nullptr;
    QLabel* size_ = nullptr;
    QWidget* romSetRow_ = nullptr;
    QLabel* romSet_ = nullptr;
    QPushButton* dos_ = nullptr;
    QWidget* divider_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPropertyAnimation* moreAnimation_ = nullptr;
};

} // namespace vestari
