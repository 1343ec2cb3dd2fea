/*
 * Presents the panel's server catalogue as a dialog with connection fields, search, a platform
 * picker and a multi-selection list. The panel owns the state: user edits are written to it, and
 * its change signals lead to refresh(), which copies the values back into the widgets and ends
 * with refreshList(). While such a copy runs, updating_ is set so that handlers whose signals also
 * fire for changes made in code do not write back. What is visible or enabled is asked of a
 * short-lived BramblecastCatalogSheetModel built over the current state. The Close button does not
 * hide the dialog itself but tells the panel that it is no longer presented.
 */
#include "views/server-panel/BramblecastCatalogSheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "views/game-screen/PC98Controls.h"
#include "views/server-panel/BramblecastCatalogList.h"
#include "views/server-panel/BramblecastCatalogSheetModel.h"
#include "views/server-panel/BramblecastServerPanelModel.h"
#include "views/sidebar/LibraryViews.h"

namespace vestari {

namespace {
// Erases the connection's type so that different signals fit into one container. The shared
// pointer still runs the destructor of C when it is released.
template <class C> std::shared_ptr<void> keep(C connection) { return std::make_shared<C>(std::move(connection)); }
QString qs(const std::string& text) { return QString::fromStdString(text); }

// Server texts are never read as markup: no injected links, pictures or formatting.
QLabel* plainLabel(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The default format guesses from the text whether it is rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(qs(text));
    return label;
}

QLabel* symbolLabel(const std::string& symbol, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbol_icon(symbol).pixmap(16, 16));
    // Keeps the symbol's name readable from the widget, which the pixmap cannot give back.
    label->setProperty("symbol", qs(symbol));
    return label;
}

// An empty symbol gives a button with text alone.
QPushButton* button(const QString& title, const std::string& symbol, const char* name, QWidget* parent) {
    auto* b = new QPushButton(symbol.empty() ? QIcon() : symbol_icon(symbol), title, parent);
    b->setObjectName(name);
    b->setProperty("symbol", qs(symbol));
    return b;
}
} // namespace

// Builds the widgets from top to bottom, then connects them, then fills them. refresh() has to
// come last because it touches nearly all of them. The widgets belong to the dialog through Qt's
// parent chain; the panel is only referenced and must outlive the dialog.
BramblecastCatalogSheet::BramblecastCatalogSheet(BramblecastServerPanelModel& panel, CoverPixmapCache* covers,
                                                 std::function<void()> openLocalNetworkPrivacySettings, QWidget* parent)
    : QDialog(parent), panel_(panel), covers_(covers), openPrivacy_(std::move(openLocalNetworkPrivacySettings)) {
    setObjectName("BramblecastCatalogSheet");
    setWindowTitle("Bramblecast");
    // Blocks input to the parent window while other windows of the application stay usable.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(540, 560);
    resize(720, 720);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    // Toolbar: Close in the cancellation place, Refresh and Load Selected as the primary actions.
    auto* toolbar = new QHBoxLayout;
    close_ = button("Close", "", "BramblecastCloseButton", this);
    refresh_ = button("Refresh", "arrow.clockwise", "BramblecastRefreshButton", this);
    loadSelected_ = button("Load Selected", "", "BramblecastLoadSelectedButton", this);
    toolbar->addWidget(close_);
    toolbar->addStretch();
    toolbar->addWidget(refresh_);
    toolbar->addWidget(loadSelected_);
    column->addLayout(toolbar);

    auto* connection = new QVBoxLayout;
    connection->setSpacing(8);
    address_ = new QLineEdit(this);
    address_->setObjectName("BramblecastServerURLField");
    address_->setPlaceholderText("Server URL");
    token_ = new QLineEdit(this);
    token_->setObjectName("BramblecastTokenField");
    token_->setPlaceholderText("Bearer token");
    // Typed characters are masked on screen; the text itself is read and written as usual.
    token_->setEchoMode(QLineEdit::Password);
    auto* profileRow = new QHBoxLayout;
    profileRow->addWidget(symbolLabel("person.crop.circle", this));
    profileRow->addWidget(plainLabel("Profile ID", this));
    profileRow->addStretch();
    profile_ = new QSpinBox(this);
    profile_->setObjectName("BramblecastProfileField");
    profile_->setAccessibleName("Profile ID");
    // A spin box defaults to 0 to 99 and clamps what it is given, so a profile ID of 150 would be
    // shown as 99.
    profile_->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    profile_->setFixedWidth(96);
    profileRow->addWidget(profile_);
    connection->addWidget(address_);
    connection->addWidget(token_);
    connection->addLayout(profileRow);
    column->addLayout(connection);

    // The search icon and field sit in one widget so that refresh() can enable or disable them
    // together.
    searchRow_ = new QWidget(this);
    auto* searchLayout = new QHBoxLayout(searchRow_);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->setSpacing(10);
    searchLayout->addWidget(symbolLabel("magnifyingglass", searchRow_));
    search_ = new QLineEdit(searchRow_);
    search_->setObjectName("BramblecastSearchField");
    search_->setPlaceholderText("Search games");
    searchLayout->addWidget(search_);
    column->addWidget(searchRow_);

    platform_ = new QComboBox(this);
    platform_->setObjectName("BramblecastPlatformPicker");
    platform_->setAccessibleName("Platform");
    column->addWidget(platform_);

    errorBox_ = new QWidget(this);
    errorBox_->setObjectName("BramblecastErrorBox");
    auto* errorColumn = new QVBoxLayout(errorBox_);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(8);
    auto* errorRow = new QHBoxLayout;
    errorRow->addWidget(symbolLabel("exclamationmark.triangle", errorBox_), 0, Qt::AlignTop);
    error_ = plainLabel("", errorBox_);
    error_->setObjectName("BramblecastCatalogError");
    error_->setWordWrap(true);
    error_->setStyleSheet("color: #ff9500;");
    errorRow->addWidget(error_, 1);
    errorColumn->addLayout(errorRow);
    // Nested in the error box, so the hint and its two buttons disappear with the error even if
    // their own visibility is on.
    recovery_ = new QWidget(errorBox_);
    recovery_->setObjectName("BramblecastLocalNetworkRecovery");
    auto* recoveryColumn = new QVBoxLayout(recovery_);
    recoveryColumn->setContentsMargins(0, 0, 0, 0);
    auto* hint = plainLabel(BramblecastCatalogSheetModel::localNetworkHint, recovery_);
    hint->setWordWrap(true);
    hint->setStyleSheet("color: palette(mid); font-size: 11px;");
    recoveryColumn->addWidget(hint);
    auto* recoveryButtons = new QHBoxLayout;
    recoveryButtons->setSpacing(8);
    privacy_ = button("Privacy Settings", "gear", "BramblecastPrivacySettingsButton", recovery_);
    retry_ = button("Retry", "arrow.clockwise", "BramblecastRetryButton", recovery_);
    recoveryButtons->addWidget(privacy_);
    recoveryButtons->addWidget(retry_);
    recoveryButtons->addStretch();
    recoveryColumn->addLayout(recoveryButtons);
    errorColumn->addWidget(recovery_);
    column->addWidget(errorBox_);

    // Three pages share this place: loading, list and empty. refreshList() chooses which one is on
    // top.
    area_ = new QStackedWidget(this);
    area_->setObjectName("BramblecastCatalogueArea");
    loadingPage_ = new QWidget(area_);
    loadingPage_->setMinimumHeight(140);
    auto* loadingColumn = new QVBoxLayout(loadingPage_);
    loadingColumn->setSpacing(10);
    loadingColumn->addStretch();
    auto* spinnerRow = new QHBoxLayout;
    spinnerRow->setSpacing(10);
    auto* spinner = new QProgressBar(loadingPage_);
    // Equal minimum and maximum turn the bar into a busy indicator with no known end. Measured
    // progress is shown by the separate bar below.
    spinner->setRange(0, 0);
    spinner->setFixedWidth(60);
    spinnerRow->addStretch();
    spinnerRow->addWidget(spinner);
    auto* loadingText = plainLabel("Loading Bramblecast catalog", loadingPage_);
    loadingText->setStyleSheet("color: palette(mid);");
    spinnerRow->addWidget(loadingText);
    spinnerRow->addStretch();
    loadingColumn->addLayout(spinnerRow);
    loadingBar_ = new QProgressBar(loadingPage_);
    loadingBar_->setObjectName("BramblecastLoadingBar");
    // The fraction from 0 to 1 is shown in thousandths.
    loadingBar_->setRange(0, 1000);
    loadingBar_->setMaximumWidth(260);
    loadingBar_->setTextVisible(false);
    loadingColumn->addWidget(loadingBar_, 0, Qt::AlignHCenter);
    loadingCount_ = plainLabel("", loadingPage_);
    loadingCount_->setObjectName("BramblecastLoadingCount");
    loadingCount_->setStyleSheet("color: palette(mid); font-size: 11px; font-family: monospace;");
    loadingColumn->addWidget(loadingCount_, 0, Qt::AlignHCenter);
    loadingColumn->addStretch();
    area_->addWidget(loadingPage_);

    list_ = new QListView(area_);
    list_->setObjectName("BramblecastCatalogList");
    // Ctrl and Shift extend the selection, which is what Load Selected works on.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Lets the view measure one row for all of them; valid because the delegate's height is
    // constant.
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    // Created before the delegate, which keeps a reference to it. setModel() also gives the view a
    // new selection model, so the selection signal can be connected only after this.
    listModel_ = new BramblecastCatalogListModel(panel_, this);
    list_->setModel(listModel_);
    delegate_ = new BramblecastCatalogRowDelegate(*listModel_, covers_, [this](int row) {
        // A copy: the load may replace the catalogue.
        const BramblecastGame game = listModel_->game(row);
        panel_.loadBramblecastGame(game);
    }, this);
    list_->setItemDelegate(delegate_);
    area_->addWidget(list_);

    emptyPage_ = new QWidget(area_);
    auto* emptyColumn = new QVBoxLayout(emptyPage_);
    emptyColumn->addStretch();
    auto* tray = symbolLabel("tray", emptyPage_);
    // Replaces the 16-pixel picture set by symbolLabel() with a larger one.
    tray->setPixmap(symbol_icon("tray").pixmap(38, 38));
    emptyColumn->addWidget(tray, 0, Qt::AlignHCenter);
    auto* noGames = plainLabel("No Games", emptyPage_);
    QFont title3 = noGames->font();
    title3.setBold(true);
    title3.setPointSizeF(title3.pointSizeF() * 1.3);
    noGames->setFont(title3);
    emptyColumn->addWidget(noGames, 0, Qt::AlignHCenter);
    emptyDescription_ = plainLabel("", emptyPage_);
    emptyDescription_->setObjectName("BramblecastEmptyDescription");
    emptyDescription_->setWordWrap(true);
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setStyleSheet("color: palette(mid);");
    emptyColumn->addWidget(emptyDescription_);
    emptyColumn->addStretch();
    area_->addWidget(emptyPage_);
    column->addWidget(area_, 1);

    // Edits go straight into the panel's settings; editing the address or token clears the error (no reload).
    connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) {
        panel_.setBramblecastBaseURL(text.toStdString());
        panel_.clearBramblecastCatalogError();
    });
    // textEdited is emitted for typing but not for setText(), so refresh() can fill the text
    // fields without its own writes coming back as edits.
    connect(token_, &QLineEdit::textEdited, this, [this](const QString& text) {
        panel_.setBramblecastToken(text.toStdString());
        panel_.clearBramblecastCatalogError();
    });
    connect(profile_, &QSpinBox::valueChanged, this, [this](int value) {
        // valueChanged, unlike textEdited, also fires when refresh() calls setValue(), so the flag
        // has to filter that out.
        if (!updating_) panel_.setBramblecastProfileID(value);
    });
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Typing only filters the games already loaded: the text goes into the state and the list
        // is rebuilt, with no request to the server.
        panel_.state().bramblecastSearchText = text.toStdString();
        refreshList();
    });
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        // The field is disabled along with searchRow_, so this holds back a reload whenever
        // refresh() has turned searching off.
        if (!search_->isEnabled()) return;
        // Cleared before the load, since the chosen IDs may be absent from the catalogue that
        // arrives.
        panel_.state().selectedBramblecastGameIDs.clear();
        panel_.loadBramblecastCatalog();
    });
    // Only a change the user makes reloads; filling the picker does not.
    connect(platform_, &QComboBox::activated, this, [this](int index) {
        std::optional<std::string> chosen;
        // Entry 0 is "All Platforms" and leaves chosen empty. The others are shifted by one
        // against the keys: entry 3 is pickerKeys_[2].
        if (index > 0 && static_cast<std::size_t>(index) <= pickerKeys_.size())
            chosen = pickerKeys_[static_cast<std::size_t>(index - 1)];
        // activated also fires when the user picks the entry that is already current; that must
        // not drop the selection or reload.
        if (chosen == panel_.state().selectedBramblecastPlatform) return;
        panel_.state().selectedBramblecastPlatform = chosen;
        panel_.state().selectedBramblecastGameIDs.clear();
        panel_.loadBramblecastCatalog();
    });
    connect(privacy_, &QPushButton::clicked, this, [this] {
        // The callback may be empty, and then the button does nothing.
        if (openPrivacy_) openPrivacy_();
    });
    connect(retry_, &QPushButton::clicked, this, [this] { panel_.loadBramblecastCatalog(); });
    connect(close_, &QPushButton::clicked, this, [this] { panel_.setBramblecastBrowserPresented(false); });
    connect(refresh_, &QPushButton::clicked, this, [this] { panel_.loadBramblecastCatalog(); });
    connect(loadSelected_, &QPushButton::clicked, this, [this] { panel_.importSelectedBramblecastGames(); });
    // The selection is read again as a whole, so the signal's lists of added and removed rows are
    // not needed.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChangedByUser(); });
    // Also covers Escape and the window's close button, which end the dialog without going through
    // Close. The panel's flag therefore follows every way of finishing.
    connect(this, &QDialog::finished, this, [this] { panel_.setBramblecastBrowserPresented(false); });

    // All three signals run the same full refresh. The connections are kept so that the destructor
    // can end them.
    observers_.push_back(keep(panel_.stateChanged.connect([this] { refresh(); })));
    observers_.push_back(keep(panel_.baseURLChanged.connect([this](const std::string&) { refresh(); })));
    observers_.push_back(keep(panel_.tokenChanged.connect([this](const std::string&) { refresh(); })));
    // First fill: until here the fields, the picker and the list are empty.
    refresh();
}

// Released first, while the widgets still exist: the handlers capture this, and a panel signal
// arriving during teardown would otherwise call refresh() on a dialog that is partly destroyed.
BramblecastCatalogSheet::~BramblecastCatalogSheet() { observers_.clear(); }

void BramblecastCatalogSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The appearance task: asks the server only for an empty catalogue with an address and no load running.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop once the show event is done and judges the state at that
        // moment. Passing this as the timer's context cancels the call if the dialog is destroyed
        // before then.
        if (BramblecastCatalogSheetModel(panel_.state(), panel_.hasBramblecastServerURL()).loadsOnAppearance())
            panel_.loadBramblecastCatalog();
    });
}

// Copies the panel's values into the widgets. It may be called at any time, even in the middle of
// typing, since a panel change caused by an edit can lead back here.
void BramblecastCatalogSheet::refresh() {
    updating_ = true;
    const auto& state = panel_.state();
    const BramblecastCatalogSheetModel sheet(state, panel_.hasBramblecastServerURL());
    const QString address = qs(panel_.bramblecastBaseURL());
    // Written only when different: setText() moves the cursor to the end, which would disturb
    // someone editing in the middle of the address. The token and search fields are treated alike.
    if (address_->text() != address) address_->setText(address);
    const QString token = qs(panel_.bramblecastToken());
    if (token_->text() != token) token_->setText(token);
    profile_->setValue(static_cast<int>(panel_.bramblecastProfileID()));
    const QString searchText = qs(state.bramblecastSearchText);
    if (search_->text() != searchText) search_->setText(searchText);
    searchRow_->setEnabled(sheet.searchEnabled());
    refreshPicker();
    errorBox_->setVisible(sheet.showsError());
    // Without an error the label is emptied, so no old message remains behind the hidden box.
    error_->setText(qs(state.bramblecastCatalogError.value_or("")));
    recovery_->setVisible(sheet.showsLocalNetworkRecovery());
    refresh_->setEnabled(sheet.refreshEnabled());
    loadSelected_->setEnabled(sheet.loadSelectedEnabled());
    if (auto progress = sheet.loadingProgress()) {
        // Progress may come without a fraction; then the count text stands alone and the bar is
        // hidden.
        loadingBar_->setVisible(progress->fraction.has_value());
        // Adding 0.5 before the cast rounds to the nearest step: 0.3337 gives 333.7 + 0.5 = 334.2,
        // so 334.
        loadingBar_->setValue(static_cast<int>(progress->fraction.value_or(0) * 1000 + 0.5));
        loadingCount_->setText(qs(progress->text));
        loadingCount_->setVisible(true);
    } else {
        loadingBar_->setVisible(false);
        loadingCount_->setVisible(false);
    }
    emptyDescription_->setText(qs(sheet.bramblecastEmptyCatalogDescription()));
    // Cleared before the call because refreshList() sets the flag itself and clears it at its end
    // without restoring an earlier value. Called while the flag is still needed, it would end the
    // protection early.
    updating_ = false;
    refreshList();
}

// Keeps the picker's entries in step with pickerKeys_, which holds the platform keys in the same
// order but without the leading "All Platforms".
void BramblecastCatalogSheet::refreshPicker() {
    const auto& state = panel_.state();
    const BramblecastCatalogSheetModel sheet(state, panel_.hasBramblecastServerURL());
    platform_->setVisible(sheet.showsPlatformPicker());
    platform_->setEnabled(sheet.pickerEnabled());
    std::vector<std::string> keys;
    // Without facets the keys stay empty and the picker offers "All Platforms" alone.
    if (state.bramblecastFacets)
        for (const auto& facet : state.bramblecastFacets->platforms) keys.push_back(facet.platform);
    // Called from within refresh(), which still needs the flag afterwards, so the earlier value is
    // put back at the end instead of false.
    const bool wasUpdating = updating_;
    updating_ = true;
    // The entries are rebuilt only when the keys differ. The count test handles the first call,
    // when both key lists can be empty and would compare equal although nothing has been added
    // yet.
    if (keys != pickerKeys_ || platform_->count() == 0) {
        platform_->clear();
        platform_->addItem("All Platforms");
        if (state.bramblecastFacets)
            for (const auto& facet : state.bramblecastFacets->platforms)
                platform_->addItem(qs(BramblecastCatalogSheetModel::facetEntryTitle(facet)));
        pickerKeys_ = std::move(keys);
    }
    // With keys a, b, c and b selected, the offset is 1 and the entry is 2. A selected platform
    // that is not among the keys leaves 0, so the picker shows "All Platforms" while the state
    // keeps its choice.
    int index = 0;
    if (state.selectedBramblecastPlatform) {
        auto found = std::find(pickerKeys_.begin(), pickerKeys_.end(), *state.selectedBramblecastPlatform);
        if (found != pickerKeys_.end()) index = static_cast<int>(found - pickerKeys_.begin()) + 1;
    }
    platform_->setCurrentIndex(index);
    updating_ = wasUpdating;
}

// Brings the rows, the selection and the visible page in line with the state. Searching calls it
// directly, so it must not depend on refresh() having just run.
void BramblecastCatalogSheet::refreshList() {
    const auto& state = panel_.state();
    const BramblecastCatalogSheetModel sheet(state, panel_.hasBramblecastServerURL());
    const auto shown = sheet.filteredBramblecastGameIndices();
    // Covers the reset and the reselection below, both of which would otherwise be able to reach
    // selectionChangedByUser().
    updating_ = true;
    // The model is reset only when the indices differ, since a reset drops the current row. With
    // equal indices the games' flags may still have changed, so the rows are repainted.
    if (shown != listModel_->shown()) listModel_->setShown(shown);
    else listModel_->flagsChanged();
    // The selection is the panel's: the list shows it.
    QItemSelection selection;
    // Builds the selection from the shown rows. A chosen game that the filter hides gets no
    // highlight, but its ID stays in the state for now.
    for (int row = 0; row < listModel_->rowCount(); ++row)
        if (state.selectedBramblecastGameIDs.count(listModel_->game(row).id))
            selection.select(listModel_->index(row), listModel_->index(row));
    // Skipped when the ranges already match; otherwise the new selection replaces the old one as a
    // whole.
    if (selection != list_->selectionModel()->selection())
        list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // Disabling the list also removes the enabled state from the rows' paint options, so the
    // delegate greys out every play button.
    list_->setEnabled(sheet.listEnabled());
    switch (sheet.catalogueArea()) {
    case BramblecastCatalogSheetModel::CatalogueArea::loading: area_->setCurrentWidget(loadingPage_); break;
    case BramblecastCatalogSheetModel::CatalogueArea::list: area_->setCurrentWidget(list_); break;
    case BramblecastCatalogSheetModel::CatalogueArea::empty:
        // Set here as well as in refresh(), because typing in the search field reaches this point
        // without it.
        emptyDescription_->setText(qs(sheet.bramblecastEmptyCatalogDescription()));
        area_->setCurrentWidget(emptyPage_);
        break;
    }
    updating_ = false;
}

void BramblecastCatalogSheet::selectionChangedByUser() {
    // Without this, restoring the selection after a filter change would overwrite the panel's IDs
    // with what the list shows at that moment.
    if (updating_) return;
    std::set<std::string> ids;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        ids.insert(listModel_->game(index.row()).id);
    // The set is replaced, not merged: it now holds exactly the selected rows on show, and IDs
    // hidden by the filter drop out.
    panel_.state().selectedBramblecastGameIDs = std::move(ids);
    // Only this button is updated on the spot; a full refresh() is not needed for a change of
    // selection.
    loadSelected_->setEnabled(
        BramblecastCatalogSheetModel(panel_.state(), panel_.hasBramblecastServerURL()).loadSelectedEnabled());
}

// The IDs in display order, after filtering.
std::vector<std::string> BramblecastCatalogSheet::shownGameIDs() const {
    std::vector<std::string> out;
    for (int row = 0; row < listModel_->rowCount(); ++row) out.push_back(listModel_->game(row).id);
    return out;
}

// In the coordinates of the list's viewport, so it moves as the list scrolls. A game that is not
// shown gives a null rectangle, which the methods below test for.
QRect BramblecastCatalogSheet::rowRect(const std::string& gameID) const {
    const int row = listModel_->rowOf(gameID);
    return row < 0 ? QRect() : list_->visualRect(listModel_->index(row));
}

QRect BramblecastCatalogSheet::coverRect(const std::string& gameID) const {
    const QRect row = rowRect(gameID);
    // Computing from a null row would still yield a rectangle 54 pixels wide that looks real, so
    // the null is passed on instead.
    return row.isNull() ? QRect() : BramblecastCatalogRowDelegate::coverRect(row);
}

QRect BramblecastCatalogSheet::platformLabelRect(const std::string& gameID) const {
    const int row = listModel_->rowOf(gameID);
    if (row < 0) return {};
    // Uses the list's own font, the one its paint options start from, so the measured label width
    // agrees with the painted one.
    return delegate_->platformRect(rowRect(gameID), listModel_->index(row), list_->font());
}

QRect BramblecastCatalogSheet::playButtonRect(const std::string& gameID) const {
    const QRect row = rowRect(gameID);
    return row.isNull() ? QRect() : BramblecastCatalogRowDelegate::playRect(row);
}

bool BramblecastCatalogSheet::showsCoverPicture(const std::string& gameID) const {
    const int row = listModel_->rowOf(gameID);
    // Without a cover cache no row can have a picture.
    if (row < 0 || !covers_) return false;
    // Uses the same cover description as painting does, so the answer is about the same picture.
    // The null callback means that no repaint is requested from here.
    return covers_->pixmap(listModel_->coverModel(row), nullptr).has_value();
}

} // namespace vestari
