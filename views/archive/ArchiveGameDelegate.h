#pragma once
#include <QStyledItemDelegate>

#include <string>

#include "views/archive/ArchiveGameGridModel.h"
#include "views/archive/CuratedGameCover.h"

class QPainter;

namespace vestari {

class ArchiveGameListView;

// What a card and a row are made from: the entry, the server and token its cover loads with, the selection.
struct CuratedGameCell {
    ArchiveGame game;
    std::string serverURL;
    std::string accessToken;
    bool isSelected = false;

    CuratedGameCover cover() const { return {game, serverURL, accessToken}; }
};

// One grid cell: the cover with its download badge and selection ring, the title (two lines at most) and
// the platform line with the favourite star. Painted, not a widget.
struct CuratedGameCard : CuratedGameCell {
    // Draws the card with its top-left corner at `origin`, `width` wide, scaled by `scale` about its centre.
    void paint(QPainter& painter, QPointF origin, double width, const ArchiveTextMetrics& metrics,
               const CuratedGameCoverState& coverState, double scale, const QWidget* style) const;
};

// One row of the list: small cover, title and subtitle, and the ready / remote tag; tinted when selected.
struct CuratedGameListRow : CuratedGameCell {
    void paint(QPainter& painter, const QRectF& rect, const ArchiveTextMetrics& metrics,
               const CuratedGameCoverState& coverState, const QWidget* style) const;
};

// The text metrics of the card's and the row's fonts.
ArchiveTextMetrics archive_card_metrics();
ArchiveTextMetrics archive_row_metrics();

// Paints the entries of an ArchiveGameListView as cards (icon mode) or rows (list mode), reading covers
// and hover scales from the view.
class ArchiveGameDelegate final : public QStyledItemDelegate {
public:
    explicit ArchiveGameDelegate(ArchiveGameListView& view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ArchiveGameListView& view_;
};

} // namespace vestari
