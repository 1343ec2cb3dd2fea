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

class MacArchiveEmptyState;
class MacArchiveGameListView;
class MacCuratedGameCoverView;

// One button of the platform filter bar: "全部" or a facet's title; outlined, tinted while current.
class MacArchivePlatformButton final : public QAbstractButton {
public:
    MacArchivePlatformButton(MacArchiveLibraryContentModel::FilterButton button, QWidget* parent = nullptr);
    const MacArchiveLibraryContentModel::FilterButton& filter() const { return filter_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MacArchiveLibraryContentModel::FilterButton filter_;
};

// One entry of the continue-playing strip: cover, title, platform and time, "继续"; a click selects it.
class MacArchiveStripItem final : public QAbstractButton {
public:
    MacArchiveStripItem(MacCuratedGameCoverLoader& covers, QWidget* parent = nullptr);
    void setItem(const MacArchiveLibraryContentModel::StripItem& item, const std::string& serverURL,
                 const std::string& accessToken);
    const MacArchiveGame& game() const { return game_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    MacCuratedGameCoverView* cover() const { return cover_; }

protected:
    void paintEvent(QPaintEvent*) override {}
    void resizeEvent(QResizeEvent* event) override;

private:
    // Each text on one line, cut with an ellipsis when the item is narrow.
    void elide();

    MacArchiveGame game_;
    QString fullTitle_;
    QString fullDetail_;
    MacCuratedGameCoverView* cover_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};

// The placeholder cards and the progress capsule while the catalogue loads and nothing is listed yet.
class MacArchiveLoadingGrid final : public QWidget {
public:
    explicit MacArchiveLoadingGrid(QWidget* parent = nullptr);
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
class MacArchiveLibraryContent final : public MacArchivePane {
public:
    MacArchiveLibraryContent(MacArchiveViewContext context, QWidget* parent = nullptr);
    ~MacArchiveLibraryContent() override;
    void refresh() override;

    const MacArchiveLibraryContentModel& shown() const { return shown_; }
    MacArchiveGameListView* gameView() const { return games_; }
    MacArchiveLoadingGrid* loadingGrid() const { return loading_; }
    // The empty-state panel while it shows; else none.
    MacArchiveEmptyState* emptyState() const;
    QWidget* strip() const { return strip_; }
    std::vector<MacArchiveStripItem*> stripItems() const;
    QPushButton* showAllButton() const { return showAll_; }
    std::vector<MacArchivePlatformButton*> platformButtons() const;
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

    MacArchiveLibraryContentModel shown_;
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
    std::vector<MacArchiveStripItem*> stripItems_;
    QScrollArea* filterScroll_ = nullptr;
    QWidget* filterRow_ = nullptr;
    std::vector<MacArchiveLibraryContentModel::FilterButton> filters_;
    QWidget* callout_ = nullptr;
    QLabel* calloutMessage_ = nullptr;
    QPushButton* privacy_ = nullptr;
    QPushButton* retry_ = nullptr;
    MacArchiveLoadingGrid* loading_ = nullptr;
    QPointer<MacArchiveEmptyState> empty_;
    std::string emptyTitle_;
    MacArchiveGameListView* games_ = nullptr;
    QPointer<QWidget> body_;
};

} // namespace vestari
