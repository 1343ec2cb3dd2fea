/*
 * Draws the entries of the game browser, as grid cards or as list rows. Qt calls the delegate for
 * an index; it takes the entry, cover state, metrics and rectangle from the view, wraps them in a
 * short-lived card or row value and lets that paint itself. Card and row get their geometry from
 * ArchiveGameGridModel in coordinates starting at (0, 0), so they translate the painter first and
 * restore it at the end. Covers and badges pass through QPixmapCache, under keys that hold size
 * and colours, so that scrolling mostly copies finished pixmaps.
 */
#include "views/archive/ArchiveGameDelegate.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTextLayout>

#include <cmath>

#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveGameListView.h"

namespace vestari {

using Grid = ArchiveGameGridModel;

namespace {

QRectF qt(const ArchiveRect& r) { return {r.x, r.y, r.width, r.height}; }

QFont cardTitleFont() { return archive_style::font(ArchiveTextStyle::callout, QFont::DemiBold); }
QFont captionFont(QFont::Weight weight = QFont::Normal) { return archive_style::font(ArchiveTextStyle::caption, weight); }
QFont rowTitleFont() { return archive_style::font(ArchiveTextStyle::headline); }

// Lays `text` out in at most `maxLines` lines of `rect`'s width, the last one elided; returns the lines drawn.
int drawWrapped(QPainter& painter, const QString& text, const QFont& font, const QRectF& rect, int maxLines) {
    // The layout is used only to find the line breaks; the painter draws the text itself, so the
    // lines are never given positions. drawText takes a baseline, hence the ascent added to each
    // line's top.
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    double y = rect.top();
    int lines = 0;
    painter.setFont(font);
    while (lines < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(rect.width());
        const bool last = lines == maxLines - 1;
        const int end = line.textStart() + line.textLength();
        // With text left over after the last permitted line, that line is drawn from its own start
        // to the end of the whole string and elided to the width. Eliding just the line's own
        // piece would show no ellipsis, as that piece already fits.
        if (last && end < text.size()) {
            const QString rest = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, rect.width());
            painter.drawText(QPointF(rect.left(), y + metrics.ascent()), rest);
        } else {
            // A line's length includes the space at which it was broken, and trimming drops it.
            painter.drawText(QPointF(rect.left(), y + metrics.ascent()), text.mid(line.textStart(), line.textLength()).trimmed());
        }
        y += metrics.lineSpacing();
        ++lines;
    }
    layout.endLayout();
    return lines;
}

void drawElided(QPainter& painter, const QString& text, const QFont& font, const QRectF& rect) {
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.drawText(QPointF(rect.left(), rect.top() + metrics.ascent()),
                     metrics.elidedText(text, Qt::ElideRight, rect.width()));
}

// Covers are drawn once per look and blitted after: every placeholder of one platform at one size looks the
// same, and a loaded picture stays the same while it is shown. A spinning load is drawn afresh.
void paintCover(QPainter& painter, const QRectF& rect, const CuratedGameCover& cover,
                const CuratedGameCoverState& state, const QWidget* style) {
    // A loading cover changes from frame to frame, so caching it would fill the cache with
    // pictures used once. Rectangles under one unit also skip the cache.
    if (state.isLoadingCover || rect.width() < 1 || rect.height() < 1) {
        paint_game_cover(painter, rect, cover, state, style);
        return;
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Two extra device pixels leave one on each side. A cover of 100 by 75 at ratio 2 becomes 200
    // by 150, then 202 by 152 pixels, and the margin is 1 / 2 = 0.5 in painter units.
    const QSize pixels = (rect.size() * ratio).toSize() + QSize(2, 2);
    // Light or dark and the window background are part of the key, so a theme change leads to a
    // new drawing instead of a stale one.
    QString key = QStringLiteral("archive-cover:%1x%2:%3:%4:")
                      .arg(pixels.width())
                      .arg(pixels.height())
                      .arg(archive_style::isLight(style) ? 1 : 0)
                      .arg(archive_style::color(ArchiveColor::windowBackground, style).rgba());
    // A loaded picture is told apart by QImage or QPixmap cacheKey, which differs once the
    // contents change. Without one, the placeholder's colour and platform title stand in, so games
    // of one platform share an entry.
    if (!state.coverImage.isNull()) key += QStringLiteral("image:%1").arg(state.coverImage.cacheKey());
    else key += QStringLiteral("placeholder:%1:").arg(static_cast<int>(cover.placeholderColor())) + QString::fromStdString(cover.game.platformTitle());
    QPixmap pixmap;
    // The cache may drop entries at any moment, so a miss is normal and simply draws the cover
    // again.
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap(pixels);
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap starts with undefined contents; without this fill the margin and rounded
        // corners could show garbage.
        pixmap.fill(Qt::transparent);
        QPainter cache(&pixmap);
        // One point of margin keeps the outline's antialiasing inside the pixmap.
        paint_game_cover(cache, QRectF(QPointF(1 / ratio, 1 / ratio), rect.size()), cover, state, style);
        // Painting has to end before the pixmap is shared with the cache and drawn below.
        cache.end();
        QPixmapCache::insert(key, pixmap);
    }
    // Moves back by the margin, so that the cover itself, not the pixmap's edge, lands on the
    // rectangle's corner.
    painter.drawPixmap(rect.topLeft() - QPointF(1 / ratio, 1 / ratio), pixmap);
}

// The badge: its symbol on a disc of the window's background reaching 2 beyond it; drawn once per look.
void paintBadge(QPainter& painter, const QRectF& rect, const std::string& symbol, const QColor& color,
                const QColor& disc) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The disc reaches 2 beyond the symbol and the third unit is room for its antialiased edge. A
    // symbol 20 wide gives a disc of 24 in a pixmap of 26, or 52 pixels at ratio 2.
    const QRectF bounds = rect.adjusted(-3, -3, 3, 3);
    // The width alone stands for the size, since the card layout makes badges square. A badge that
    // is not square would need its height here too.
    const QString key = QStringLiteral("archive-badge:%1:%2:%3:%4:")
                            .arg(bounds.width())
                            .arg(ratio)
                            .arg(color.rgba())
                            .arg(disc.rgba()) +
                        QString::fromStdString(symbol);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap((bounds.size() * ratio).toSize());
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter cache(&pixmap);
        cache.setRenderHint(QPainter::Antialiasing);
        // Inside the pixmap the symbol starts at (3, 3), matching the 3 by which bounds was
        // widened; change both together.
        const QRectF symbolRect(3, 3, rect.width(), rect.height());
        cache.setPen(Qt::NoPen);
        cache.setBrush(disc);
        cache.drawEllipse(symbolRect.adjusted(-2, -2, 2, 2));
        archive_style::paintSymbol(cache, symbolRect, symbol, color);
        cache.end();
        QPixmapCache::insert(key, pixmap);
    }
    painter.drawPixmap(bounds.topLeft(), pixmap);
}

} // namespace

// Taken from the same font helpers that painting uses, so the line heights reserved by Grid::card
// agree with the line steps of drawWrapped. A font changed in only one place would make texts
// overlap or leave gaps.
ArchiveTextMetrics archive_card_metrics() {
    return {QFontMetricsF(cardTitleFont()).lineSpacing(), QFontMetricsF(captionFont()).lineSpacing()};
}

ArchiveTextMetrics archive_row_metrics() {
    return {QFontMetricsF(rowTitleFont()).lineSpacing(), QFontMetricsF(captionFont()).lineSpacing()};
}

void CuratedGameCard::paint(QPainter& painter, QPointF origin, double width, const ArchiveTextMetrics& metrics,
                               const CuratedGameCoverState& coverState, double scale, const QWidget* style) const {
    const ArchiveCardLayout layout = Grid::card(width, metrics);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    // The calls apply to points in reverse: move the centre to the origin, scale, move back. With
    // the centre at x = 100 and a scale of 1.02, the left edge goes from 0 to -2 and the centre
    // stays put. The cover's cache key uses the unscaled size, so a hover animation adds no
    // pixmaps.
    if (scale != 1.0) {
        const QPointF centre = qt(layout.card).center();
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
    }

    paintCover(painter, qt(layout.cover), cover(), coverState, style);

    // Painted after the cover because it lies on top of it; the disc in the window's colour sets
    // the symbol off from the picture.
    paintBadge(painter, qt(layout.badge), ArchiveGameCellText::badgeSymbol(game),
               archive_style::color(ArchiveGameCellText::badgeColor(game), style),
               archive_style::color(ArchiveColor::windowBackground, style));

    // Unselected, the ring is transparent: nothing is drawn and nothing moves.
    if (isSelected) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(archive_style::color(ArchiveColor::accent, style), Grid::ringWidth));
        painter.drawRoundedRect(qt(layout.ring), Grid::cornerRadius, Grid::cornerRadius);
    }

    painter.setPen(archive_style::color(ArchiveColor::primary, style));
    const int lines = drawWrapped(painter, QString::fromStdString(game.title()), cardTitleFont(), qt(layout.title),
                                  Grid::titleLineLimit);

    // The platform line follows the title's real height.
    QRectF detail = qt(layout.detail);
    // The layout reserves the full line limit for the title. With a line height of 20 and a limit
    // of two, a one-line title pulls this line up by 20, while the card's height stays the same.
    // At least one line is counted, even if none was drawn.
    detail.moveTop(layout.title.y + metrics.titleLineHeight * std::max(lines, 1) + Grid::cardSpacing);
    const QFont caption = captionFont();
    const QFontMetricsF captionMetrics(caption);
    const bool favorite = ArchiveGameCellText::isFavorite(game);
    const double star = captionMetrics.height() * 0.9;
    // The star and its gap of 5 are taken off before eliding, so a long platform name cannot push
    // the star out. With a width of 160 and a star of 18, the text gets 137, and 137 + 5 + 18 =
    // 160.
    const QString platform = captionMetrics.elidedText(QString::fromStdString(game.platformTitle()), Qt::ElideRight,
                                                       detail.width() - (favorite ? star + 5 : 0));
    painter.setPen(archive_style::color(ArchiveColor::secondary, style));
    drawElided(painter, platform, caption, detail);
    if (favorite) {
        // Measured on the elided text, so the star follows directly behind what is really shown.
        const double x = detail.left() + captionMetrics.horizontalAdvance(platform) + 5;
        archive_style::paintSymbol(painter, QRectF(x, detail.center().y() - star / 2, star, star), "star.fill",
                                   archive_style::color(ArchiveColor::yellow, style));
    }
    painter.restore();
}

void CuratedGameListRow::paint(QPainter& painter, const QRectF& rect, const ArchiveTextMetrics& metrics,
                                  const CuratedGameCoverState& coverState, const QWidget* style) const {
    const ArchiveRowLayout layout = Grid::row(rect.width(), metrics);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    // Filled before anything else, so the tint stays beneath the cover and the texts.
    if (isSelected) {
        QColor tint = archive_style::color(ArchiveColor::accent, style);
        tint.setAlphaF(0.10f);
        QPainterPath shape;
        shape.addRoundedRect(qt(layout.row), Grid::rowCornerRadius, Grid::rowCornerRadius);
        painter.fillPath(shape, tint);
    }
    paintCover(painter, qt(layout.cover), cover(), coverState, style);

    // The tag first: the texts end where it begins.
    const QFont tagFont = captionFont(QFont::Medium);
    const QFontMetricsF tagMetrics(tagFont);
    const QString tagText = QString::fromStdString(ArchiveGameCellText::tagText(game));
    const double symbol = tagMetrics.height() * 0.9;
    const double tagWidth = symbol + 4 + tagMetrics.horizontalAdvance(tagText);
    // The tag is laid out from the right edge, so its width must be known first. With tagRight at
    // 388, a symbol of 18, the gap of 4 and a text of 30, it starts at 336.
    const double tagLeft = layout.tagRight - tagWidth;
    const double middle = layout.row.height / 2;
    const QColor tagColor = archive_style::color(ArchiveGameCellText::tagColor(game), style);
    archive_style::paintSymbol(painter, QRectF(tagLeft, middle - symbol / 2, symbol, symbol),
                               ArchiveGameCellText::tagSymbol(game), tagColor);
    painter.setPen(tagColor);
    painter.setFont(tagFont);
    // Centres the text's line box on the row, then goes down to the baseline: middle 30, height 20
    // and ascent 15 give 30 - 10 + 15 = 35.
    painter.drawText(QPointF(tagLeft + symbol + 4, middle - tagMetrics.height() / 2 + tagMetrics.ascent()), tagText);

    const double textRight = tagLeft - Grid::rowSpacingBetweenItems;
    QRectF title = qt(layout.title);
    // The layout lets the texts run to tagRight because it does not know the tag's width. In a
    // narrow row the tag may begin left of the texts; the maximum then makes the width zero
    // instead of negative.
    title.setRight(std::max(title.left(), textRight));
    QRectF subtitle = qt(layout.subtitle);
    subtitle.setRight(std::max(subtitle.left(), textRight));
    painter.setPen(archive_style::color(ArchiveColor::primary, style));
    drawElided(painter, QString::fromStdString(game.title()), rowTitleFont(), title);
    painter.setPen(archive_style::color(ArchiveColor::secondary, style));
    drawElided(painter, QString::fromStdString(ArchiveGameCellText::rowSubtitle(game)), captionFont(), subtitle);
    painter.restore();
}

// The view is also the QObject parent, so it deletes the delegate and outlives the use of view_.
ArchiveGameDelegate::ArchiveGameDelegate(ArchiveGameListView& view) : QStyledItemDelegate(&view), view_(view) {}

void ArchiveGameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid()) return;
    const int row = index.row();
    const auto& entries = view_.entries();
    // Stands in for entries for which the view returns no cover state, so the paint methods can
    // take a reference.
    static const CuratedGameCoverState none;
    const CuratedGameCoverState* state = view_.coverState(row);
    const QWidget* style = option.widget ? option.widget : &view_;
    const QRectF rect = view_.entryRect(index);
    if (view_.layoutMode() == ArchiveLayout::grid) {
        // The inner braces fill the CuratedGameCell base. The cell holds its own ArchiveGame,
        // which is cheap to copy since its records are shared.
        const CuratedGameCard card{{entries.game(row), view_.serverURL(), view_.accessToken(), entries.isSelected(row)}};
        card.paint(*painter, rect.topLeft(), rect.width(), view_.metrics(), state ? *state : none, view_.hoverScale(row),
                   style);
        return;
    }
    const CuratedGameListRow listRow{{entries.game(row), view_.serverURL(), view_.accessToken(), entries.isSelected(row)}};
    listRow.paint(*painter, rect, view_.metrics(), state ? *state : none, style);
    // The divider under every row.
    painter->save();
    painter->setPen(QPen(archive_style::color(ArchiveColor::separator, style), Grid::dividerHeight));
    // QRect::bottom() is the last pixel row, not the edge below it. For a cell from 0 with height
    // 61 it is 60, and 60.5 centres a pen of width 1 on that row. listCellHeight adds
    // dividerHeight to leave this space.
    const double y = option.rect.bottom() + 0.5;
    painter->drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
    painter->restore();
}

QSize ArchiveGameDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // These sizes must agree with what paint draws, so both modes rest on the view's metrics and
    // the grid model.
    if (view_.layoutMode() == ArchiveLayout::grid) return view_.gridSize();
    return {static_cast<int>(view_.viewport()->width()),
            static_cast<int>(ArchiveGameGridModel::listCellHeight(view_.metrics()))};
}

} // namespace vestari
