#pragma once
#include <QAbstractButton>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

#include "views/archive/ArchiveLibraryContentModel.h"
#include "views/archive/ArchivePane.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vestari {

class ArchiveEmptyState;
class ArchiveGameListView;
class CuratedGameCoverView;

// One button of the platform filter bar: "全部" or a facet's title; outlined, tinted while current.
class ArchivePlatformButton final : public QAbstractButton {
public:
    ArchivePlatformButton(ArchiveLibraryContentModel::FilterButton button, QWidget* parent = nullptr);
    const ArchiveLibraryContentModel::FilterButton& filter() const { return filter_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ArchiveLibraryContentModel::FilterButton filter_;
};

// One entry of the continue-playing strip: cover, title, platform and time, "继续"; a click selects it.
class ArchiveStripItem final : public QAbstractButton {
public:
    ArchiveStripItem(CuratedGameCoverLoader& covers, QWidget* parent = nullptr);
    void setItem(const ArchiveLibraryContentModel::StripItem& item, const std::string& serverURL,
                 const std::string& accessToken);
    const ArchiveGame& game() const { return game_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    CuratedGameCoverView* cover() const { return cover_; }

protected:
    void paintEvent(QPaintEvent*) override {}
    void resizeEvent(QResizeEvent* event) override;

private:
    // Each text on one line, cut with an ellipsis when the item is narrow.
    void elide();

    ArchiveGame game_;
    QString fullTitle_;
    QString fullDetail_;
    CuratedGameCoverView* cover_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};

// The placeholder cards and the progress capsule while the catalogue loads and nothing is listed yet.
class ArchiveLoadingGrid final : public QWidget {
public:
    explicit ArchiveLoadingGrid(QWidget* parent = nullptr);
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string text_;
};

// The library pane: the continue-playing strip, the platform filters, the connection callout and the
// result area (the loading grid, the empty state, or the games as cards or rows in one list view).
class ArchiveLibraryContent final : public ArchivePane {
public:
    ArchiveLibraryContent(ArchiveViewContext context, QWidget* parent = nullptr);
    ~ArchiveLibraryContent() override;
    void refresh() override;

    // What the pane shows now; the games themselves have gone to the grid (gameView()->entries()).
    const ArchiveLibraryContentModel& shown() const { return shown_; }
    ArchiveGameListView* gameView() const { return games_; }
    ArchiveLoadingGrid* loadingGrid() const { return loading_; }
    // The empty-state panel while it shows; else none.
    ArchiveEmptyState* emptyState() const;
    QWidget* strip() const { return strip_; }
    std::vector<ArchiveStripItem*> stripItems() const;
    QPushButton* showAllButton() const { return showAll_; }
    std::vector<ArchivePlatformButton*> platformButtons() const;
    QWidget* callout() const { return callout_; }
    QLabel* calloutMessage() const { return calloutMessage_; }
    QPushButton* privacyButton() const { return privacy_; }
    QPushButton* retryButton() const { return retry_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The blocks' widget: beside the pane in its parent, or inside a pane without a parent.
    QWidget* body() const { return body_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* padded(QWidget* block);
    void buildStrip();
    void buildCallout();
    void updateStrip();
    void updateFilters();
    void updateEmptyState();
    void spaceBlocks();
    // The cards' rings and hover growth reach past the pane's edges into the frame's margins: the body is
    // the pane's rectangle widened by the list's room on both sides.
    QRect bodyGeometry() const;
    int bodyWidth(int width) const;
    void placeBody();

    ArchiveLibraryContentModel shown_;
    QVBoxLayout* column_ = nullptr;
    // Each block in its padded holder, in column order.
    QWidget* stripBlock_ = nullptr;
    QWidget* filterBlock_ = nullptr;
    QWidget* calloutBlock_ = nullptr;
    QWidget* loadingBlock_ = nullptr;
    QWidget* emptyBlock_ = nullptr;
    QWidget* gamesBlock_ = nullptr;

    QWidget* strip_ = nullptr;
    QHBoxLayout* stripRow_ = nullptr;
    QPushButton* showAll_ = nullptr;
    std::vector<ArchiveStripItem*> stripItems_;
    QScrollArea* filterScroll_ = nullptr;
    QWidget* filterRow_ = nullptr;
    std::vector<ArchiveLibraryContentModel::FilterButton> filters_;
    QWidget* callout_ = nullptr;
    QLabel* calloutMessage_ = nullptr;
    QPushButton* privacy_ = nullptr;
    QPushButton* retry_ = nullptr;
    ArchiveLoadingGrid* loading_ = nullptr;
    QPointer<ArchiveEmptyState> empty_;
    std::string emptyTitle_;
    ArchiveGameListView* games_ = nullptr;
    QPointer<QWidget> body_;
};

} // namespace vestari
