#pragma once
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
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

class BramblecastCatalogListModel;
class BramblecastCatalogRowDelegate;
class BramblecastServerPanelModel;
class CoverPixmapCache;

// The "Bramblecast" sheet: connection, search, platform, error and hint, and the catalogue with its covers.
// It binds to the server panel's state and keeps none of its own. The rows are painted by a delegate from the
// catalogue in place, so a search only changes which rows the list has.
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
    QListView* list() const { return list_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* loadSelectedButton() const { return loadSelected_; }
    BramblecastCatalogListModel& listModel() const { return *listModel_; }
    // The games listed, in order.
    std::vector<std::string> shownGameIDs() const;
    // Parts of a listed game's row in the list's viewport; empty when the game is not listed.
    QRect rowRect(const std::string& gameID) const;
    QRect coverRect(const std::string& gameID) const;
    QRect platformLabelRect(const std::string& gameID) const;
    QRect playButtonRect(const std::string& gameID) const;
    // Whether the row draws the cover picture (not the placeholder).
    bool showsCoverPicture(const std::string& gameID) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshList();
    void selectionChangedByUser();
    void refreshPicker();

    BramblecastServerPanelModel& panel_;
    CoverPixmapCache* covers_;
    std::function<void()> openPrivacy_;
    std::vector<std::shared_ptr<void>> observers_;
    bool updating_ = false;
    BramblecastCatalogListModel* listModel_ = nullptr;
    BramblecastCatalogRowDelegate* delegate_ = nullptr;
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
    QPointer<QListView> list_;
    QPointer<QPushButton> close_;
    QPointer<QPushButton> refresh_;
    QPointer<QPushButton> loadSelected_;
};

} // namespace vestari
