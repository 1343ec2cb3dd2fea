#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "views/sidebar/GameCoverThumbnailModel.h"
#include "views/sidebar/LibraryBadgeModel.h"
#include "views/sidebar/LibraryListModel.h"
#include "views/sidebar/LibraryPanelModel.h"


namespace vestari {

class CoverImageLoader;
class LibraryImportModel;
class ROMLibraryStore;

QColor library_color(LibraryNamedColor color);

// Remote covers already fetched, by their address without the token; shared by the thumbnails of one window.
class CoverPixmapCache {
public:
    explicit CoverPixmapCache(CoverImageLoader* loader) : loader_(loader) {}
    // The picture when it is here; otherwise starts one fetch for the address and calls ready when it lands.
    std::optional<QPixmap> pixmap(const GameCoverThumbnailModel& model, std::function<void()> ready);

private:
    CoverImageLoader* loader_;
    std::map<std::string, QPixmap> pixmaps_;
    std::map<std::string, std::vector<std::function<void()>>> waiting_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Draws a cover into the frame: the picture filling it (aspect kept, overflow clipped), else the placeholder on
// the platform's colour. Shared by the thumbnails and the list rows that paint their own.
void paint_game_cover(QPainter& painter, const QRectF& frame, const GameCoverThumbnailModel& model, const QPixmap& picture);

// A game's cover: the cached file, else the remote picture, else the placeholder on the platform's colour.
class GameCoverThumbnailView final : public QWidget {
    Q_OBJECT
public:
    GameCoverThumbnailView(GameCoverThumbnailModel model, CoverPixmapCache* cache, QWidget* parent = nullptr);
    const GameCoverThumbnailModel& model() const { return model_; }
    // Shows another cover in the same frame (a pooled row bound to another game).
    void setModel(GameCoverThumbnailModel model);
    bool showsPlaceholder() const { return picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void resolvePicture();

    GameCoverThumbnailModel model_;
    CoverPixmapCache* cache_;
    QPixmap picture_;
};

// A white label on a coloured rounded rectangle. Painted rather than style-sheeted: the list makes and
// re-colours many of them per keystroke.
class LibraryBadgeLabel final : public QLabel {
    Q_OBJECT
public:
    LibraryBadgeLabel(const QString& text, const QColor& color, int fontPointSize, QWidget* parent = nullptr);
    void setBadge(const QString& text, const QColor& color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// One game in the library list; clicking it is the row tap. Rows are pooled by the panel and bound to
// whichever game is shown in their place.
class ROMRowView final : public QAbstractButton {
    Q_OBJECT
public:
    ROMRowView(const LibraryListModel::RowState& row, CoverPixmapCache* covers, QWidget* parent = nullptr);
    const LibraryListModel::RowState& row() const { return row_; }
    // Shows another game or state; only what differs is touched.
    void bind(const LibraryListModel::RowState& row);
    // The rules the rows' parts are drawn by, set once on the widget holding the rows.
    static QString styleSheet();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LibraryListModel::RowState row_;
    QLabel* mark_ = nullptr;
    GameCoverThumbnailView* cover_ = nullptr;
    LibraryBadgeLabel* console_ = nullptr;
    QLabel* star_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    LibraryBadgeLabel* compatibility_ = nullptr;
    QLabel* battery_ = nullptr;
    QLabel* saveState_ = nullptr;
};

// The library panel: Import, the server button and Manage, the settings rows and cabinet-link sections of the
// session's game, the "Library" title with its count, the search field, the management toolbar and the list.
class LibraryPanelView final : public QWidget {
    Q_OBJECT
public:
    LibraryPanelView(LibraryPanelModel& panel, LibraryListModel& list, LibraryImportModel& importer,
                     LibraryViewState& state, CoverPixmapCache* covers, QWidget* parent = nullptr);

    // Rebuilds what changed from the store, the session, the settings and the window's state.
    void refresh();
    // Asked for when "Delete Local" set the confirmation flag; the window shows the confirmation.
    void setOnRequestBatchDelete(std::function<void()> action) { onRequestBatchDelete_ = std::move(action); }
    // After a control changed the window's state, so the window can follow (panel closed, game selected).
    void setOnStateChanged(std::function<void()> action) { onStateChanged_ = std::move(action); }
    // Runs at the end of every refresh (the window presents its server button then).
    void setOnRefresh(std::function<void()> action) { onRefresh_ = std::move(action); }
    // The server button, placed between Import and Manage.
    void addHeaderAccessory(QWidget* accessory);

    QLineEdit* searchField() const { return searchField_; }
    QPushButton* importButton() const { return importButton_; }
    QPushButton* manageButton() const { return manageButton_; }
    QPushButton* redownloadButton() const { return redownloadButton_; }
    QWidget* managementToolbar() const { return toolbar_; }
    // The settings rows and cabinet sections shown, in order (named "SettingRow-<title>", "Model3CabinetLinkSection",
    // "NaomiCabinetNetworkSection").
    std::vector<QWidget*> controlBlocks() const;
    // Row of an item, none when it is not in sight (not listed, its section collapsed, or scrolled away).
    ROMRowView* rowFor(const UUID& id) const;
    // The section headers shown, in order.
    std::vector<QToolButton*> sectionHeaders() const;

private:
    void stateChanged();
    void rebuildControls(const std::vector<LibraryPanelBlock>& blocks, const LibraryPanelModel::Model3Section& m3,
                         const LibraryPanelModel::NaomiSection& naomi);
    void refreshCabinetTexts(const LibraryPanelModel::Model3Section& m3, const LibraryPanelModel::NaomiSection& naomi);
    void refreshNaomiStatus();
    void refreshToolbar();
    void rebuildList(const LibraryListModel::Content& content);
    QWidget* settingRow(const LibraryDisplaySettingRow& row, bool enabled);
    QWidget* model3Section(bool enabled, const LibraryPanelModel::Model3Section& content);
    QWidget* naomiSection(bool enabled, const LibraryPanelModel::NaomiSection& content);

    LibraryPanelModel& panel_;
    LibraryListModel& list_;
    LibraryImportModel& importer_;
    LibraryViewState& state_;
    CoverPixmapCache* covers_;
    QPointer<QLabel> countLabel_;
    QPointer<QWidget> searchRow_;
    QPointer<QLineEdit> searchField_;
    QPointer<QToolButton> clearButton_;
    QPointer<QPushButton> importButton_;
    QPointer<QPushButton> manageButton_;
    QPointer<QVBoxLayout> controls_;
    QPointer<QWidget> blocks_;
    std::string blocksSignature_;
    // Texts of the cabinet sections that follow typing without a rebuild.
    QPointer<QLabel> naomiStatus_;
    QPointer<QLineEdit> model3Address_;
    QPointer<QLineEdit> naomiLocalPort_;
    QPointer<QLineEdit> naomiServerAddress_;
    QPointer<QLineEdit> naomiServerPort_;
    QPointer<QWidget> toolbar_;
    QPointer<QLabel> selectionCount_;
    QPointer<QPushButton> allButton_;
    QPointer<QPushButton> clearSelectionButton_;
    QPointer<QPushButton> starButton_;
    QPointer<QPushButton> unstarButton_;
    QPointer<QPushButton> redownloadButton_;
    QPointer<QPushButton> deleteLocalButton_;
    LibraryPanelModel::Toolbar builtToolbar_;
    QPointer<QVBoxLayout> listLayout_;
    QPointer<QWidget> listContent_;
    // One per section ever shown, kept while hidden: its header and rows are re-bound rather than made again.
    // Only the rows in sight are widgets; the spacers above and below stand for the rest.
    struct SectionGroup {
        QWidget* group = nullptr;
        QToolButton* header = nullptr;
        QSpacerItem* above = nullptr;
        QSpacerItem* below = nullptr;
        QString headerColor;
        std::vector<ROMRowView*> rows;
    };
    std::map<std::string, SectionGroup> groups_;
    std::map<std::string, ROMRowView*> shownRows_; // by item id
    SectionGroup& group(const ROMLibrarySection& section);
    QPointer<QScrollArea> scroll_;
    // The height a row not in sight is counted at: the lowest one measured at the list's width (a one-line
    // title), so the list's height follows the game count and only the rows in sight are made.
    int rowWidth_ = -1;
    int rowHeight_ = 0;
    bool rebuildingList_ = false;
    bool windowPending_ = false;
    bool eventFilter(QObject* watched, QEvent* event) override;
    std::function<void()> onRequestBatchDelete_;
    std::function<void()> onStateChanged_;
    std::function<void()> onRefresh_;
};

} // namespace vestari
