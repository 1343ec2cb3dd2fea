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
    bool showsPlaceholder() const { return picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void resolvePicture();

    GameCoverThumbnailModel model_;
    CoverPixmapCache* cache_;
    QPixmap picture_;
};

// A white label on a coloured rounded rectangle.
class LibraryBadgeLabel final : public QLabel {
    Q_OBJECT
public:
    LibraryBadgeLabel(const QString& text, const QColor& color, int fontPointSize, QWidget* parent = nullptr);
};

// One game in the library list; clicking it is the row tap.
class ROMRowView final : public QAbstractButton {
    Q_OBJECT
public:
    ROMRowView(const LibraryListModel::RowState& row, CoverPixmapCache* covers, QWidget* parent = nullptr);
    const LibraryListModel::RowState& row() const { return row_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LibraryListModel::RowState row_;
};

// The library column: its title with the count, the import and management buttons, the search field and the
// sections of the list.
class LibraryPanelView final : public QWidget {
    Q_OBJECT
public:
    LibraryPanelView(LibraryListModel& list, LibraryImportModel& importer, LibraryViewState& state,
                     CoverPixmapCache* covers, QWidget* parent = nullptr);

    // Rebuilds the list from the store and the window's state.
    void refresh();
    // Asked for when the user deletes the management selection (the window confirms first).
    void setOnRequestBatchDelete(std::function<void()> action) { onRequestBatchDelete_ = std::move(action); }
    // After a row tap or an import, so the window can follow the state (panel closed, game selected).
    void setOnStateChanged(std::function<void()> action) { onStateChanged_ = std::move(action); }

    // The management toolbar's "Re-download": shown in management mode, enabled while applies() holds.
    void setRedownloadAction(std::function<bool()> applies, std::function<void()> run);
    QPushButton* redownloadButton() const { return redownloadButton_; }
    // A control of another panel placed in the header, before Import (the server button).
    void addHeaderAccessory(QWidget* accessory);

    QLineEdit* searchField() const { return searchField_; }
    QPushButton* importButton() const { return importButton_; }
    // Row of an item, none when it is not listed (or its section is collapsed).
    ROMRowView* rowFor(const UUID& id) const;
    // The section headers shown, in order.
    std::vector<QToolButton*> sectionHeaders() const;

private:
    void stateChanged();

    LibraryListModel& list_;
    LibraryImportModel& importer_;
    LibraryViewState& state_;
    CoverPixmapCache* covers_;
    QPointer<QLabel> countLabel_;
    QPointer<QLineEdit> searchField_;
    QPointer<QToolButton> clearButton_;
    QPointer<QPushButton> importButton_;
    QPointer<QPushButton> manageButton_;
    QPointer<QPushButton> deleteButton_;
    QPointer<QPushButton> redownloadButton_;
    QPointer<QHBoxLayout> header_;
    std::function<bool()> redownloadApplies_;
    std::function<void()> redownload_;
    QPointer<QWidget> searchRow_;
    QPointer<QVBoxLayout> listLayout_;
    QPointer<QWidget> listContent_;
    std::function<void()> onRequestBatchDelete_;
    std::function<void()> onStateChanged_;
};

} // namespace vestari
