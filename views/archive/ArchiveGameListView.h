#pragma once
#include <QElapsedTimer>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "views/archive/ArchiveEnums.h"
#include "views/archive/ArchiveGameGridModel.h"
#include "views/archive/ArchiveGameListModel.h"
#include "views/archive/CuratedGameCover.h"

namespace vestari {

struct ArchiveMenuItem;
class ArchiveGameDelegate;

// The games of a pane as one QListView: cards in icon mode, rows in list mode, painted by the delegate; no
// widget per entry. It does not scroll itself: it is as tall as its entries (height for width) and lives in
// the pane's scroll area. Covers load only for the entries in view, and stop when they leave it.
class ArchiveGameListView final : public QListView {
public:
    struct Content {
        std::vector<ArchiveGame> games;
        std::optional<std::string> selectedID;
        ArchiveLayout layout = ArchiveLayout::grid;
        std::string serverURL;
        std::string accessToken;
    };

    // Room the view keeps before and after its column of cards for the rings and the hover growth; the
    // pane lets the view reach this far into its margins.
    static constexpr int leadingRoom = static_cast<int>(ArchiveGameGridModel::cellInset);
    static constexpr int trailingRoom = static_cast<int>(ArchiveGameGridModel::columnSpacing) - leadingRoom;

    explicit ArchiveGameListView(CuratedGameCoverLoader& covers, QWidget* parent = nullptr);
    ~ArchiveGameListView() override;

    void setContent(Content content);
    // A click on a card or row, or Space / Return on the current one.
    std::function<void(const ArchiveGame&)> onActivate;
    // The items of an entry's context menu; none: no menu.
    std::function<std::vector<ArchiveMenuItem>(const ArchiveGame&)> menuItems;

    ArchiveGameListModel& entries() { return model_; }
    const ArchiveGameListModel& entries() const { return model_; }
    ArchiveLayout layoutMode() const { return content_.layout; }
    const std::string& serverURL() const { return content_.serverURL; }
    const std::string& accessToken() const { return content_.accessToken; }

    // The width the cards share: the viewport without the trailing spacing.
    double contentWidth() const;
    double columnWidth() const;
    int columnCount() const;
    const ArchiveTextMetrics& metrics() const;
    // In viewport coordinates: the card (grid) or the row without its divider (list) of `row`.
    QRectF entryRect(int row) const;
    QRectF entryRect(const QModelIndex& index) const;
    // The entries whose covers are loading or loaded, i.e. those in view.
    std::vector<std::string> coverIDs() const;
    const CuratedGameCoverState* coverState(int row) const;
    double hoverScale(int row) const;
    std::optional<std::string> hoveredID() const { return hovered_; }
    // The last context menu shown, while it is open.
    QMenu* contextMenu() const { return menu_; }

    QModelIndex indexAt(const QPoint& point) const override;
    // The view is as tall as its entries: the scroll areas around it bring the entry into view.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    static constexpr int overhang = 1; // the viewport's width past the view's right edge
    int viewWidth() const;
    void applyLayoutMode();
    void updateCellSize();
    double cellHeight() const;
    // Starts covers that came into view and cancels those that left it; coalesced to one pass per turn.
    void scheduleCoverUpdate();
    void updateVisibleCovers();
    void cancelAllCovers();
    void watchScrollAreas();
    void setHovered(std::optional<std::string> id);
    void repaintEntry(const std::string& id);
    void activate(const QModelIndex& index);
    double seconds() const { return clock_.nsecsElapsed() / 1e9; }

    ArchiveGameListModel model_;
    ArchiveGameDelegate* delegate_ = nullptr;
    Content content_;
    ArchiveTextMetrics cardMetrics_;
    ArchiveTextMetrics rowMetrics_;
    CuratedGameCoverBoard board_;
    bool coverUpdatePending_ = false;
    QRect coveredBand_;
    std::vector<QPointer<QObject>> watched_;
    std::optional<std::string> hovered_;
    std::unordered_map<std::string, ArchiveHoverScale> hover_;
    QElapsedTimer clock_;
    QTimer animation_;
    QPointer<QMenu> menu_;
};

} // namespace vestari
