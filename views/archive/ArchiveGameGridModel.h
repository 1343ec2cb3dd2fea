#pragma once
#include <cstddef>
#include <limits>
#include <string>

#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveGame.h"

namespace vestari {

// A rectangle in points, as the geometry below hands it to the painting code.
struct ArchiveRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double right() const { return x + width; }
    double bottom() const { return y + height; }
    ArchiveRect outset(double by) const { return {x - by, y - by, width + 2 * by, height + 2 * by}; }
    bool contains(double px, double py) const { return px >= x && px < right() && py >= y && py < bottom(); }
    bool operator==(const ArchiveRect&) const = default;
};

// The heights of the text lines the card and the row lay out; the view measures them with its fonts.
struct ArchiveTextMetrics {
    double titleLineHeight = 16;   // callout, semibold (card title); headline (row title)
    double captionLineHeight = 13; // caption
};

// Where the parts of a card lie, relative to the card's top-left corner.
struct ArchiveCardLayout {
    ArchiveRect card;   // the whole label: it takes clicks and hovering
    ArchiveRect cover;  // 3:4, the card's full width
    ArchiveRect ring;   // the selection ring's path, outside the cover
    ArchiveRect badge;  // the download-state symbol, in from the cover's bottom-trailing corner
    ArchiveRect title;  // at most two lines
    ArchiveRect detail; // platform title and the favourite star
};

// Where the parts of a list row lie, relative to the row's top-left corner.
struct ArchiveRowLayout {
    ArchiveRect row;
    ArchiveRect cover;
    ArchiveRect title;
    ArchiveRect subtitle;
    double tagRight = 0; // the tag ends here; its width is its text's
};

// The grid of cards and the list of rows without a widget: adaptive columns, the cells a list view lays out,
// which entries a visible band holds. Cells carry the spacing after them and room before them for the ring
// and the hover growth, so a view with uniform cells places cards exactly as the grid does.
struct ArchiveGameGridModel {
    static constexpr double minimumColumnWidth = 150;
    static constexpr double maximumColumnWidth = 190;
    static constexpr double columnSpacing = 20;
    static constexpr double rowSpacing = 24;
    static constexpr double coverAspectRatio = 0.75; // width to height
    static constexpr double cardSpacing = 9;
    static constexpr double ringOutset = 3;
    static constexpr double ringWidth = 2;
    static constexpr double cornerRadius = 8;
    static constexpr double badgeInset = 7;
    static constexpr double badgeSymbolSize = 14;
    static constexpr int titleLineLimit = 2;
    // Room left and above each card inside its cell: the ring's outer edge (outset + half the stroke) and the
    // growth of a hovered card.
    static constexpr double cellInset = 6;
    static constexpr int loadingPlaceholderCount = 12;

    static constexpr double rowCoverWidth = 54;
    static constexpr double rowPadding = 8;
    static constexpr double rowSpacingBetweenItems = 14;
    static constexpr double rowTextSpacing = 4;
    static constexpr double rowCornerRadius = 7;
    static constexpr double dividerHeight = 1;

    // Columns that fit `contentWidth`: as many of at least 150 as fit with 20 between them, at least one.
    static int columnCount(double contentWidth);
    // Their width: the width shared out, at most 190 (the grid then keeps to the leading edge).
    static double columnWidth(double contentWidth);

    static double coverHeight(double width) { return width / coverAspectRatio; }
    static ArchiveCardLayout card(double width, const ArchiveTextMetrics& metrics);
    // A list view's cell for a card: the card plus the spacing after it, the card `cellInset` in.
    static double gridCellWidth(double contentWidth);
    static double gridCellHeight(double contentWidth, const ArchiveTextMetrics& metrics);
    // The width a list view must offer for `contentWidth` of cards: the trailing spacing of the last
    // column is inside its cell.
    static double viewportWidth(double contentWidth) { return contentWidth + columnSpacing; }
    static double contentWidth(double viewportWidth) { return viewportWidth - columnSpacing; }

    static ArchiveRowLayout row(double width, const ArchiveTextMetrics& metrics);
    // A row with the divider under it.
    static double listCellHeight(const ArchiveTextMetrics& metrics);

    // Entries [first, last) whose cells meet the band [top, bottom) of a view laid out in `columns`
    // columns of cells `cellHeight` high.
    struct Range {
        std::size_t first = 0;
        std::size_t last = 0;
        bool contains(std::size_t index) const { return index >= first && index < last; }
        bool operator==(const Range&) const = default;
    };
    static Range visibleRange(double top, double bottom, std::size_t count, int columns, double cellHeight);
    // The height of `count` cells in `columns` columns.
    static double contentHeight(std::size_t count, int columns, double cellHeight);
};

// The hover scale of one card: every change of the hover state starts a 0.12 s ease-out from the scale of
// that moment towards 1.012 (hovering) or 1.0. Times in seconds, from any steady origin.
class ArchiveHoverScale {
public:
    static constexpr double hoverScale = 1.012;
    static constexpr double duration = 0.12;

    void setHovering(bool hovering, double now);
    bool isHovering() const { return hovering_; }
    double scale(double now) const;
    bool isAnimating(double now) const { return now < start_ + duration && from_ != target(); }
    // CSS "ease-out", cubic Bézier (0, 0, 0.58, 1): progress at `t` in [0, 1].
    static double easeOut(double t);

private:
    double target() const { return hovering_ ? hoverScale : 1.0; }

    bool hovering_ = false;
    double from_ = 1.0;
    double start_ = -std::numeric_limits<double>::infinity();
};

// The texts and marks of a card and a row, from the entry alone.
struct ArchiveGameCellText {
    // "<title>, <platform title>" and the state of the local copy.
    static std::string accessibleLabel(const ArchiveGame& game);
    static std::string accessibleValue(const ArchiveGame& game);
    static bool isFavorite(const ArchiveGame& game);
    // The card's badge: "checkmark.circle.fill" in green when cached, else "icloud.and.arrow.down" in accent.
    static std::string badgeSymbol(const ArchiveGame& game);
    static ArchiveColor badgeColor(const ArchiveGame& game);
    // The row: platform, format and size joined by " · "; the size is the server's when at least 1, else
    // the file's, else 0.
    static std::string rowSubtitle(const ArchiveGame& game);
    static std::int64_t rowSize(const ArchiveGame& game);
    // The row's tag: "就绪" / "checkmark.circle.fill" / green, or "远程" / "icloud" / secondary.
    static std::string tagText(const ArchiveGame& game);
    static std::string tagSymbol(const ArchiveGame& game);
    static ArchiveColor tagColor(const ArchiveGame& game);
};

} // namespace vestari
