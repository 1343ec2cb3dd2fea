#pragma once
#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <functional>
#include <string>
#include <vector>

#include "views/server-panel/BramblecastCatalogSheetModel.h"
#include "views/sidebar/GameCoverThumbnailModel.h"

namespace vestari {

class BramblecastServerPanelModel;
class CoverPixmapCache;

// The catalogue games the sheet shows, one row each, read from the panel state. setShown() takes the
// filtered indices; nothing is copied.
class BramblecastCatalogListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        gameIDRole = Qt::UserRole + 1,
        subtitleRole,
        platformLabelRole,
        unsupportedRole,
        playEnabledRole,
    };
    explicit BramblecastCatalogListModel(BramblecastServerPanelModel& panel, QObject* parent = nullptr);

    void setShown(std::vector<std::size_t> indices);
    const std::vector<std::size_t>& shown() const { return shown_; }
    // The catalogue game of a row.
    const BramblecastGame& game(int row) const;
    int rowOf(const std::string& gameID) const;
    // The cover of a row as the thumbnail would load it: the game's cover address against the stored server.
    GameCoverThumbnailModel coverModel(int row) const;
    // The flags changed (sync, load): rows repaint, the list stays.
    void flagsChanged();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    BramblecastServerPanelModel& panel_;
    std::vector<std::size_t> shown_;
};

// Paints one catalogue row: the 54-point cover, the title and detail line, the platform label ("Unsupported"
// in red) and the play button; the button's click and help text come through editorEvent and helpEvent. Every
// text is drawn as plain text.
class BramblecastCatalogRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 66;
    static constexpr int coverSide = 54;
    static constexpr int playSide = 28;

    BramblecastCatalogRowDelegate(BramblecastCatalogListModel& model, CoverPixmapCache* covers,
                                  std::function<void(int row)> play, QObject* parent = nullptr);

    static QRect coverRect(const QRect& row);
    static QRect playRect(const QRect& row);
    QRect platformRect(const QRect& row, const QModelIndex& index, const QFont& font) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    static constexpr const char* playHelp = "Load this game";

private:
    void paintContent(QPainter& painter, const QRect& row, const QStyleOptionViewItem& option, const QModelIndex& index,
                      const QPixmap& picture, bool selected, bool enabled) const;

    BramblecastCatalogListModel& model_;
    CoverPixmapCache* covers_;
    std::function<void(int)> play_;
};

} // namespace vestari
