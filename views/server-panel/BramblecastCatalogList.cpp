/*
 * Feeds and paints the rows of the catalogue list. The list model holds indices into the panel
 * state's games and works out every role from the live game on request, so a change in that state
 * must be followed by setShown() or flagsChanged() for the view to notice. The delegate reads the
 * roles back through the index, composes a row's content into a tile kept in the pixmap cache, and
 * lays it over the background drawn by the style. Painting, clicks and help texts share the same
 * rectangle helpers, so the button that is drawn is also the area that reacts.
 */
#include "views/server-panel/BramblecastCatalogList.h"

#include <QAbstractScrollArea>

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QToolTip>

#include "views/game-screen/PC98Controls.h"
#include "views/server-panel/BramblecastServerPanelModel.h"
#include "views/sidebar/LibraryViews.h"

namespace vestari {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
// margin insets the cover and the play button from the row's ends; gap separates the cover, the
// text block, the platform label and the button.
constexpr int margin = 6;
constexpr int gap = 12;

// Expects a font sized in points, since pointSizeF() gives -1 for one sized in pixels. A 13-point
// font becomes 11.05 points.
QFont captionFont(QFont font, bool semibold) {
    font.setPointSizeF(font.pointSizeF() * 0.85);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}
} // namespace

BramblecastCatalogListModel::BramblecastCatalogListModel(BramblecastServerPanelModel& panel, QObject* parent)
    : QAbstractListModel(parent), panel_(panel) {}

// A full reset, so attached views drop their selection and current row; the caller has to select
// again afterwards. The indices must be valid for the panel's current games, because game() looks
// them up there.
void BramblecastCatalogListModel::setShown(std::vector<std::size_t> indices) {
    beginResetModel();
    shown_ = std::move(indices);
    endResetModel();
}

// An empty list is skipped because its range would run from row 0 to row -1. No value is stored
// here: the signal makes the view ask data() again.
void BramblecastCatalogListModel::flagsChanged() {
    if (!shown_.empty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(shown_.size()) - 1), {playEnabledRole});
}

// Two look-ups: with shown_ = {0, 3, 7}, row 1 is the game at index 3. Both use at(), so a bad row
// or an index left over from a longer catalogue throws instead of reading past the end. The
// reference points into the panel state and must not be kept across a catalogue change.
const BramblecastGame& BramblecastCatalogListModel::game(int row) const {
    return panel_.state().bramblecastGames.at(shown_.at(static_cast<std::size_t>(row)));
}

// Linear search over the shown rows, first match wins. A game hidden by the filter gives -1, just
// like an unknown ID.
int BramblecastCatalogListModel::rowOf(const std::string& gameID) const {
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (game(static_cast<int>(i)).id == gameID) return static_cast<int>(i);
    return -1;
}

GameCoverThumbnailModel BramblecastCatalogListModel::coverModel(int row) const {
    const BramblecastGame& g = game(row);
    GameCoverThumbnailModel cover;
    cover.coverURLString = g.coverURL;
    // Address and token are read from the panel on each call, so a changed server setting reaches
    // the next cover request without any notice to this model.
    cover.baseURLString = panel_.bramblecastBaseURL();
    cover.accessTokenString = panel_.bramblecastToken();
    cover.title = g.title;
    cover.console = g.importConsole();
    cover.width = BramblecastCatalogRowDelegate::coverSide;
    cover.height = BramblecastCatalogRowDelegate::coverSide;
    return cover;
}

// A flat list: rows have no children, so any valid parent reports none.
int BramblecastCatalogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant BramblecastCatalogListModel::data(const QModelIndex& index, int role) const {
    // Stops stale or foreign rows before game() would throw on them.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const BramblecastGame& g = game(index.row());
    switch (role) {
    case Qt::DisplayRole: return qs(g.title);
    case gameIDRole: return qs(g.id);
    case subtitleRole: return qs(BramblecastCatalogSheetModel::bramblecastGameSubtitle(g));
    case platformLabelRole: return qs(BramblecastCatalogSheetModel::platformLabel(g));
    case unsupportedRole: return BramblecastCatalogSheetModel::isUnsupported(g);
    case playEnabledRole:
        // Worked out from the current state on each query, which is why flagsChanged() needs no
        // data of its own.
        return BramblecastCatalogSheetModel(panel_.state(), panel_.hasBramblecastServerURL()).playEnabled(g);
    default: return {};
    }
}

// The model is held by reference and must outlive the delegate. covers may be null, which leaves
// the rows without pictures, and play may be empty, which makes the button do nothing.
BramblecastCatalogRowDelegate::BramblecastCatalogRowDelegate(BramblecastCatalogListModel& model, CoverPixmapCache* covers,
                                                             std::function<void(int)> play, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), covers_(covers), play_(std::move(play)) {}

QRect BramblecastCatalogRowDelegate::coverRect(const QRect& row) {
    // In a row 66 high the cover starts (66 - 54) / 2 = 6 below the top, the same distance as the
    // margin on its left.
    return QRect(row.left() + margin, row.top() + (row.height() - coverSide) / 2, coverSide, coverSide);
}

QRect BramblecastCatalogRowDelegate::playRect(const QRect& row) {
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. For a row from 0 with
    // width 500, right() is 499 and the button starts at 499 - 6 - 28 + 1 = 466, leaving 6 pixels
    // free after it.
    return QRect(row.right() - margin - playSide + 1, row.top() + (row.height() - playSide) / 2, playSide, playSide);
}

// The label ends one gap before the button and grows to the left. With the button at 466 and a
// label 60 wide, it starts at 466 - 12 - 60 = 394. The font measured here must be the one
// paintContent() draws with, or the text would not fit its rectangle.
QRect BramblecastCatalogRowDelegate::platformRect(const QRect& row, const QModelIndex& index, const QFont& font) const {
    const QFontMetrics metrics(captionFont(font, true));
    const QString label = index.data(BramblecastCatalogListModel::platformLabelRole).toString();
    const int width = metrics.horizontalAdvance(label);
    const QRect play = playRect(row);
    return QRect(play.left() - gap - width, row.top() + (row.height() - metrics.height()) / 2, width, metrics.height());
}

void BramblecastCatalogRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    base.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Background, selection and hover are drawn fresh on every paint. They show through the
    // transparent tile, so hover needs no place in the cache key.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, widget);

    QPixmap picture;
    if (covers_) {
        // The rows are drawn on the list's viewport: that is what a late cover must repaint.
        auto* area = qobject_cast<const QAbstractScrollArea*>(widget);
        // If the callback runs after the list is gone, the QPointer is null and nothing is
        // repainted.
        QPointer<QWidget> target(const_cast<QWidget*>(area ? area->viewport() : widget));
        if (auto remote = covers_->pixmap(model_.coverModel(index.row()), [target] {
                if (target) target->update();
            }))
            picture = *remote;
    }
    const bool selected = option.state & QStyle::State_Selected;
    // Both must agree: the game can be played now, and the list itself is enabled.
    const bool enabled = index.data(BramblecastCatalogListModel::playEnabledRole).toBool() &&
                         (option.state & QStyle::State_Enabled);
    // Shaping text and drawing the rounded cover are the costly part: a row's content is drawn once per look
    // and kept in the pixmap cache, so a search that only changes which rows are listed repaints from it.
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString subtitle = index.data(BramblecastCatalogListModel::subtitleRole).toString();
    const QString platform = index.data(BramblecastCatalogListModel::platformLabelRole).toString();
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    // The flags become three characters: a selected, enabled row with a picture gives "sep", a
    // plain one without gives "---". Because the picture's presence counts, a tile drawn without a
    // cover is not used again once the cover is there.
    const QString key = QStringLiteral("bramblecast-row|%1|%2x%3@%4|%5%6%7|%8|%9|%10")
                            .arg(index.data(BramblecastCatalogListModel::gameIDRole).toString())
                            .arg(option.rect.width())
                            .arg(option.rect.height())
                            .arg(ratio)
                            .arg(selected ? 's' : '-')
                            .arg(enabled ? 'e' : '-')
                            .arg(picture.isNull() ? '-' : QChar('p'))
                            .arg(title, subtitle, platform);
    QPixmap tile;
    if (!QPixmapCache::find(key, &tile)) {
        // The tile is sized in device pixels to stay sharp: 500 by 66 at ratio 2 becomes 1000 by
        // 132. Setting the ratio lets the painter keep working in the 500 by 66 coordinates.
        tile = QPixmap((QSizeF(option.rect.size()) * ratio).toSize());
        tile.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content, and the background already painted has to remain
        // visible.
        tile.fill(Qt::transparent);
        QPainter p(&tile);
        // Laid out from (0, 0) instead of the row's place in the list, so the same tile serves the
        // game wherever it scrolls or is filtered to.
        paintContent(p, QRect(QPoint(0, 0), option.rect.size()), option, index, picture, selected, enabled);
        // The painter has to let go of the tile before it is shared with the cache and drawn.
        p.end();
        QPixmapCache::insert(key, tile);
    }
    painter->drawPixmap(option.rect.topLeft(), tile);
}

// Lays the row out from both ends: the cover from the left, the button and platform label from the
// right. Title and detail line share whatever width remains between them.
void BramblecastCatalogRowDelegate::paintContent(QPainter& painter, const QRect& row, const QStyleOptionViewItem& option,
                                                 const QModelIndex& index, const QPixmap& picture, bool selected,
                                                 bool enabled) const {
    const QRect cover = coverRect(row);
    paint_game_cover(painter, cover, model_.coverModel(index.row()), picture);

    const QPalette& palette = option.palette;
    const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // On a selected row the grey is replaced by the highlighted text colour, which is meant to be
    // read on the highlight.
    const QColor secondary = selected ? primary : palette.color(QPalette::PlaceholderText);
    const QRect play = playRect(row);
    const QRect platform = platformRect(row, index, option.font);
    const int textLeft = cover.right() + 1 + gap;
    // For a row starting at 0 the text begins at 59 + 1 + 12 = 72; with the platform label at 394
    // it gets 394 - 12 - 72 = 310. In a narrow row the result could be negative, so it stops at 0.
    const int textWidth = std::max(0, platform.left() - gap - textLeft);

    QFont headline = option.font;
    headline.setBold(true);
    const QFontMetrics headlineMetrics(headline);
    const QFont caption = captionFont(option.font, false);
    const QFontMetrics captionMetrics(caption);
    // The two lines and the 4 pixels between them are centred as one block: line heights 18 and 14
    // give 36, so the title starts at (66 - 36) / 2 = 15.
    const int block = headlineMetrics.height() + 4 + captionMetrics.height();
    const int top = row.top() + (row.height() - block) / 2;
    painter.setFont(headline);
    painter.setPen(primary);
    painter.drawText(QRect(textLeft, top, textWidth, headlineMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     headlineMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    painter.setFont(caption);
    painter.setPen(secondary);
    painter.drawText(QRect(textLeft, top + headlineMetrics.height() + 4, textWidth, captionMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     captionMetrics.elidedText(index.data(BramblecastCatalogListModel::subtitleRole).toString(),
                                               Qt::ElideRight, textWidth));
    painter.setFont(captionFont(option.font, true));
    const bool unsupported = index.data(BramblecastCatalogListModel::unsupportedRole).toBool();
    // Red is kept even on a selected row.
    painter.setPen(unsupported ? QColor(255, 59, 48) : secondary);
    painter.drawText(platform, Qt::AlignCenter | Qt::TextSingleLine,
                     index.data(BramblecastCatalogListModel::platformLabelRole).toString());

    // The small prominent play button.
    painter.setRenderHint(QPainter::Antialiasing);
    QColor accent = palette.color(QPalette::Highlight);
    // The colour is taken from the disabled group explicitly, because the button can be off for
    // one row while the list is enabled.
    if (!enabled) accent = palette.color(QPalette::Disabled, QPalette::Button);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawRoundedRect(play, 6, 6);
    // Theme look-ups search the icon folders: once per run, not per row.
    static const QIcon icon = symbol_icon("play.fill");
    if (!icon.isNull()) {
        // Six pixels off each side leave a 16-pixel icon in the 28-pixel button.
        icon.paint(&painter, play.adjusted(6, 6, -6, -6), Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    } else {
        // Without a theme icon a triangle 10 wide and 12 high is drawn instead. It needs a new
        // brush, as the accent colour would vanish against the button.
        QPolygonF triangle;
        const QPointF c = play.center();
        triangle << QPointF(c.x() - 4, c.y() - 6) << QPointF(c.x() - 4, c.y() + 6) << QPointF(c.x() + 6, c.y());
        painter.setBrush(enabled ? QColor(Qt::white) : palette.color(QPalette::Disabled, QPalette::ButtonText));
        painter.drawPolygon(triangle);
    }
}

QSize BramblecastCatalogRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Width 0 leaves the row's width to the view. The height does not depend on the index, which
    // the list's uniform item sizes rely on.
    return QSize(0, rowHeight);
}

bool BramblecastCatalogRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Presses and double clicks are intercepted along with releases, since the view would
    // otherwise select the row on the press, before the button acts on the release.
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress ||
        event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The mouse position and option.rect are both in viewport coordinates, so no mapping is
        // needed.
        if (mouse->button() == Qt::LeftButton && playRect(option.rect).contains(mouse->position().toPoint())) {
            // The button takes the click: the row's selection stays as it was.
            if (event->type() == QEvent::MouseButtonRelease &&
                index.data(BramblecastCatalogListModel::playEnabledRole).toBool() && (option.state & QStyle::State_Enabled) &&
                play_)
                play_(index.row());
            // Also reached when the button is disabled, so clicking a greyed button does not
            // select the row either. The index is not used after the callback, which may have
            // replaced the rows.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool BramblecastCatalogRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                              const QStyleOptionViewItem& option, const QModelIndex& index) {
    // The button's help appears whether or not the game can be played. The rest of the row shows
    // none, because data() returns nothing for the tooltip role.
    if (event->type() == QEvent::ToolTip && playRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), playHelp, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace vestari
