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

class ArchiveStatusTag;
class CuratedGameCoverLoader;
class CuratedGameCoverView;
class InspectorStatusRowView;

// One status line of the inspector.
struct InspectorStatusRow {
    std::string title;
    std::string detail;
    bool isReady = false;

    bool operator==(const InspectorStatusRow&) const = default;
};

// A system symbol tinted in a named colour: the marks of status rows and check rows.
struct ArchiveMark {
    std::string_view symbol;
    ArchiveColor color = ArchiveColor::secondary;

    bool operator==(const ArchiveMark&) const = default;
};

// What the inspector shows of one entry, without a window: every text, mark and enabled state.
class GameInspectorModel {
public:
    GameInspectorModel(ArchiveGame game, ExternalControllerStatus controllerStatus, bool isBusy, Date now,
                          std::string locale = {});

    // The console a launch would run: the catalogue record's when it maps to one, else the local item's.
    static std::optional<ConsoleKind> runtimeConsole(const ArchiveGame& game);

    const ArchiveGame& game() const { return game_; }
    std::optional<ConsoleKind> serverConsole() const;
    std::optional<ConsoleKind> runtimeConsole() const { return runtimeConsole(game_); }
    bool isLaunchable() const { return runtimeConsole().has_value(); }
    // Launchable with its runtime here: the one answer the tag and the runtime row give.
    bool isReady() const;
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
    std::vector<InspectorStatusRow> gameStateRows() const;
    InspectorStatusRow runtimeRow() const;
    InspectorStatusRow controllerRow() const;
    static ArchiveMark mark(const InspectorStatusRow& row);

private:
    ArchiveGame game_;
    ExternalControllerStatus controllerStatus_;
    bool isBusy_ = false;
    Date now_;
    std::string locale_;
};

// Everything the browser hands the inspector panel; an absent optional action leaves its control out.
struct GameInspectorInputs {
    ArchiveGame game;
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
void archive_make_prominent(QPushButton& button);

// The per-game inspector panel. Its widgets stay while inputs change, so the cover keeps its image; its only
// state is `showsMoreOptions`, which its owner resets.
class GameInspectorView final : public QWidget {
public:
    explicit GameInspectorView(CuratedGameCoverLoader& covers, QWidget* parent = nullptr);
    ~GameInspectorView() override;

    void setInputs(GameInspectorInputs inputs);
    const GameInspectorInputs& inputs() const { return inputs_; }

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

    GameInspectorInputs inputs_;
    bool showsMoreOptions_ = false;

    CuratedGameCoverView* cover_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* favorite_ = nullptr;
    QLabel* platform_ = nullptr;
    QLabel* region_ = nullptr;
    ArchiveStatusTag* statusTag_ = nullptr;
    QPushButton* play_ = nullptr;
    QPushButton* details_ = nullptr;
    std::vector<InspectorStatusRowView*> gameStateRows_;
    InspectorStatusRowView* runtimeRow_ = nullptr;
    InspectorStatusRowView* controllerRow_ = nullptr;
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
