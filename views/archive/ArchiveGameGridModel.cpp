/*
 * Computes the browser's geometry, hover animation and per-entry texts without painting anything.
 * A content width yields a column count, then a column width, then a card whose height sets the
 * cell height; list rows are measured in the same way from text metrics. Cell heights and the
 * column count then feed the visible range and the content height, so these must come from the
 * same width and metrics. The hover scale is worked out from a time the caller passes in and needs
 * no timer of its own.
 */
#include "views/archive/ArchiveGameGridModel.h"

#include <algorithm>
#include <cmath>

#include "views/sidebar/LibraryBadgeModel.h"

namespace vestari {

using Grid = ArchiveGameGridModel;

int Grid::columnCount(double contentWidth) {
    // A row of n columns has n - 1 gaps, so adding one gap to the width makes the division exact.
    // With a minimum of 150 and gaps of 20, a width of 500 gives 520 / 170, so 3 columns, needing
    // 490.
    const int fits = static_cast<int>(std::floor((contentWidth + columnSpacing) / (minimumColumnWidth + columnSpacing)));
    return std::max(1, fits);
}

double Grid::columnWidth(double contentWidth) {
    const int columns = columnCount(contentWidth);
    const double shared = (contentWidth - columnSpacing * (columns - 1)) / columns;
    // A width too small for one column still gives the minimum, so the content overflows; above
    // the maximum, space is left over.
    return std::clamp(shared, minimumColumnWidth, maximumColumnWidth);
}

ArchiveCardLayout Grid::card(double width, const ArchiveTextMetrics& metrics) {
    ArchiveCardLayout layout;
    layout.cover = {0, 0, width, coverHeight(width)};
    // The cover starts at (0, 0), so the ring reaches outside the card and relies on the spacing
    // between cells.
    layout.ring = layout.cover.outset(ringOutset);
    // The symbol's circle reaches 2 beyond the symbol; the symbol keeps 7 from the cover's edges.
    const double badge = badgeSymbolSize;
    layout.badge = {layout.cover.right() - badgeInset - badge, layout.cover.bottom() - badgeInset - badge, badge, badge};
    // Room for the full line limit is reserved whatever the title's length, which keeps all cells
    // equally high.
    layout.title = {0, layout.cover.bottom() + cardSpacing, width, metrics.titleLineHeight * titleLineLimit};
    layout.detail = {0, layout.title.bottom() + cardSpacing, width, metrics.captionLineHeight};
    layout.card = {0, 0, width, layout.detail.bottom()};
    return layout;
}

// Rounding down keeps the columns from outgrowing the row: 153.3 becomes 153, and three cells of
// 173 take 519, including one gap after the last card.
double Grid::gridCellWidth(double contentWidth) { return std::floor(columnWidth(contentWidth)) + columnSpacing; }

double Grid::gridCellHeight(double contentWidth, const ArchiveTextMetrics& metrics) {
    // Measured at the same rounded width as gridCellWidth, then rounded up so the last text line
    // is not cut.
    return std::ceil(card(std::floor(columnWidth(contentWidth)), metrics).card.height) + rowSpacing;
}

ArchiveRowLayout Grid::row(double width, const ArchiveTextMetrics& metrics) {
    ArchiveRowLayout layout;
    const double coverH = coverHeight(rowCoverWidth);
    const double textH = metrics.titleLineHeight + rowTextSpacing + metrics.captionLineHeight;
    // The taller of cover and text block sets the height and the other is centred: a cover of 48
    // beside texts of 40 moves the texts down by 4.
    const double inner = std::max(coverH, textH);
    layout.row = {0, 0, width, inner + 2 * rowPadding};
    layout.cover = {rowPadding, rowPadding + (inner - coverH) / 2, rowCoverWidth, coverH};
    const double textX = layout.cover.right() + rowSpacingBetweenItems;
    const double textY = rowPadding + (inner - textH) / 2;
    layout.tagRight = width - rowPadding;
    const double textWidth = std::max(0.0, layout.tagRight - textX);
    layout.title = {textX, textY, textWidth, metrics.titleLineHeight};
    layout.subtitle = {textX, layout.title.bottom() + rowTextSpacing, textWidth, metrics.captionLineHeight};
    return layout;
}

double Grid::listCellHeight(const ArchiveTextMetrics& metrics) {
    // The row's height does not depend on its width, so 0 will do.
    return std::ceil(row(0, metrics).row.height) + dividerHeight;
}

Grid::Range Grid::visibleRange(double top, double bottom, std::size_t count, int columns, double cellHeight) {
    // The result is a half-open range of indexes, covering rows that show only in part. For 13
    // games in 3 columns, cells of 200 and a view from 250 to 900, rows 1 to 4 give 3 to 15, cut
    // to 13.
    if (count == 0 || columns < 1 || cellHeight <= 0 || bottom <= top || bottom <= 0) return {};
    const double firstRow = std::max(0.0, std::floor(top / cellHeight));
    const double lastRow = std::ceil(bottom / cellHeight); // exclusive
    const auto clampIndex = [count](double value) {
        // Compared as doubles before the cast, because converting a value too large for size_t is
        // undefined.
        return value >= static_cast<double>(count) ? count : static_cast<std::size_t>(value);
    };
    const Range range{clampIndex(firstRow * columns), clampIndex(lastRow * columns)};
    // Scrolled past the end, both bounds become count and the range is empty.
    return range.first < range.last ? range : Range{};
}

double Grid::contentHeight(std::size_t count, int columns, double cellHeight) {
    if (count == 0 || columns < 1) return 0;
    // Division rounding up: 13 games in 3 columns make 15 / 3 = 5 rows.
    const std::size_t rows = (count + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns);
    return static_cast<double>(rows) * cellHeight;
}

// ---- Hover ------------------------------------------------------------------------------------------------

double ArchiveHoverScale::easeOut(double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    // x(s) = 3(1-s)s²·0.58 + s³ ... with P1 = (0, 0), P2 = (0.58, 1): solve x(s) = t, then y(s).
    const auto bx = [](double s) { return 3 * (1 - s) * s * s * 0.58 + s * s * s; };
    const auto by = [](double s) { return 3 * (1 - s) * s * s + s * s * s; };
    double lo = 0, hi = 1, s = t;
    // Bisection works because x(s) rises steadily from 0 to 1; 40 halvings leave an error near
    // 1e-12. For t = 0.5, s is about 0.626 and the result about 0.68.
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (bx(s) < t) lo = s;
        else hi = s;
    }
    return by(s);
}

double ArchiveHoverScale::scale(double now) const {
    const double elapsed = now - start_;
    if (elapsed >= duration) return target();
    // A time before start_ counts as no progress.
    return from_ + (target() - from_) * easeOut(std::max(0.0, elapsed) / duration);
}

void ArchiveHoverScale::setHovering(bool hovering, double now) {
    // Repeated events for the same state must not restart the animation.
    if (hovering == hovering_) return;
    // Taken before the state changes, since scale() needs the old start and target. Leaving
    // halfway thus continues from the current size without a jump.
    from_ = scale(now);
    hovering_ = hovering;
    start_ = now;
}

// ---- Texts ------------------------------------------------------------------------------------------------

std::string ArchiveGameCellText::accessibleLabel(const ArchiveGame& game) {
    return game.title() + ", " + game.platformTitle();
}

std::string ArchiveGameCellText::accessibleValue(const ArchiveGame& game) {
    return game.isCached() ? "本地内容已就绪" : "需要下载";
}

bool ArchiveGameCellText::isFavorite(const ArchiveGame& game) {
    // Favourites belong to library items, so an entry with only a catalogue game is never one.
    return game.localItem && game.localItem->isFavorite;
}

std::string ArchiveGameCellText::badgeSymbol(const ArchiveGame& game) {
    return game.isCached() ? "checkmark.circle.fill" : "icloud.and.arrow.down";
}

ArchiveColor ArchiveGameCellText::badgeColor(const ArchiveGame& game) {
    return game.isCached() ? ArchiveColor::green : ArchiveColor::accent;
}

std::int64_t ArchiveGameCellText::rowSize(const ArchiveGame& game) {
    // A catalogue size of zero or less counts as unknown and falls back to the library file's
    // size.
    if (game.remoteGame && game.remoteGame->size >= 1) return game.remoteGame->size;
    if (game.localItem) return game.localItem->fileSize;
    return 0;
}

std::string ArchiveGameCellText::rowSubtitle(const ArchiveGame& game) {
    return game.platformTitle() + " · " + game.format() + " · " + library_badges::fileByteCount(rowSize(game));
}

std::string ArchiveGameCellText::tagText(const ArchiveGame& game) { return game.isCached() ? "就绪" : "远程"; }

std::string ArchiveGameCellText::tagSymbol(const ArchiveGame& game) {
    return game.isCached() ? "checkmark.circle.fill" : "icloud";
}

ArchiveColor ArchiveGameCellText::tagColor(const ArchiveGame& game) {
    return game.isCached() ? ArchiveColor::green : ArchiveColor::secondary;
}

} // namespace vestari
