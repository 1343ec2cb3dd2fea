#pragma once
#include <QStyledItemDelegate>

#include <string>

#include "views/archive/ArchiveGameGridModel.h"
#include "views/archive/CuratedGameCover.h"

class QPainter;

namespace vestari {

class MacArchiveGameListView;

// What a card and a row are made from: the entry, the server and token its cover loads with, the selection.
struct MacCuratedGameCell {
    MacArchiveGame game;
    std::string serverURL;
    std::string accessToken;
    bool isSelected = false;

    MacCuratedGameCover cover() const { return {game, serverURL, accessToken}; }
};

// One grid cell: the cover with its download badge and selection ring, the title (two lines at most) and
// the platform line with the favourite star. Painted, not a widget.
struct MacCuratedGameCard : MacCuratedGameCell {
    // Draws the card with its top-left corner at `origin`, `width` wide, scaled by `scale` about its centre.
    void paint(QPainter& painter, QPointF origin, double width, const MacArchiveTextMetrics& metrics,
               const MacCuratedGameCoverState& coverState, double scale, const QWidget* style) const;
};

// One row of the list: small cover, title and subtitle, and the ready / remote tag; tinted when selected.
struct MacCuratedGameListRow : MacCuratedGameCell {
    void paint(QPainter& painter, const QRectF& rect, const MacArchiveTextMetrics& metrics,
               const MacCuratedGameCoverState& coverState, const QWidget* style) const;
};

// The text metrics of the card's and the row's fonts.
MacArchiveTextMetrics mac_archive_card_metrics();
MacArchiveTextMetrics mac_archive_row_metrics();

// Paints the entries of a MacArchiveGameListView as cards (icon mode) or rows (list mode), reading covers
// and hover scales from the view.
class MacArchiveGameDelegate final : public QStyledItemDelegate {
public:
    explicit MacArchiveGameDelegate(MacArchiveGameListView& view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    MacArchiveGameListView& view_;
};

} // namespace vestari
