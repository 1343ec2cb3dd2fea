#pragma once
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Signal.h"
#include "server/BramblecastGame.h"


namespace vestari {

class BramblecastServerPanelModel;
class CoverPixmapCache;
class GameCoverThumbnailView;

// One game of the catalogue list: cover, title, detail line, platform label and play button. Every text from
// the server is shown as plain text.
class BramblecastCatalogRow final : public QWidget {
    Q_OBJECT
public:
    BramblecastCatalogRow(const BramblecastGame& game, const std::string& serverURL, const std::string& token,
                          CoverPixmapCache* covers, QWidget* parent = nullptr);
    const std::string& gameID() const { return gameID_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* platformLabel() const { return platform_; }
    QToolButton* playButton() const { return play_; }
    GameCoverThumbnailView* cover() const { return cover_; }

private:
    std::string gameID_;
    QPointer<GameCoverThumbnailView> cover_;
    QPointer<QLabel> title_;
    QPointer<QLabel> subtitle_;
    QPointer<QLabel> platform_;
    QPointer<QToolButton> play_;
};

// The "Bramblecast" sheet: connection, search, platform, error and hint, and the catalogue with its covers.
// It binds to the server panel's state and keeps none of its own; the rows are kept per game between
// refreshes, so a search only shows and hides them.
class BramblecastCatalogSheet final : public QDialog {
    Q_OBJECT
public:
    BramblecastCatalogSheet(BramblecastServerPanelModel& panel, CoverPixmapCache* covers,
                            std::function<void()> openLocalNetworkPrivacySettings, QWidget* parent = nullptr);
    ~BramblecastCatalogSheet() override;

    // Redraws from the panel state.
    void refresh();

    QLineEdit* addressField() const { return address_; }
    QLineEdit* tokenField() const { return token_; }
    QSpinBox* profileField() const { return profile_; }
    QLineEdit* searchField() const { return search_; }
    QComboBox* platformPicker() const { return platform_; }
    QWidget* errorBox() const { return errorBox_; }
    QLabel* errorLabel() const { return error_; }
    QWidget* recoveryRow() const { return recovery_; }
    QPushButton* privacySettingsButton() const { return privacy_; }
    QPushButton* retryButton() const { return retry_; }
    QStackedWidget* catalogueArea() const { return area_; }
    QWidget* loadingPage() const { return loadingPage_; }
    QProgressBar* loadingBar() const { return loadingBar_; }
    QLabel* loadingCountLabel() const { return loadingCount_; }
    QWidget* emptyPage() const { return emptyPage_; }
    QLabel* emptyDescription() const { return emptyDescription_; }
    QListWidget* list() const { return list_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* loadSelectedButton() const { return loadSelected_; }
    // The row of a game, none when the game is not in the catalogue.
    BramblecastCatalogRow* rowFor(const std::string& gameID) const;
    // Rows shown (not hidden by the search), in order.
    std::vector<BramblecastCatalogRow*> shownRows() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    void refreshList();
    void selectionChangedByUser();
    void refreshPicker();

    BramblecastServerPanelModel& panel_;
    CoverPixmapCache* covers_;
    std::function<void()> openPrivacy_;
    std::vector<std::shared_ptr<void>> observers_;
    bool updating_ = false;
    // The catalogue the rows were made for (ids in order, address and token they show covers with).
    std::vector<std::string> rowIDs_;
    std::string rowsServer_, rowsToken_;
    std::vector<QListWidgetItem*> items_;
    std::map<std::string, BramblecastCatalogRow*> rows_;
    std::vector<std::string> pickerKeys_; // the facets the picker was filled with

    QPointer<QLineEdit> address_;
    QPointer<QLineEdit> token_;
    QPointer<QSpinBox> profile_;
    QPointer<QWidget> searchRow_;
    QPointer<QLineEdit> search_;
    QPointer<QComboBox> platform_;
    QPointer<QWidget> errorBox_;
    QPointer<QLabel> error_;
    QPointer<QWidget> recovery_;
    QPointer<QPushButton> privacy_;
    QPointer<QPushButton> retry_;
    QPointer<QStackedWidget> area_;
    QPointer<QWidget> loadingPage_;
    QPointer<QProgressBar> loadingBar_;
    QPointer<QLabel> loadingCount_;
    QPointer<QWidget> emptyPage_;
    QPointer<QLabel> emptyDescription_;
    QPointer<QListWidget> list_;
    QPointer<QPushButton> close_;
    QPointer<QPushButton> refresh_;
    QPointer<QPushButton> loadSelected_;
};

} // namespace vestari
